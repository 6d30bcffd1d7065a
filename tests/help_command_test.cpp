// The Help command: which help it opens, in its order, and what it says when none can be opened.
#include "app/help_command.h"

#include "app/form1.h"
#include "platform/exception.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A machine with these help files, where these kinds of file can be opened.
struct Machine {
    bool chm = false;
    bool installed = false;
    bool fromBuildFolder = false; // the source tree's help is offered
    bool chmViewer = false;
    bool browser = false;
    bool openerWorks = true;
};

struct Row {
    const char *name;
    Machine machine;
    const char *opened;  // "chm", "installed", "source" or nullptr for none
    const char *message; // what the box says when nothing is opened, %1 the help's path
};

class HelpOrder : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(u"bin"_s)));
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(u"share/kavix/help"_s)));
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(u"src/help"_s)));
    }
    QString path(const char *which) const {
        const QString name = QString::fromUtf8(which);
        if (name == u"chm")
            return m_dir.filePath(u"bin/Kavix Help.chm"_s);
        if (name == u"installed")
            return m_dir.filePath(u"share/kavix/help/index.html"_s);
        return m_dir.filePath(u"src/help/index.html"_s);
    }
    static void touch(const QString &file) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QTemporaryDir m_dir;
};

TEST_P(HelpOrder, OpensTheFirstHelpThatCanBeOpened) {
    const Row &row = GetParam();
    const Machine &m = row.machine;
    if (m.chm)
        touch(path("chm"));
    if (m.installed)
        touch(path("installed"));
    touch(path("source")); // the source tree always has its help; it counts from the build folder

    HelpPlaces places{m_dir.filePath(u"bin"_s), path("installed"),
                      m.fromBuildFolder ? path("source") : QString()};
    QStringList asked;
    QStringList opened;
    HelpDesktop desktop{[&](const QString &file) {
                            asked << file;
                            return file.endsWith(u".chm") ? m.chmViewer : m.browser;
                        },
                        [&](const QString &file) {
                            opened << file;
                            return m.openerWorks;
                        }};

    QString message;
    try {
        OpenHelp(places, desktop);
    } catch (const Exception &e) {
        message = e.message();
    }

    if (row.opened) {
        EXPECT_EQ(opened.value(opened.size() - 1), path(row.opened));
        EXPECT_EQ(message, QString());
    } else {
        QString expected = QString::fromUtf8(row.message);
        if (expected.contains(u"%1"))
            expected = expected.arg(path("installed"));
        EXPECT_EQ(message, expected);
    }
    // A file that does not exist is never handed on, nor asked about.
    for (const QString &file : asked + opened)
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
}

const char *const NoViewer = "No program on this computer opens the help (%1)";
const char *const NotInstalled = "The help is not installed";

INSTANTIATE_TEST_SUITE_P(
    Table, HelpOrder,
    ::testing::Values(
        Row{"ChmBesideTheProgramWithAViewer", {true, true, true, true, true}, "chm", nullptr},
        Row{"ChmWithoutAViewerGivesTheInstalledHelp",
            {true, true, true, false, true},
            "installed",
            nullptr},
        Row{"NoChmGivesTheInstalledHelp", {false, true, false, true, true}, "installed", nullptr},
        Row{"InstalledHelpBeforeTheSourceTree",
            {false, true, true, false, true},
            "installed",
            nullptr},
        Row{"SourceTreeFromTheBuildFolder", {false, false, true, false, true}, "source", nullptr},
        Row{"SourceTreeOnlyFromTheBuildFolder",
            {false, false, false, true, true},
            nullptr,
            NotInstalled},
        Row{"AFailedOpenGoesOnAndThenSaysSo",
            {false, true, true, false, true, false},
            nullptr,
            NoViewer},
        Row{"NoBrowserSaysSo", {false, true, false, true, false}, nullptr, NoViewer},
        Row{"NoViewerAtAllNamesThePage", {true, true, false, false, false}, nullptr, NoViewer},
        Row{"NothingAtAll", {false, false, false, true, true}, nullptr, NotInstalled}),
    [](const auto &info) { return std::string(info.param.name); });

// The real check: a desktop entry that declares the file's type makes it openable.
TEST(HelpDesktopSystem, CanOpenWhatAnInstalledApplicationDeclares) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The system's folders stay, for the types themselves.
    QByteArray systemDirs = qgetenv("XDG_DATA_DIRS");
    if (systemDirs.isEmpty())
        systemDirs = "/usr/local/share:/usr/share";
    const ScopedEnvironment dataHome("XDG_DATA_HOME", dir.filePath(u"home"_s).toUtf8());
    const ScopedEnvironment dataDirs("XDG_DATA_DIRS",
                                     dir.filePath(u"system"_s).toUtf8() + ':' + systemDirs);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"home/applications/viewers"_s)));
    const QString chm = dir.filePath(u"Kavix Help.chm"_s);
    QFile help(chm);
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.write("ITSF");
    help.close();
    const HelpDesktop desktop = HelpDesktop::system();
    if (desktop.canOpen(chm))
        GTEST_SKIP() << "this machine has a viewer for .chm files already";

    // In a subfolder of the user's own applications, as some installers put them.
    QFile entry(dir.filePath(u"home/applications/viewers/viewer.desktop"_s));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n"
                "MimeType=text/plain;application/vnd.ms-htmlhelp;\n");
    entry.close();
    EXPECT_TRUE(desktop.canOpen(chm));
}

// The button: a click opens the help through the desktop in use; nothing found says so in the box.
TEST(HelpButton, OpensTheHelpOrSaysWhyNot) {
    QStringList opened;
    const HelpDesktop previous = SetHelpDesktop({[](const QString &) { return true; },
                                                 [&](const QString &file) {
                                                     opened << file;
                                                     return true;
                                                 }});
    {
        FormFixture fixture;
        QTest::mouseClick(fixture.form().SpeedButton9, Qt::LeftButton);
        // Run from the build folder: the source tree's help, when no other is installed.
        ASSERT_EQ(opened.size(), 1);
        EXPECT_TRUE(opened.front().endsWith(u"/index.html")) << opened.front().toStdString();
        EXPECT_TRUE(ErrorRecorder::take().isEmpty());

        SetHelpDesktop({[](const QString &) { return false; },
                        [&](const QString &file) {
                            opened << file;
                            return true;
                        }});
        QTest::mouseClick(fixture.form().SpeedButton9, Qt::LeftButton);
        EXPECT_EQ(opened.size(), 1);
        const QStringList shown = ErrorRecorder::take();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown.front().startsWith(u"No program on this computer opens the help ("))
            << shown.front().toStdString();
    }
    SetHelpDesktop(previous);
}

} // namespace
