// The command line: --help and --version as the manual page describes them, unknown options
// refused, and a start without a display that says so instead of aborting.
#include "app/command_line.h"
#include "app/remote_options.h"
#include "app/save_audio_options.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString sourceRoot() {
    return qEnvironmentVariable("KAVIX_SOURCE_DIR");
}

// "-h, --help" in the help text or ".BR \-h ", " \-\-help" in the manual page: the names.
QSet<QString> optionNames(const QString &text, const QRegularExpression &line) {
    QSet<QString> names;
    // Dashes inside a name may be escaped too: \-\-read\-selection.
    static const QRegularExpression name(
        u"(?:^|[\\s\"])\\\\?-(?:\\\\?-)?([a-z](?:[a-z]|\\\\?-)*)"_s);
    for (const QString &row : text.split(u'\n')) {
        if (!line.match(row).hasMatch())
            continue;
        for (auto it = name.globalMatch(row); it.hasNext();)
            names.insert(it.next().captured(1).remove(u'\\'));
    }
    return names;
}

struct ParseRow {
    QStringList arguments;
    bool exit;
    int status;
    const char *textStart;
};

TEST(CommandLineParse, AnswersEachKindOfCommandLine) {
    const ParseRow rows[] = {
        {{u"kavix"_s}, false, 0, ""},
        {{u"kavix"_s, u"--help"_s}, true, 0, "Usage: kavix [options]\n"},
        {{u"kavix"_s, u"-h"_s}, true, 0, "Usage: kavix [options]\n"},
        {{u"kavix"_s, u"--version"_s}, true, 0, "kavix "},
        {{u"kavix"_s, u"-v"_s}, true, 0, "kavix "},
        {{u"kavix"_s, u"--speak"_s}, true, 2, "kavix: Unknown option 'speak'."},
        {{u"kavix"_s, u"notes.txt"_s}, true, 2, "kavix: no file or other argument is taken"},
        // Qt's own options belong to the application object, which reads them later.
        {{u"kavix"_s, u"-platform"_s, u"offscreen"_s}, false, 0, ""},
        {{u"kavix"_s, u"-display"_s, u":1"_s}, false, 0, ""},
    };
    for (const ParseRow &row : rows) {
        CommandLine commandLine;
        const CommandLine::Outcome outcome = commandLine.parse(row.arguments);
        const std::string what = row.arguments.join(u' ').toStdString();
        EXPECT_EQ(outcome.exit, row.exit) << what;
        EXPECT_EQ(outcome.status, row.status) << what;
        const QString start = QString::fromUtf8(row.textStart);
        if (start.isEmpty())
            EXPECT_TRUE(outcome.text.isEmpty()) << what << ": " << outcome.text.toStdString();
        else
            EXPECT_TRUE(outcome.text.startsWith(start))
                << what << ": " << outcome.text.toStdString();
    }
    EXPECT_EQ(CommandLine::versionText(), u"kavix "_s + ProgramVersion() + u'\n');
}

TEST(SaveAudioInput, DecodesALongTextWhateverItsChunksAndRefusesWhatIsNotUtf8) {
    // Characters of two, three and four bytes, so that every kind falls across a chunk's end.
    QString text;
    while (text.size() < 3 * 1024 * 1024)
        text += u"ab é € 𝄞 "_s;
    struct Row {
        QByteArray input;
        bool read;
    };
    const Row rows[] = {
        {text.toUtf8(), true},
        {text.toUtf8() + "\xE2\x82", false}, // cut in the middle of its last character
        {"fine \xFF then", false},
    };
    for (const Row &row : rows) {
        QByteArray input = row.input;
        QBuffer buffer(&input);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        SaveAudioCommand command;
        QString error;
        EXPECT_EQ(ReadSaveAudioInput(command, buffer, &error), row.read) << row.input.size();
        if (row.read)
            EXPECT_TRUE(command.text == text);
        else
            EXPECT_EQ(error, u"the text to save is not UTF-8"_s);
    }
}

TEST(CommandLineManualPage, ListsExactlyTheOptionsOfTheHelp) {
    if (sourceRoot().isEmpty())
        GTEST_SKIP() << "KAVIX_SOURCE_DIR is not set (run through ctest)";
    QFile page(sourceRoot() + u"/packaging/kavix.1"_s);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << page.fileName().toStdString();
    const QString man = QString::fromUtf8(page.readAll());
    const QString options = man.section(u".SH OPTIONS"_s, 1).section(u".SH "_s, 0, 0);
    const QSet<QString> inMan = optionNames(options, QRegularExpression(u"^\\.B[RI]? "_s));
    CommandLine program; // as the program makes it, with the commands for a running Kavix
    for (const QCommandLineOption &option : RemoteOptions() + SaveAudioOptions())
        program.addOption(option);
    const QSet<QString> inHelp = optionNames(program.helpText(), QRegularExpression(u"^\\s+-"_s));
    EXPECT_EQ(inMan, inHelp);
    EXPECT_TRUE(inHelp.contains(u"help"_s) && inHelp.contains(u"version"_s));
    EXPECT_TRUE(man.contains(u"\"Kavix "_s + ProgramVersion() + u'"'))
        << "the manual page's header names another version";
}

struct DisplayRow {
    const char *name;
    QStringList environment;
    QStringList arguments;
    bool needsMessage;
};

TEST(CommandLineDisplay, ComplainsOnlyWhenThereIsNoDisplayAtAll) {
    const DisplayRow rows[] = {
        {"nothing", {}, {}, true},
        {"x11", {u"DISPLAY=:0"_s}, {}, false},
        {"wayland", {u"WAYLAND_DISPLAY=wayland-0"_s}, {}, false},
        {"empty variables", {u"DISPLAY="_s, u"WAYLAND_DISPLAY="_s}, {}, true},
        {"offscreen", {u"QT_QPA_PLATFORM=offscreen"_s}, {}, false},
        {"offscreen with options", {u"QT_QPA_PLATFORM=offscreen:size=800x600"_s}, {}, false},
        {"minimal", {u"QT_QPA_PLATFORM=minimal"_s}, {}, false},
        {"xcb", {u"QT_QPA_PLATFORM=xcb"_s}, {}, true},
        {"wayland first", {u"QT_QPA_PLATFORM=wayland;xcb"_s}, {}, true},
        {"platform argument", {u"QT_QPA_PLATFORM=xcb"_s}, {u"-platform"_s, u"offscreen"_s}, false},
        {"display argument", {}, {u"-display"_s, u":3"_s}, false},
    };
    for (const DisplayRow &row : rows) {
        QProcessEnvironment environment;
        for (const QString &entry : row.environment)
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        CommandLine commandLine;
        ASSERT_FALSE(commandLine.parse(QStringList{u"kavix"_s} + row.arguments).exit) << row.name;
        const auto message = NoDisplayMessage(environment, commandLine.parser());
        EXPECT_EQ(message.has_value(), row.needsMessage) << row.name;
        if (message) {
            EXPECT_EQ(*message, u"kavix: no display: run it inside a desktop session, or set "
                                u"DISPLAY or WAYLAND_DISPLAY"_s);
        }
    }
}

// The built program itself, with nothing of this process's display.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        m_program = QCoreApplication::applicationDirPath() + u"/kavix"_s;
        if (!QFile::exists(m_program))
            GTEST_SKIP() << "the program is not built beside the tests";
    }
    // Exit status, standard output, standard error.
    std::tuple<int, QString, QString> run(const QStringList &arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(m_program, arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }
    QString m_program;
};

TEST_F(Program, WithoutADisplaySaysSoAndEndsWithStatus1) {
    const auto [status, out, err] = run({});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, QString());
    EXPECT_EQ(err.toStdString(), "kavix: no display: run it inside a desktop session, or set "
                                 "DISPLAY or WAYLAND_DISPLAY\n");
}

TEST_F(Program, PrintsHelpAndVersionWithoutADisplay) {
    const auto [helpStatus, help, helpErr] = run({u"--help"_s});
    EXPECT_EQ(helpStatus, 0);
    CommandLine program; // as the program makes it, with the commands for a running Kavix
    for (const QCommandLineOption &option : RemoteOptions() + SaveAudioOptions())
        program.addOption(option);
    EXPECT_EQ(help.toStdString(), program.helpText().toStdString());
    const auto [versionStatus, version, versionErr] = run({u"--version"_s});
    EXPECT_EQ(versionStatus, 0);
    EXPECT_EQ(version.toStdString(), CommandLine::versionText().toStdString());
    const auto [badStatus, badOut, badErr] = run({u"--bogus"_s});
    EXPECT_EQ(badStatus, 2);
    EXPECT_TRUE(badErr.startsWith(u"kavix: Unknown option 'bogus'."_s)) << badErr.toStdString();
}

} // namespace
