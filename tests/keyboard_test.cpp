// The window with the keyboard alone: Tab and Shift+Tab reach every control in view once and
// nothing out of view, the picture buttons press with Space and Return, the voice box takes
// typing, and every layout fits the screen's work area.
#include "app/form1.h"
#include "app/remote_options.h"
#include "speech/engine/in_process/flite_library.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QFontDialog>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

class KeyboardUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        form.show();
        form.activateWindow();
        if (!QTest::qWaitForWindowActive(&form))
            GTEST_SKIP() << "the window cannot be made active here";
    }
    void TearDown() override { EXPECT_EQ(ErrorRecorder::take(), QStringList()); }

    // The controls that the key visits from the focus on until it comes back, at most 40.
    QStringList cycle(Qt::Key key) {
        QStringList visited;
        QWidget *first = QApplication::focusWidget();
        for (QWidget *at = first; at && visited.size() < 40;) {
            visited << at->objectName();
            EXPECT_TRUE(at->isVisible()) << at->objectName().toStdString();
            QTest::keyClick(at, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            at = QApplication::focusWidget();
            if (at == first)
                break;
        }
        return visited;
    }
    void focusByTab(QWidget *control) {
        for (int i = 0; i < 40 && QApplication::focusWidget() != control; ++i) {
            ASSERT_NE(QApplication::focusWidget(), nullptr) << "the focus is lost";
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), control);
    }
    // Starts the tracking of a modal dialog: its kind once it shows, and closes it.
    void closeTheDialogWhenItOpens() {
        auto *timer = new QTimer(&form);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [this, timer] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                timer->deleteLater();
                m_dialog = dialog->metaObject()->className();
                dialog->reject();
            }
        });
        timer->start();
    }

    FormFixture fixture;
    TForm1 &form = fixture.form();
    QString m_dialog;
};

const QStringList Toolbar = {"SpeedButton1", "SpeedButton2", "SpeedButton3",
                             "SpeedButton4", "SpeedButton9", "SpeedButton5"};

TEST_F(KeyboardUserTest, TabReachesEveryControlInViewOnceAndNothingHidden) {
    struct Layout {
        const char *name;
        std::function<void(TForm1 &)> enter;
        QStringList below; // what Tab reaches after the toolbar
    };
    const Layout layouts[] = {
        {"toolbar", [](TForm1 &) {}, {}},
        {"options",
         [](TForm1 &f) { f.OpenOptionsPanel(); },
         // The highlight boxes are disabled while Show text is unchecked.
         {"ComboBox1", "LanguageCheckBox", "LanguagesButton", "TrackBar1", "TrackBar2", "CheckBox1",
          "CheckBox2", "SpeedButton7", "SpeedButton8", "SpeedButton6"}},
        {"reading", [](TForm1 &f) { f.EnterReadingLayout(); }, {"Memo1"}},
        {"reading over the options",
         [](TForm1 &f) {
             f.OpenOptionsPanel();
             f.EnterReadingLayout();
         },
         {"Memo1"}},
        {"options closed again",
         [](TForm1 &f) {
             f.OpenOptionsPanel();
             f.CloseOptionsPanel();
         },
         {}},
    };
    form.CheckBox2->SetChecked(false);
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        form.LeaveReadingLayout();
        form.CloseOptionsPanel();
        layout.enter(form);
        form.SpeedButton1->setFocus(Qt::TabFocusReason);
        const QStringList forward = cycle(Qt::Key_Tab);
        EXPECT_EQ(forward, Toolbar + layout.below);
        QStringList backward = cycle(Qt::Key_Backtab);
        std::reverse(backward.begin() + 1, backward.end());
        EXPECT_EQ(backward, forward);
    }
}

TEST_F(KeyboardUserTest, TheFirstFocusIsTheFirstToolbarButton) {
    EXPECT_EQ(QApplication::focusWidget(), form.SpeedButton1);
}

TEST_F(KeyboardUserTest, SpaceAndReturnPressTheFocusedButton) {
    struct Press {
        const char *what;
        TSpeedButton *TForm1::*button;
        Qt::Key key;
        const char *dialog;   // the dialog it opens, or nullptr
        int heightAfterwards; // the layout it leaves, for the others
    };
    const Press presses[] = {
        {"Return on Select Font", &TForm1::SpeedButton7, Qt::Key_Return, "QFontDialog", 0},
        {"Space on Select Background", &TForm1::SpeedButton8, Qt::Key_Space, "QColorDialog", 0},
        {"Enter on Close", &TForm1::SpeedButton6, Qt::Key_Enter, nullptr, ToolbarHeight},
    };
    for (const Press &press : presses) {
        SCOPED_TRACE(press.what);
        // Not every platform gives the window back its activation when a dialog closes.
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        form.OpenOptionsPanel();
        focusByTab(form.*press.button);
        m_dialog.clear();
        if (press.dialog)
            closeTheDialogWhenItOpens();
        QTest::keyClick(form.*press.button, press.key);
        if (press.dialog)
            EXPECT_TRUE(WaitUntil([&] { return m_dialog == QLatin1String(press.dialog); }))
                << m_dialog.toStdString();
        else
            EXPECT_EQ(form.ClientHeight(), press.heightAfterwards);
    }
    form.CloseOptionsPanel();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    focusByTab(form.SpeedButton4);
    QTest::keyClick(form.SpeedButton4, Qt::Key_Space);
    EXPECT_EQ(form.ClientHeight(), OptionsHeight) << "Space on Options opens them";
}

TEST_F(KeyboardUserTest, TypingAfterAReadingThatFoldedTheWindowLeavesTheTextAlone) {
    form.CheckBox2->SetChecked(true);
    form.readText(QStringLiteral("one two three")); // as kavix --speak does
    ASSERT_EQ(form.ClientHeight(), ReadingHeight);
    form.Memo1->setFocus(Qt::MouseFocusReason);
    form.SpeedButton3Click(form.SpeedButton3); // Stop folds the window
    ASSERT_EQ(form.ClientHeight(), ToolbarHeight);

    EXPECT_FALSE(form.Memo1->isVisible());
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_NE(focus, form.Memo1);
    EXPECT_TRUE(focus->isVisible());
    QTest::keyClicks(focus, QStringLiteral("xyz"));
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("one two three"));
}

TEST_F(KeyboardUserTest, HighlightsInAHiddenTextBoxLeaveTheFocusWhereItIs) {
    form.CheckBox2->SetChecked(true);
    form.CheckBox3->SetChecked(true);
    form.CheckBox2->SetChecked(false); // read without showing the text
    form.Memo1->setPlainText(QStringLiteral("one two three"));
    struct Layout {
        const char *name;
        std::function<void()> enter;
        QWidget *focus;
    };
    const Layout layouts[] = {
        {"toolbar", [] {}, form.SpeedButton2},
        {"options", [this] { form.OpenOptionsPanel(); }, form.TrackBar1},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        layout.enter();
        layout.focus->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), layout.focus);
        fixture.fake()->sink()->Word(1, QVariant(), 4, 3);
        EXPECT_EQ(QApplication::focusWidget(), layout.focus);
        EXPECT_EQ(form.focusWidget(), layout.focus);
    }
}

TEST_F(KeyboardUserTest, TheFocusLeavesWhatAFoldWhileInactiveHid) {
    form.EnterReadingLayout();
    form.Memo1->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(form.focusWidget(), form.Memo1);
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    form.LeaveReadingLayout(); // the end of a reading, while the user works elsewhere
    ASSERT_NE(form.focusWidget(), nullptr);
    EXPECT_TRUE(form.focusWidget()->isVisible());
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_NE(QApplication::focusWidget(), form.Memo1);
}

TEST_F(KeyboardUserTest, TheVoiceBoxTakesTypingInPlaceOfItsText) {
    struct Typing {
        const char *typed;
        QString shown;
        QStringList errors;
    };
    const Typing typings[] = {
        {"Ger", QStringLiteral("German"), {}},
        {"eng", QStringLiteral("English"), {}},
        // A name that matches no voice still says so.
        {"x", QStringLiteral("x"), {QStringLiteral("List index out of bounds (-1)")}},
    };
    for (const Typing &typing : typings) {
        SCOPED_TRACE(typing.typed);
        form.CloseOptionsPanel();
        form.OpenOptionsPanel();
        form.SpeedButton1->setFocus(Qt::TabFocusReason);
        focusByTab(form.ComboBox1);
        EXPECT_EQ(form.ComboBox1->lineEdit()->selectedText(), form.ComboBox1->currentText());
        QTest::keyClicks(form.ComboBox1, QString::fromUtf8(typing.typed));
        EXPECT_EQ(form.ComboBox1->currentText(), typing.shown);
        EXPECT_EQ(ErrorRecorder::take(), typing.errors);
    }
}

// Run at a scale where the options do not fit the screen, too (keyboard_test_scaled).
TEST_F(KeyboardUserTest, EveryLayoutFitsTheWorkAreaAndTheFocusedControlShows) {
    const QRect area = form.screen()->availableGeometry();
    if (area.width() < ClientWidth)
        GTEST_SKIP() << "the screen is narrower than the window";
    const std::function<void()> layouts[] = {[this] { form.OpenOptionsPanel(); },
                                             [this] { form.EnterReadingLayout(); }};
    for (const auto &enter : layouts) {
        form.LeaveReadingLayout();
        form.CloseOptionsPanel();
        form.move(area.left(), area.bottom() - form.frameGeometry().height() - 40);
        enter();
        EXPECT_TRUE(area.contains(form.frameGeometry()))
            << form.frameGeometry().height() << " in " << area.height();
    }
    form.LeaveReadingLayout();
    form.CloseOptionsPanel();
    form.OpenOptionsPanel();
    form.SpeedButton1->setFocus(Qt::TabFocusReason);
    for (QWidget *control :
         std::initializer_list<QWidget *>{form.SpeedButton6, form.ComboBox1, form.SpeedButton8}) {
        SCOPED_TRACE(control->objectName().toStdString());
        focusByTab(control);
        const QRect shown(control->mapTo(&form, QPoint(0, 0)), control->size());
        EXPECT_TRUE(form.rect().contains(shown));
        EXPECT_GE(shown.top(), ToolbarHeight);
    }
}

// --- the help

QString helpPage(const char *name) {
    QFile file(QStringLiteral(KAVIX_HELP_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

TEST_F(KeyboardUserTest, TheHelpListsEveryKeyAndEveryCommand) {
    const QString keys = helpPage("keys.html");
    const auto shortcuts = form.findChildren<QShortcut *>();
    ASSERT_FALSE(shortcuts.isEmpty());
    for (const QShortcut *shortcut : shortcuts) {
        const QString key = shortcut->key().toString(QKeySequence::PortableText);
        EXPECT_TRUE(keys.contains(QStringLiteral("<kbd>") + key + QStringLiteral("</kbd>")))
            << key.toStdString();
    }
    QStringList commands{QStringLiteral("help"), QStringLiteral("version")};
    for (const QCommandLineOption &option : RemoteOptions())
        commands << option.names();
    for (const QString &command : commands)
        EXPECT_TRUE(keys.contains(QStringLiteral("kavix --") + command)) << command.toStdString();
}

TEST_F(KeyboardUserTest, TheVoicesPageNamesEveryFamilyTheListCanShow) {
    const QString voices = helpPage("voices.html");
    for (const char *family : {"espeak-ng", "flite", "speech service", "speech-dispatcher"})
        EXPECT_TRUE(voices.contains(QLatin1String(family))) << family;
    for (const FliteLibrary::VoiceInfo &voice : FliteLibrary::installedVoices())
        EXPECT_TRUE(voices.contains(QStringLiteral("<em>%1</em>").arg(voice.name.c_str())))
            << voice.name;
}

} // namespace
