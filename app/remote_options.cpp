#include "app/remote_options.h"

#include <QCommandLineParser>
#include <QIODevice>
#include <QStringDecoder>

namespace {

const QString ReadSelectionOption = QStringLiteral("read-selection");
const QString ReadClipboardOption = QStringLiteral("read-clipboard");
const QString PauseOption = QStringLiteral("pause");
const QString StopOption = QStringLiteral("stop");
const QString NextOption = QStringLiteral("next");
const QString PreviousOption = QStringLiteral("previous");
const QString SpeakOption = QStringLiteral("speak");

std::optional<QString> decodeUtf8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QList<QCommandLineOption> RemoteOptions() {
    return {
        {ReadSelectionOption,
         QStringLiteral("Read the selected text (the primary selection) aloud in the running "
                        "Kavix, starting Kavix if needed.")},
        {ReadClipboardOption, QStringLiteral("Read the clipboard's text aloud in the running "
                                             "Kavix, starting Kavix if needed.")},
        {PauseOption, QStringLiteral("Pause or resume the reading of the running Kavix.")},
        {StopOption, QStringLiteral("Stop the reading of the running Kavix.")},
        {NextOption, QStringLiteral("Go on from the next sentence in the running Kavix.")},
        {PreviousOption,
         QStringLiteral("Go back to the start of the sentence being read in the running Kavix "
                        "(at its start, to the sentence before).")},
        {SpeakOption,
         QStringLiteral("Read TEXT aloud in the running Kavix, starting Kavix if needed; \"-\" "
                        "reads the text from standard input."),
         QStringLiteral("TEXT")},
    };
}

void AddRemoteOptions(QCommandLineParser &parser) {
    parser.addOptions(RemoteOptions());
}

std::optional<ParsedCommand> ReadRemoteOptions(const QCommandLineParser &parser, QString *error) {
    struct Flag {
        const QString &name;
        ParsedCommand::Kind kind;
    };
    const Flag flags[] = {{ReadSelectionOption, ParsedCommand::Kind::ReadSelection},
                          {ReadClipboardOption, ParsedCommand::Kind::ReadClipboard},
                          {PauseOption, ParsedCommand::Kind::Pause},
                          {StopOption, ParsedCommand::Kind::Stop},
                          {NextOption, ParsedCommand::Kind::Next},
                          {PreviousOption, ParsedCommand::Kind::Previous},
                          {SpeakOption, ParsedCommand::Kind::Speak}};
    ParsedCommand command;
    int given = 0;
    for (const Flag &flag : flags) {
        if (!parser.isSet(flag.name))
            continue;
        // --speak given twice counts twice too: which text would be meant is unclear.
        given += flag.kind == ParsedCommand::Kind::Speak ? int(parser.values(flag.name).size()) : 1;
        command.kind = flag.kind;
    }
    if (given > 1) {
        *error = QStringLiteral("give only one of --read-selection, --read-clipboard, --pause, "
                                "--stop, --next, --previous and --speak");
        return std::nullopt;
    }
    if (command.kind == ParsedCommand::Kind::Speak) {
        command.speakText = parser.value(SpeakOption);
        command.speakFromStdin = command.speakText == QLatin1String("-");
        if (command.speakFromStdin)
            command.speakText.clear();
        else if (command.speakText.toUtf8().size() > MaxSpeakBytes) {
            *error = QStringLiteral("the text to speak is longer than 16 MiB");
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
        *error = QStringLiteral("the text to speak is longer than 16 MiB");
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
