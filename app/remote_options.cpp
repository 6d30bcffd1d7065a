#include "app/remote_options.h"

#include "app/command_line.h"

#include <QCommandLineParser>
#include <QIODevice>
#include <QStringDecoder>

namespace {

const QString SpeakOption = QStringLiteral("speak");

struct RemoteOption {
    ParsedCommand::Kind kind;
    OptionRow row;
};

const RemoteOption Table[] = {
    {ParsedCommand::Kind::ReadSelection,
     {QStringLiteral("read-selection"),
      QStringLiteral("Read the selected text (the primary selection) aloud in the running Kavix, "
                     "starting Kavix if needed.")}},
    {ParsedCommand::Kind::ReadClipboard,
     {QStringLiteral("read-clipboard"),
      QStringLiteral("Read the clipboard's text aloud in the running Kavix, starting Kavix if "
                     "needed.")}},
    {ParsedCommand::Kind::Pause,
     {QStringLiteral("pause"),
      QStringLiteral("Pause or resume the reading of the running Kavix.")}},
    {ParsedCommand::Kind::Stop,
     {QStringLiteral("stop"), QStringLiteral("Stop the reading of the running Kavix.")}},
    {ParsedCommand::Kind::Next,
     {QStringLiteral("next"),
      QStringLiteral("Go on from the next sentence in the running Kavix.")}},
    {ParsedCommand::Kind::Previous,
     {QStringLiteral("previous"),
      QStringLiteral("Go back to the start of the sentence being read in the running Kavix (at "
                     "its start, to the sentence before).")}},
    {ParsedCommand::Kind::Speak,
     {SpeakOption,
      QStringLiteral("Read TEXT aloud in the running Kavix, starting Kavix if needed; \"-\" reads "
                     "the text from standard input."),
      QStringLiteral("TEXT")}},
};

// "--read-selection, ..., --previous and --speak"
QString allOptionNames() {
    QStringList names;
    for (const RemoteOption &option : Table)
        names << QStringLiteral("--") + option.row.name;
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString tooLong() {
    return QStringLiteral("the text to speak is longer than %1")
        .arg(ClipboardSource::maxTextSize());
}

std::optional<QString> decodeUtf8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QList<QCommandLineOption> RemoteOptions() {
    QList<QCommandLineOption> options;
    for (const RemoteOption &option : Table)
        options << option.row.option();
    return options;
}

void AddRemoteOptions(QCommandLineParser &parser) {
    parser.addOptions(RemoteOptions());
}

std::optional<ParsedCommand> ReadRemoteOptions(const QCommandLineParser &parser, QString *error) {
    ParsedCommand command;
    int given = 0;
    for (const auto &[kind, row] : Table) {
        if (!parser.isSet(row.name))
            continue;
        // --speak given twice counts twice too: which text would be meant is unclear.
        given += kind == ParsedCommand::Kind::Speak ? int(parser.values(row.name).size()) : 1;
        command.kind = kind;
    }
    if (given > 1) {
        *error = QStringLiteral("give only one of ") + allOptionNames();
        return std::nullopt;
    }
    if (command.kind == ParsedCommand::Kind::Speak) {
        command.speakText = parser.value(SpeakOption);
        command.speakFromStdin = command.speakText == QLatin1String("-");
        if (command.speakFromStdin)
            command.speakText.clear();
        else if (command.speakText.toUtf8().size() > MaxSpeakBytes) {
            *error = tooLong();
            return std::nullopt;
        }
    }
    return command;
}

bool ReadSpeakInput(ParsedCommand &command, QIODevice &input, QString *error) {
    // input blocks until data or the end comes: this runs in the command-line client only.
    // One byte past the limit tells a text that is too long from one that just fits.
    QByteArray bytes;
    while (bytes.size() <= MaxSpeakBytes) {
        const QByteArray chunk = input.read(MaxSpeakBytes + 1 - bytes.size());
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    if (bytes.size() > MaxSpeakBytes) {
        *error = tooLong();
        return false;
    }
    std::optional<QString> text = decodeUtf8(bytes);
    if (!text) {
        *error = QStringLiteral("the text to speak is not UTF-8");
        return false;
    }
    command.speakText = *text;
    command.speakFromStdin = false;
    return true;
}
