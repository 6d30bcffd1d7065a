#pragma once

#include "platform/clipboard_source.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <optional>

class QCommandLineParser;
class QIODevice;

// A command for a running Kavix, as the command line names it, or a message of Kavix's GNOME
// Shell extension (the Shell kinds, which no command line gives).
struct ParsedCommand {
    enum class Kind {
        None,
        ReadSelection,
        ReadClipboard,
        Pause,
        Stop,
        Next,
        Previous,
        Speak,
        Show,
        ShellHello,
        ShellClipboard,
        ShellSelection
    };
    Kind kind = Kind::None;
    QString speakText;           // for Speak, and the Shell kinds' text
    bool speakFromStdin = false; // "--speak -": speakText is read from standard input
};

// The most text --speak takes, from the command line or standard input, in UTF-8 bytes: as much
// as Kavix takes from anywhere else.
constexpr qint64 MaxSpeakBytes = ClipboardSource::MaxTextBytes;

// --read-selection, --read-clipboard, --pause, --stop, --next, --previous and --speak, and adding
// them to a parser.
QList<QCommandLineOption> RemoteOptions();
void AddRemoteOptions(QCommandLineParser &parser);

// The command the parsed options ask for (Kind::None when none). More than one at a time is
// an error: *error gets a one-line message and the result is empty.
std::optional<ParsedCommand> ReadRemoteOptions(const QCommandLineParser &parser, QString *error);

// For "--speak -": reads input to its end into command.speakText. Fails with a one-line
// message when the text is too long or not UTF-8.
bool ReadSpeakInput(ParsedCommand &command, QIODevice &input, QString *error);
