// The settings file: what loading applies, what closing writes, and what happens when it can't.
#include "app/settings.h"

#include "app/form1.h"
#include "platform/exception.h"
#include "platform/profile_file.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/language_choice.h"
#include "tests/profile_fault_steps.h"
#include "tests/support/form_fixture.h"
#include "tests/support/hostile_files.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using ::testing::_;

namespace {

const QByteArray DefaultFile = "[Settings]\n"
                               "Autoread=0\n"
                               "Showtext=1\n"
                               "Highlight=1\n"
                               "Sentence=0\n"
                               "Rate=0\n"
                               "Volume=100\n"
                               "Left=200\n"
                               "Top=0\n"
                               "FontName=Arial\n"
                               "FontSize=12\n"
                               "FontColor=0\n"
                               "BGColor=16777215\n";

QByteArray fileContent(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

int pixelsFor(int points, const QWidget &window) {
    return int(std::lround(points * window.screen()->logicalDotsPerInchY() / 72.0));
}

// A window made as the program makes it, its settings file in a folder of its own. The file's
// content is put in place before FormCreate runs.
class Settings : public ::testing::Test {
protected:
    Settings() {
        QApplication::setQuitOnLastWindowClosed(false);
        SetSettingsPathForTesting(path);
    }
    ~Settings() override {
        SetFileSteps(nullptr);
        SetProfileLockWait(std::chrono::milliseconds(2000));
        SetSettingsPathForTesting(QString());
        ErrorRecorder::take();
    }

    TForm1 &start(const QByteArray &content = QByteArray()) {
        if (!content.isNull())
            putFile(path, content);
        fixture.create();
        return fixture.form();
    }
    // The close the user asks for; false when the window stayed open.
    bool closeWindow() { return fixture.form().close(); }
    QByteArray stored() const { return fileContent(path); }

    FormFixture fixture{nullptr, false};
    QString path = fixture.settingsPath();
};

TEST_F(Settings, WithoutAFileTheDefaultsApplyAndTheFirstCloseWritesThemInOrder) {
    TForm1 &form = start();
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
    EXPECT_FALSE(form.CheckBox1->isChecked());
    EXPECT_TRUE(form.CheckBox2->isChecked());
    EXPECT_TRUE(form.CheckBox3->isChecked());
    EXPECT_FALSE(form.CheckBox4->isChecked());
    EXPECT_EQ(form.TrackBar1->Position(), 0);
    EXPECT_EQ(form.TrackBar2->Position(), 100);
    EXPECT_EQ(form.pos(), QPoint(200, 0));
    EXPECT_EQ(form.Memo1->font().family(), u"Arial"_s);
    EXPECT_EQ(form.Memo1->font().pixelSize(), pixelsFor(12, form));
    if (form.screen()->logicalDotsPerInchY() == 96.0) {
        EXPECT_EQ(form.Memo1->font().pixelSize(), 16);
    }
    EXPECT_EQ(form.Memo1->FontColor(), clBlack);
    EXPECT_EQ(form.Memo1->Color(), clWhite);
    EXPECT_FALSE(QFile::exists(path)); // loading writes nothing

    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored(), DefaultFile);
}

TEST_F(Settings, WhatIsSavedLoadsBackTheSame) {
    const QByteArray chosen = "[Settings]\n"
                              "Autoread=1\n"
                              "Showtext=0\n"
                              "Highlight=0\n"
                              "Sentence=1\n"
                              "Rate=-3\n"
                              "Volume=40\n"
                              "Left=300\n"
                              "Top=120\n"
                              "FontName=Liberation Serif\n"
                              "FontSize=20\n"
                              "FontColor=255\n"
                              "BGColor=65280\n";
    TForm1 &form = start(chosen);
    EXPECT_TRUE(form.CheckBox1->isChecked());
    EXPECT_FALSE(form.CheckBox2->isChecked());
    EXPECT_FALSE(form.CheckBox3->isChecked());
    EXPECT_TRUE(form.CheckBox4->isChecked());
    EXPECT_EQ(form.TrackBar1->Position(), -3);
    EXPECT_EQ(form.TrackBar2->Position(), 40);
    EXPECT_EQ(fixture.fake()->rate, -3);
    EXPECT_EQ(fixture.fake()->volume, 40);
    EXPECT_EQ(form.pos(), QPoint(300, 120));
    EXPECT_EQ(form.Memo1->font().family(), u"Liberation Serif"_s);
    EXPECT_EQ(form.Memo1->font().pixelSize(), pixelsFor(20, form));
    EXPECT_EQ(form.Memo1->FontColor(), 255);
    EXPECT_EQ(form.Memo1->Color(), 65280);

    putFile(path, QByteArray()); // so that the close has to write every key again
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored(), chosen);
}

struct LoadCase {
    const char *lines; // within [Settings]
    std::function<void(TForm1 &)> check;
    const char *savedLine; // nullptr: not checked
};

TEST_F(Settings, ValuesLoadByTheReadingRules) {
    const LoadCase cases[] = {
        {"Autoread=yes", [](TForm1 &f) { EXPECT_FALSE(f.CheckBox1->isChecked()); }, "Autoread=0"},
        {"Showtext=yes", [](TForm1 &f) { EXPECT_TRUE(f.CheckBox2->isChecked()); }, "Showtext=1"},
        {"Autoread=2", [](TForm1 &f) { EXPECT_TRUE(f.CheckBox1->isChecked()); }, "Autoread=1"},
        {"Autoread=-1", [](TForm1 &f) { EXPECT_TRUE(f.CheckBox1->isChecked()); }, "Autoread=1"},
        {"autoread = 1", [](TForm1 &f) { EXPECT_TRUE(f.CheckBox1->isChecked()); }, "Autoread=1"},
        {"Rate=0x0A", [](TForm1 &f) { EXPECT_EQ(f.TrackBar1->Position(), 10); }, "Rate=10"},
        {"Rate=$A", [](TForm1 &f) { EXPECT_EQ(f.TrackBar1->Position(), 10); }, nullptr},
        {"Rate=x0A", [](TForm1 &f) { EXPECT_EQ(f.TrackBar1->Position(), 10); }, nullptr},
        {"Rate=-0x3", [](TForm1 &f) { EXPECT_EQ(f.TrackBar1->Position(), -3); }, "Rate=-3"},
        {"Rate=25", [](TForm1 &f) { EXPECT_EQ(f.TrackBar1->Position(), 10); }, "Rate=10"},
        {"Volume=-5", [](TForm1 &f) { EXPECT_EQ(f.TrackBar2->Position(), 0); }, "Volume=0"},
        {"Volume=$FFFFFFFF", [](TForm1 &f) { EXPECT_EQ(f.TrackBar2->Position(), 0); }, nullptr},
        {"Left=2147483648", [](TForm1 &f) { EXPECT_EQ(f.x(), 200); }, "Left=200"},
        {"Left=12abc", [](TForm1 &f) { EXPECT_EQ(f.x(), 200); }, "Left=200"},
        {"Left=-100", [](TForm1 &f) { EXPECT_EQ(f.x(), -100); }, "Left=-100"},
        {"Top=0x20", [](TForm1 &f) { EXPECT_EQ(f.y(), 32); }, "Top=32"},
        {"BGColor=0xFFFFFF", [](TForm1 &f) { EXPECT_EQ(f.Memo1->Color(), clWhite); }, nullptr},
        {"FontColor=255", [](TForm1 &f) { EXPECT_EQ(f.Memo1->FontColor(), 255); }, nullptr},
        {"FontColor=-16777208", [](TForm1 &f) { EXPECT_EQ(f.Memo1->FontColor(), clWindowText); },
         "FontColor=-16777208"},
        {"FontName=", [](TForm1 &f) { EXPECT_EQ(f.Memo1->font().family(), u"Arial"_s); },
         "FontName=Arial"},
        {"FontName=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
         [](TForm1 &f) {
             EXPECT_EQ(f.Memo1->font().family(), u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"_s);
         },
         "FontName=ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
        {"FontSize=zwölf",
         [](TForm1 &f) { EXPECT_EQ(f.Memo1->font().pixelSize(), pixelsFor(12, f)); }, nullptr},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.lines);
        FormFixture one(nullptr, false);
        const QString file = one.settingsPath();
        SetSettingsPathForTesting(file);
        putFile(file, "[Settings]\n" + QByteArray(c.lines) + "\n");
        one.create();
        EXPECT_EQ(ErrorRecorder::take(), QStringList());
        c.check(one.form());
        ASSERT_TRUE(one.form().close());
        if (c.savedLine) {
            EXPECT_TRUE(fileContent(file).contains("\n" + QByteArray(c.savedLine) + "\n"))
                << fileContent(file).toStdString();
        }
    }
}

TEST_F(Settings, BothHighlightKeysSetLoadAsSentenceOnly) {
    TForm1 &form = start("[Settings]\nHighlight=1\nSentence=1\n");
    EXPECT_FALSE(form.CheckBox3->isChecked());
    EXPECT_TRUE(form.CheckBox4->isChecked());
    ASSERT_TRUE(closeWindow());
    const QByteArray saved = stored();
    EXPECT_TRUE(saved.contains("\nHighlight=0\nSentence=1\n")) << saved.toStdString();
}

TEST_F(Settings, HiddenTextLeavesTheHighlightBoxesAsStartUpLeftThem) {
    TForm1 &form = start("[Settings]\nShowtext=0\n");
    EXPECT_FALSE(form.CheckBox2->isChecked());
    EXPECT_FALSE(form.CheckBox3->isEnabled()); // the start-up step disabled it
    EXPECT_TRUE(form.CheckBox4->isEnabled());  // CheckBox2Click never ran
}

TEST_F(Settings, ASaveKeepsEveryOtherLineOfTheFile) {
    const QByteArray before = "; Kavix settings, edited by hand\r\n"
                              "[Window]\r\n"
                              "Theme=dark\r\n"
                              "\r\n"
                              "[settings]\r\n"
                              "  ; the rate I like\r\n"
                              "rate = 4\r\n"
                              "Unknown=kept\r\n"
                              "\r\n"
                              "[Later]\r\n"
                              "Rate=99\r\n";
    start(before);
    ASSERT_TRUE(closeWindow());
    const QByteArray after = "; Kavix settings, edited by hand\r\n"
                             "[Window]\r\n"
                             "Theme=dark\r\n"
                             "\r\n"
                             "[settings]\r\n"
                             "  ; the rate I like\r\n"
                             "Rate=4\r\n"
                             "Unknown=kept\r\n"
                             "Autoread=0\r\n"
                             "Showtext=1\r\n"
                             "Highlight=1\r\n"
                             "Sentence=0\r\n"
                             "Volume=100\r\n"
                             "Left=200\r\n"
                             "Top=0\r\n"
                             "FontName=Arial\r\n"
                             "FontSize=12\r\n"
                             "FontColor=0\r\n"
                             "BGColor=16777215\r\n"
                             "\r\n"
                             "[Later]\r\n"
                             "Rate=99\r\n";
    EXPECT_EQ(stored(), after);
}

// ---- writes that fail

TEST_F(Settings, TheVoicesByLanguageHaveASectionOfTheirOwnBesideTheTwelveKeys) {
    const QByteArray languages = "[Languages]\n"
                                 "ByLanguage=1\n"
                                 "; my voices\n"
                                 "de=voice-de\n"
                                 "FR=voice-fr\n"
                                 "\n";
    TForm1 &form = start(languages + DefaultFile);
    EXPECT_TRUE(form.LanguageCheckBox->isChecked());
    EXPECT_EQ(form.Languages().preferred(),
              (LanguageVoices::Preferred{{u"de"_s, u"voice-de"_s}, {u"fr"_s, u"voice-fr"_s}}));

    // German changed, French back to the automatic choice, Italian new.
    form.Languages().setPreferred({{u"de"_s, u"voice-de2"_s}, {u"it"_s, u"voice-it"_s}});
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored().toStdString(), std::string("[Languages]\n"
                                                  "ByLanguage=1\n"
                                                  "; my voices\n"
                                                  "de=voice-de2\n"
                                                  "fr=\n"
                                                  "it=voice-it\n"
                                                  "\n") +
                                          DefaultFile.toStdString());
}

TEST_F(Settings, AnUnwritablePlaceReportsTheFullPathAndKeepsTheWindowOpen) {
    // A plain file where the folder should be, and /proc: neither lets even root write.
    QTemporaryDir dir;
    putFile(dir.filePath(u"plain"_s), "x");
    const QString places[] = {dir.filePath(u"plain/kavix.ini"_s), u"/proc/kavix-settings.ini"_s};
    for (const QString &place : places) {
        SCOPED_TRACE(place.toStdString());
        FormFixture one(nullptr, false);
        SetSettingsPathForTesting(place);
        one.create();
        EXPECT_EQ(ErrorRecorder::take(), QStringList()); // the defaults load as from no file
        EXPECT_TRUE(one.form().CheckBox2->isChecked());
        one.form().show();
        EXPECT_FALSE(one.form().close());
        EXPECT_TRUE(one.form().isVisible());
        EXPECT_EQ(ErrorRecorder::take(), QStringList{u"Unable to write to "_s + place + u"."_s});
    }
}

TEST_F(Settings, ASaveThatCannotHaveTheFileInTimeReportsTheFullPath) {
    TForm1 &form = start(DefaultFile);
    form.CheckBox1->SetChecked(true);
    // Another copy is saving and does not finish.
    const int other = ::open(
        QFile::encodeName(QFileInfo(path).absolutePath() + u"/.kavix.ini.lock"_s).constData(),
        O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    SetProfileLockWait(std::chrono::milliseconds(20));
    form.show();
    EXPECT_FALSE(closeWindow());
    EXPECT_EQ(ErrorRecorder::take(), QStringList{u"Unable to write to "_s + path + u"."_s});
    EXPECT_EQ(stored(), DefaultFile);
    ::close(other);
    ASSERT_TRUE(closeWindow());
    EXPECT_TRUE(stored().startsWith("[Settings]\nAutoread=1\n"));
}

// ---- mended: the folder's permission, and one save for the twelve keys

TEST_F(Settings, InAReadOnlyFolderAWritableFileIsSavedAndAReadOnlyOneReported) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    QTemporaryDir dir;
    const QString place = dir.filePath(u"kavix.ini"_s);
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable file" : "read-only file");
        putFile(place, "[Settings]\nAutoread=1\n");
        QFile::setPermissions(place,
                              writable ? QFile::ReadOwner | QFile::WriteOwner : QFile::ReadOwner);
        ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        FormFixture one(nullptr, false);
        SetSettingsPathForTesting(place);
        one.create();
        EXPECT_TRUE(one.form().CheckBox1->isChecked()); // the stored values load
        one.form().TrackBar1->SetPosition(4);
        const bool closed = one.form().close();
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(place, QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_EQ(closed, writable);
        if (writable) {
            EXPECT_EQ(ErrorRecorder::take(), QStringList());
            QByteArray expected = DefaultFile;
            expected.replace("Autoread=0", "Autoread=1").replace("Rate=0", "Rate=4");
            EXPECT_EQ(fileContent(place), expected);
        } else {
            EXPECT_EQ(ErrorRecorder::take(),
                      QStringList{u"Unable to write to "_s + place + u"."_s});
            EXPECT_EQ(fileContent(place), QByteArray("[Settings]\nAutoread=1\n"));
        }
    }
}

// A save used to replace the file once for each key, so a failure or a kill part-way left the
// first keys new and the rest old. Now the file is old or new as a whole.
TEST_F(Settings, ASaveFailingOrStoppedAtAnyStepLeavesTheOldFileOrTheWholeNewOne) {
    const auto choose = [](TForm1 &form) {
        form.CheckBox1->SetChecked(true);
        form.TrackBar1->SetPosition(5);
        form.TrackBar2->SetPosition(50);
        form.Memo1->SetColor(255);
        form.show();
    };
    int total = 0;
    QByteArray chosen; // the file a whole save writes
    {
        FormFixture one(nullptr, false);
        SetSettingsPathForTesting(one.settingsPath());
        putFile(one.settingsPath(), DefaultFile);
        one.create();
        choose(one.form());
        FaultySteps counting;
        SetFileSteps(&counting);
        ASSERT_TRUE(one.form().close());
        SetFileSteps(nullptr);
        chosen = fileContent(one.settingsPath());
        ASSERT_TRUE(chosen.startsWith("[Settings]\nAutoread=1\n")) << chosen.toStdString();
        ASSERT_TRUE(chosen.contains("\nRate=5\nVolume=50\n"));
        ASSERT_TRUE(chosen.endsWith("\nBGColor=255\n"));
        total = counting.count;
    }
    for (const bool crash : {false, true}) {
        for (int k = 1; k <= total; ++k) {
            SCOPED_TRACE(testing::Message() << (crash ? "stopped" : "failing") << " at step " << k);
            FormFixture one(nullptr, false);
            const QString file = one.settingsPath();
            SetSettingsPathForTesting(file);
            putFile(file, DefaultFile);
            one.create();
            choose(one.form());
            FaultySteps faulty;
            faulty.failAt = k;
            faulty.crash = crash;
            SetFileSteps(&faulty);
            const bool closed = one.form().close();
            SetFileSteps(nullptr);
            const QByteArray now = fileContent(file);
            EXPECT_TRUE(now == DefaultFile || now == chosen) << now.toStdString();
            EXPECT_EQ(closed, now == chosen);
            if (!closed) {
                EXPECT_EQ(ErrorRecorder::take(),
                          QStringList{u"Unable to write to "_s + file + u"."_s});
                EXPECT_TRUE(one.form().isVisible());
            }
            // The next save writes the whole file and clears what this one left beside it.
            one.form().SaveSettings();
            EXPECT_EQ(fileContent(file), chosen);
            EXPECT_EQ(QDir(QFileInfo(file).absolutePath())
                          .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{u"kavix.ini"_s});
        }
    }
}

// ---- mended faults

TEST_F(Settings, AStartThatStoppedBeforeLoadingLeavesTheFileAlone) {
    putFile(path, DefaultFile);
    auto engine = std::make_shared<::testing::NiceMock<FakeEngine>>();
    ON_CALL(*engine, GetVoices(_, _)).WillByDefault(::testing::Throw(Exception(u"No voices"_s)));
    FormFixture failing(engine, false);
    failing.create();
    EXPECT_EQ(ErrorRecorder::take(), QStringList{u"No voices."_s});
    EXPECT_FALSE(failing.form().SettingsLoaded());
    ASSERT_TRUE(failing.form().close());
    EXPECT_EQ(stored(), DefaultFile);
}

TEST_F(Settings, AHandlerFailingDuringLoadingLeavesTheFileAlone) {
    const QByteArray before = "[Settings]\nAutoread=1\nRate=7\nVolume=20\n";
    putFile(path, before);
    auto engine = std::make_shared<::testing::NiceMock<FakeEngine>>();
    FormFixture failing(engine, false);
    ON_CALL(*engine, SetRate(7)).WillByDefault(::testing::Throw(Exception(u"Rate refused"_s)));
    failing.create();
    EXPECT_EQ(ErrorRecorder::take(), QStringList{u"Rate refused."_s});
    EXPECT_TRUE(failing.form().CheckBox1->isChecked());   // the keys before it were applied
    EXPECT_EQ(failing.form().TrackBar2->Position(), 100); // the ones after it were not
    EXPECT_FALSE(failing.form().SettingsLoaded());
    ASSERT_TRUE(failing.form().close());
    EXPECT_EQ(stored(), before);
}

// ---- what is no plain settings file is read as an unreadable one

TEST_F(Settings, AHostileSettingsFileGivesTheDefaultsAndIsLeftAlone) {
    for (const HostileFile &hostile : HostileFiles()) {
        SCOPED_TRACE(hostile.what);
        if (hostile.rootReadsIt && ::geteuid() == 0)
            continue;
        QTemporaryDir folder;
        const QString at = folder.filePath(u"kavix.ini"_s);
        ASSERT_TRUE(hostile.make(QFile::encodeName(at), "[Settings]\nAutoread=1\nVolume=7\n"));
        const FileSnapshot before = FileSnapshot::of(at);
        SetSettingsPathForTesting(at);
        FormFixture one(nullptr, false);
        one.create();
        EXPECT_EQ(ErrorRecorder::take(), QStringList());
        EXPECT_TRUE(one.form().SettingsLoaded());
        EXPECT_FALSE(one.form().CheckBox1->isChecked());
        EXPECT_EQ(one.form().TrackBar2->Position(), 100);
        EXPECT_EQ(one.form().pos(), QPoint(200, 0));
        one.form().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&one.form()));
        // As with any file that cannot be read, its other lines are not written over.
        EXPECT_FALSE(one.form().close());
        EXPECT_EQ(ErrorRecorder::take(), QStringList{u"Unable to write to "_s + at + u"."_s});
        EXPECT_TRUE(FileSnapshot::of(at) == before);
    }
}

TEST_F(Settings, AHostileVoiceStoreGivesTheEnginesOwnVoiceAndIsLeftAlone) {
    const QByteArray french = "[Software\\Microsoft\\Speech\\Voices]\n"
                              "DefaultTokenId=espeak-ng:roa/fr\n";
    struct Start {
        QString voice;
        QStringList errors;
        bool closed = false;
    };
    // A window on the real engine, started with the voice store at XDG_CONFIG_HOME.
    auto startWith = [&](const QString &configHome) {
        ScopedEnvironment config("XDG_CONFIG_HOME", QFile::encodeName(configHome));
        std::shared_ptr<InProcessEngine> engine;
        try {
            engine = InProcessEngine::create(std::make_unique<NullAudioOutput>());
        } catch (const Exception &e) {
            return Start{u"espeak-ng is not usable here: "_s + e.message(), {}, false};
        }
        Start start;
        {
            FormFixture one(engine, false);
            one.create();
            one.form().show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&one.form()));
            start.voice = engine->Voice()->Id();
            start.closed = one.form().close();
            start.errors = ErrorRecorder::take();
        }
        return start;
    };
    QTemporaryDir plain;
    ASSERT_TRUE(QDir(plain.path()).mkpath(u"kavix"_s));
    putFile(plain.filePath(u"kavix/registry.ini"_s), french);
    const Start stored = startWith(plain.path());
    if (stored.voice.startsWith(u"espeak-ng is not usable"_s))
        GTEST_SKIP() << stored.voice.toStdString();
    ASSERT_EQ(stored.voice, u"espeak-ng:roa/fr"_s); // a store that can be read is heard
    QTemporaryDir none;
    const QString ownVoice = startWith(none.path()).voice;
    ASSERT_NE(ownVoice, stored.voice);

    for (const HostileFile &hostile : HostileFiles()) {
        SCOPED_TRACE(hostile.what);
        if (hostile.rootReadsIt && ::geteuid() == 0)
            continue;
        QTemporaryDir config;
        ASSERT_TRUE(QDir(config.path()).mkpath(u"kavix"_s));
        const QString at = config.filePath(u"kavix/registry.ini"_s);
        ASSERT_TRUE(hostile.make(QFile::encodeName(at), french));
        const FileSnapshot before = FileSnapshot::of(at);
        const Start start = startWith(config.path());
        EXPECT_EQ(start.voice, ownVoice);
        EXPECT_TRUE(start.closed);
        EXPECT_EQ(start.errors, QStringList());
        EXPECT_TRUE(FileSnapshot::of(at) == before);
    }
}

TEST_F(Settings, APositionOffEveryScreenLandsOnThePrimaryScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char *lines;
        std::function<bool(QPoint, QSize)> expected;
    };
    const Case cases[] = {
        {"Left=100000\nTop=100000",
         [&](QPoint p, QSize s) { return QRect(p, s).bottomRight() == area.bottomRight(); }},
        {"Left=-2147483648\nTop=-2147483648", [&](QPoint p, QSize) { return p == area.topLeft(); }},
        {"Left=-448\nTop=50", [&](QPoint p, QSize) { return p == QPoint(area.left(), 50); }},
        {"Left=-447\nTop=50", [&](QPoint p, QSize) { return p == QPoint(-447, 50); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        FormFixture one(nullptr, false);
        SetSettingsPathForTesting(one.settingsPath());
        putFile(one.settingsPath(), "[Settings]\n" + QByteArray(c.lines) + "\n");
        one.create();
        ASSERT_EQ(one.form().frameGeometry().width(), 448);
        EXPECT_TRUE(c.expected(one.form().pos(), one.form().frameGeometry().size()))
            << one.form().pos().x() << "," << one.form().pos().y();
    }
}

TEST(PositionOnSomeScreen, KeepsAnyPositionThatShowsAPartOfTheWindow) {
    const QRect left(-1920, 0, 1920, 1080);
    const QRect primary(0, 0, 1280, 1024);
    const QList<QRect> areas{primary, left};
    const QSize frame(448, 89);
    struct Case {
        QPoint position;
        QPoint expected;
    };
    const Case cases[] = {
        {{200, 0}, {200, 0}},
        {{-1000, 500}, {-1000, 500}},         // on the other screen
        {{-1920 - 447, 0}, {-1920 - 447, 0}}, // one column still shows
        {{-1920 - 448, 0}, {0, 0}},
        {{-500, 1050}, {-500, 1050}}, // below the primary, on the taller screen
        {{200, 1080}, {200, 1024 - 89}},
        {{5000, -5000}, {1280 - 448, 0}},
        {{INT_MAX, INT_MAX}, {1280 - 448, 1024 - 89}},
        {{INT_MIN, INT_MIN}, {0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PositionOnSomeScreen(c.position, frame, areas, primary), c.expected)
            << c.position.x() << "," << c.position.y();
}

TEST_F(Settings, AFontSizeNoFontCanTakeKeepsThePreviousSize) {
    for (const char *size : {"0", "-5", "$80000000", "2147483647", "1610612736"}) {
        SCOPED_TRACE(size);
        FormFixture one(nullptr, false);
        SetSettingsPathForTesting(one.settingsPath());
        putFile(one.settingsPath(), "[Settings]\nFontSize=" + QByteArray(size) + "\n");
        one.create();
        EXPECT_EQ(ErrorRecorder::take(), QStringList());
        EXPECT_EQ(one.form().Memo1->font().pixelSize(), 16); // as the window was made
        EXPECT_TRUE(one.form().SettingsLoaded());
        one.form().Memo1->setPlainText(u"still drawn"_s);
        EXPECT_FALSE(one.form().Memo1->grab().isNull());
    }
}

TEST(FontSizes, ConvertAtTheScreensResolutionRoundingToTheNearest) {
    struct Case {
        qint64 points;
        double dpi;
        std::optional<int> pixels;
    };
    const Case cases[] = {
        {12, 96, 16},
        {9, 96, 12},
        {10, 96, 13}, // 13.33
        {11, 96, 15}, // 14.67
        {12, 120, 20},
        {1, 96, 1},
        {1, 36, 1}, // 0.5 rounds up
        {0, 96, std::nullopt},
        {-12, 96, std::nullopt},
        {1610612735, 96, 2147483647},
        {1610612736, 96, std::nullopt},
        {1500000000, 288, std::nullopt}, // would wrap to a positive 32-bit height
        {INT64_MAX, 96, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FontPixelsForPoints(c.points, c.dpi), c.pixels) << c.points << " at " << c.dpi;
    EXPECT_EQ(FontPointsForPixels(16, 96), 12);
    EXPECT_EQ(FontPointsForPixels(13, 96), 10); // 9.75
    EXPECT_EQ(FontPointsForPixels(15, 96), 11); // 11.25
    EXPECT_EQ(FontPointsForPixels(2147483647, 96), 1610612735);
}

TEST(SettingsPath, ReplacesTheExtensionOfTheFileNameOnly) {
    const std::pair<const char *, const char *> cases[] = {
        {"/work/build/kavix", "/work/build/kavix.ini"},
        {"/opt/reader.exe", "/opt/reader.ini"},
        {"/opt/v1.2/kavix", "/opt/v1.2/kavix.ini"},
        {"/opt/kavix.tar.gz", "/opt/kavix.tar.ini"},
        {"kavix", "kavix.ini"},
    };
    for (const auto &[exe, ini] : cases)
        EXPECT_EQ(SettingsPathFor(QString::fromUtf8(exe)), QString::fromUtf8(ini));
    EXPECT_EQ(SettingsFilePath(), QCoreApplication::applicationFilePath() + u".ini"_s);
}

} // namespace
