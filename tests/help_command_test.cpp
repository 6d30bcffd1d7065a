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

    HelpPlaces places{m_dir.filePath(u"bin"_s),
                      {path("installed")},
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
const char *const NotInstalled =
    "The help is not installed. It comes with the kavix package (in /usr/share/kavix/help), and is "
    "in the help folder of Kavix's sources (help/index.html)";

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

// Where a portable or build copy finds the help: its own install folder (/usr/local here, the
// build's prefix), every data folder of the desktop, the source tree. The folders are a temporary
// tree standing for /.
struct LookupRow {
    const char *name;
    QStringList installedUnder; // "usr/share", "usr/local/share"
    bool fromBuildFolder;
    const char *opened; // the page opened, below the tree; nullptr: the message
};

class HelpLookup : public ::testing::TestWithParam<LookupRow> {};

TEST_P(HelpLookup, FindsTheHelpWhereverItIsInstalled) {
    const LookupRow &row = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto at = [&](const QString &relative) { return root.filePath(relative); };
    for (const QString &data : row.installedUnder) {
        ASSERT_TRUE(QDir().mkpath(at(data + u"/kavix/help"_s)));
        QFile page(at(data + u"/kavix/help/index.html"_s));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir().mkpath(at(u"src/help"_s)));
    QFile source(at(u"src/help/index.html"_s));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.close();

    const QString dataDirs = at(u"usr/local/share"_s) + u':' + at(u"usr/share"_s);
    const HelpPlaces places{at(u"bin"_s),
                            InstalledHelpPages(at(u"usr/local/share/kavix/help"_s), dataDirs),
                            row.fromBuildFolder ? at(u"src/help/index.html"_s) : QString()};
    QStringList opened;
    const HelpDesktop desktop{[](const QString &) { return true; },
                              [&](const QString &file) {
                                  opened << file;
                                  return true;
                              }};
    QString message;
    try {
        OpenHelp(places, desktop);
    } catch (const Exception &e) {
        message = e.message();
    }
    if (row.opened) {
        EXPECT_EQ(opened, QStringList{at(QString::fromUtf8(row.opened))});
        EXPECT_EQ(message, QString());
    } else {
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(message, QString::fromUtf8(NotInstalled));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HelpLookup,
    ::testing::Values(LookupRow{"PackageUnderUsrShareOnly",
                                {u"usr/share"_s},
                                true,
                                "usr/share/kavix/help/index.html"},
                      LookupRow{"UnderUsrLocalShareOnly",
                                {u"usr/local/share"_s},
                                false,
                                "usr/local/share/kavix/help/index.html"},
                      LookupRow{"BothTheFirstDataFolderFirst",
                                {u"usr/share"_s, u"usr/local/share"_s},
                                false,
                                "usr/local/share/kavix/help/index.html"},
                      LookupRow{"SourceTreeFromTheBuildFolder", {}, true, "src/help/index.html"},
                      LookupRow{"NoneSaysWhereTheHelpLivesAndHowToGetIt", {}, false, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HelpLookupPlaces, EveryDataFolderOnceAfterTheInstallFolder) {
    EXPECT_EQ(InstalledHelpPages(u"/usr/local/share/kavix/help"_s, QString()),
              (QStringList{u"/usr/local/share/kavix/help/index.html"_s,
                           u"/usr/share/kavix/help/index.html"_s}));
    EXPECT_EQ(InstalledHelpPages(u"/opt/kavix/share/kavix/help"_s, u"/usr/share/:/usr/share::/x"_s),
              (QStringList{u"/opt/kavix/share/kavix/help/index.html"_s,
                           u"/usr/share/kavix/help/index.html"_s, u"/x/kavix/help/index.html"_s}));
}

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
