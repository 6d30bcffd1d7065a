// "Save as audio…" driven as a user drives it: the file name typed, Save and Cancel clicked, the
// save running in the real program while the window's event loop goes on.
#include "app/save_audio_dialog.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class Voice : public ISpeechObjectToken {
public:
    Voice(QString id, QString name, QString language)
        : m_id(std::move(id)), m_name(std::move(name)), m_language(std::move(language)) {}
    QString GetAttribute(const QString &attribute) const override {
        return attribute == u"Name"_s       ? m_name
               : attribute == u"Language"_s ? m_language
                                            : QString();
    }
    QString Id() const override { return m_id; }

private:
    QString m_id, m_name, m_language;
};

class Voices : public ISpeechObjectTokens {
public:
    std::vector<SpeechToken> list;
    int Count() const override { return int(list.size()); }
    SpeechToken Item(int i) const override { return list.at(size_t(i)); }
};

class SaveAudioDialogTest : public testing::Test {
protected:
    QTemporaryDir folder;
    QTemporaryDir state;
    ScopedEnvironment stateHome{"XDG_STATE_HOME", state.path().toUtf8()};
    QString text = u"Saved from the window. While it stays usable."_s;
    SpeechToken voice =
        std::make_shared<Voice>(u"espeak-ng:gmw/en"_s, u"English (Great Britain)"_s, u"en-gb"_s);
    std::shared_ptr<Voices> voices = std::make_shared<Voices>();
    std::optional<AudioExport::Outcome> outcome;
    SaveAudioDialog dialog{nullptr,
                           {[this] { return text; }, [this] { return voice; },
                            [this] { return voices; }, [] { return 0; }, [] { return 100; }},
                           QStringLiteral(KAVIX_PATH)};

    void SetUp() override {
        QObject::connect(&dialog, &SaveAudioDialog::saveEnded,
                         [this](AudioExport::Outcome ended) { outcome = ended; });
        voices->list = {voice, std::make_shared<Voice>(u"espeak-ng:gmw/en-US"_s,
                                                       u"English (America)"_s, u"en-us"_s)};
    }
    void typeFileName(const QString &name) {
        dialog.fileEdit()->clear();
        QTest::keyClicks(dialog.fileEdit(), folder.filePath(name));
    }
    bool ended() {
        return WaitUntil([&] { return outcome.has_value(); }, 120000);
    }
    QStringList files() const {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(SaveAudioDialogTest, SavesTheTextWithItsTimingsAndShowsTheProgress) {
    dialog.openDialog();
    typeFileName(u"window.flac"_s);
    QTest::mouseClick(dialog.timingsBox(), Qt::LeftButton);
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.saving());
    EXPECT_FALSE(dialog.saveButton()->isEnabled());
    ASSERT_TRUE(ended());
    EXPECT_EQ(*outcome, AudioExport::Outcome::Saved) << dialog.statusLabel()->text().toStdString();
    EXPECT_EQ(dialog.progressBar()->value(), dialog.progressBar()->maximum());
    EXPECT_EQ(files(), (QStringList{u"window.flac"_s, u"window.vtt"_s}));
    EXPECT_TRUE(dialog.saveButton()->isEnabled());
}

TEST_F(SaveAudioDialogTest, AnExistingFileIsReplacedOnlyWhenSaveIsPressedAgain) {
    QFile existing(folder.filePath(u"kept.wav"_s));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("what was there");
    existing.close();
    dialog.openDialog();
    typeFileName(u"kept.wav"_s);
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.saving());
    EXPECT_TRUE(dialog.statusLabel()->text().contains(u"Press Save again"_s));
    EXPECT_EQ(QFileInfo(existing.fileName()).size(), 14);
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(ended());
    EXPECT_EQ(*outcome, AudioExport::Outcome::Saved);
    EXPECT_GT(QFileInfo(existing.fileName()).size(), 1000);
}

TEST_F(SaveAudioDialogTest, CancelMidwayLeavesNoFile) {
    text.clear();
    while (text.size() < 100000)
        text += u"A long text for a save that the user stops. "_s;
    dialog.openDialog();
    typeFileName(u"stopped.ogg"_s);
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return dialog.progressBar()->value() > 0; }, 60000));
    EXPECT_FALSE(files().isEmpty()) << "a temporary file while it saves";
    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(ended());
    EXPECT_EQ(*outcome, AudioExport::Outcome::Cancelled);
    EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
    EXPECT_TRUE(dialog.isVisible()) << "Cancel stopped the save, it did not close the dialog";
}

TEST_F(SaveAudioDialogTest, ASpeechServiceVoiceIsSavedInTheNearestVoiceThatCan) {
    voice = std::make_shared<Voice>(u"speechd:espeak-ng:English (America)"_s,
                                    u"English (America) — speech service"_s, u"en-US"_s);
    dialog.openDialog();
    EXPECT_TRUE(dialog.voiceLabel()->isVisible());
    EXPECT_TRUE(dialog.voiceLabel()->text().contains(u"saves with \"English (America)\""_s))
        << dialog.voiceLabel()->text().toStdString();
    typeFileName(u"nearest.mp3"_s);
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(ended());
    EXPECT_EQ(*outcome, AudioExport::Outcome::Saved) << dialog.statusLabel()->text().toStdString();

    outcome.reset();
    voices->list = {voice}; // no voice of that language that can be saved
    typeFileName(u"none.mp3"_s);
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.saving());
    EXPECT_TRUE(dialog.statusLabel()->text().contains(u"Choose a voice"_s));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"none.mp3"_s)));
}

TEST_F(SaveAudioDialogTest, EveryControlIsNamedAndReachedByKeyboard) {
    dialog.openDialog();
    for (QWidget *control : std::initializer_list<QWidget *>{
             dialog.fileEdit(), dialog.formatBox(), dialog.timingsBox(), dialog.saveButton(),
             dialog.cancelButton()}) {
        EXPECT_FALSE(control->accessibleName().isEmpty() &&
                     control->property("text").toString().isEmpty())
            << control->metaObject()->className();
        EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0) << control->metaObject()->className();
    }
    EXPECT_FALSE(dialog.progressBar()->accessibleName().isEmpty());
}

TEST(SaveAudioInTheWindow, CtrlSAndTheTextBoxsContextMenuOpenTheDialog) {
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto findDialog = [] {
        SaveAudioDialog *dialog = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<SaveAudioDialog *>(window))
                dialog = found;
        return dialog;
    };
    EXPECT_EQ(findDialog(), nullptr) << "built before it was asked for";

    QStringList menu;
    QTimer::singleShot(0, [&] {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            for (QAction *action : popup->actions())
                menu << action->text();
            popup->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            form.Memo1->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form.Memo1, &event);
    EXPECT_TRUE(menu.contains(u"Save as &audio\u2026"_s)) << menu.join(u'|').toStdString();

    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    SaveAudioDialog *dialog = findDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return dialog->isVisible(); }));
    dialog->close();
}

} // namespace
