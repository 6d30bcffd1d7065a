#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// The program's command line, read before the application object exists, so that --help and
// --version work without a display. Other parts of the program add their options with
// addOption() before parse() and read them from parser() after it.
class CommandLine {
public:
    CommandLine();

    void addOption(const QCommandLineOption &option) { m_parser.addOption(option); }

    // What start-up does after parsing: go on, or end at once with this status after printing
    // the text (to standard error when the status is not 0).
    struct Outcome {
        bool exit = false;
        int status = 0;
        QString text;
    };
    Outcome parse(const QStringList &arguments);

    const QCommandLineParser &parser() const { return m_parser; }
    QString helpText() const;
    static QString versionText();

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_platform;
    QCommandLineOption m_display;
};

// One row of a table of options: its name, its line in --help (none: hidden from it) and, for an
// option that takes a value, the value's name there.
struct OptionRow {
    QString name;
    QString description;
    QString valueName = {};

    QCommandLineOption option() const;
};

// The version, and the id of the desktop entry and of the program's other installed files.
QString ProgramVersion();
QString DesktopEntryId();

// The one-line message for a start without a display, or nullopt when there is one: DISPLAY or
// WAYLAND_DISPLAY set, a display named on the command line, or a platform that needs none.
std::optional<QString> NoDisplayMessage(const QProcessEnvironment &environment,
                                        const QCommandLineParser &parsed);
