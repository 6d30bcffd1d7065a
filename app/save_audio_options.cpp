#include "app/save_audio_options.h"

#include "app/command_line.h"
#include "app/remote_options.h"

#include <QCommandLineParser>
#include <QIODevice>
#include <QStringDecoder>

#include <span>

namespace {

const QString SaveAudioOption = QStringLiteral("save-audio");
const QString TimingsOption = QStringLiteral("timings");
const QString WordTimingsOption = QStringLiteral("word-timings");
const QString VoiceOption = QStringLiteral("voice");
const QString RateOption = QStringLiteral("rate");
const QString VolumeOption = QStringLiteral("volume");
const QString ProgressOption = QStringLiteral("save-progress");

// --save-audio first: every other option goes with it.
const OptionRow Table[] = {
    {SaveAudioOption,
     QStringLiteral("Save TEXT (or standard input) read aloud as an audio file, without a window: "
                    ".wav, .flac, .ogg, .opus or .mp3."),
     QStringLiteral("FILE")},
    {TimingsOption,
     QStringLiteral("With --save-audio: also write the timings of every sentence as WebVTT."),
     QStringLiteral("FILE")},
    {WordTimingsOption, QStringLiteral("With --timings: a cue for every word too.")},
    {VoiceOption,
     QStringLiteral("With --save-audio: the voice (an Id, as \"espeak-ng:gmw/en\"); else your "
                    "default voice."),
     QStringLiteral("ID")},
    {RateOption, QStringLiteral("With --save-audio: the speech rate, -10 to 10."),
     QStringLiteral("N")},
    {VolumeOption, QStringLiteral("With --save-audio: the volume, 0 to 100."), QStringLiteral("N")},
    {ProgressOption, {}}, // for the window that runs the save
};

std::optional<int> number(const QCommandLineParser &parser, const QString &option, int low,
                          int high, QString *error) {
    bool ok = false;
    const int value = parser.value(option).trimmed().toInt(&ok);
    if (!ok || value < low || value > high) {
        *error = QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                     .arg(option)
                     .arg(low)
                     .arg(high)
                     .arg(parser.value(option));
        return std::nullopt;
    }
    return value;
}

} // namespace

QList<QCommandLineOption> SaveAudioOptions() {
    QList<QCommandLineOption> options;
    for (const OptionRow &row : Table)
        options << row.option();
    return options;
}

bool SaveAudioRequested(const QCommandLineParser &parser) {
    return parser.isSet(SaveAudioOption);
}

std::optional<SaveAudioCommand> ReadSaveAudioOptions(const QCommandLineParser &parser,
                                                     QString *error) {
    if (!SaveAudioRequested(parser)) {
        for (const OptionRow &row : std::span(Table).subspan(1))
            if (parser.isSet(row.name)) {
                *error = QStringLiteral("--%1 goes with --save-audio").arg(row.name);
                return std::nullopt;
            }
        return std::nullopt;
    }
    QString remote;
    const std::optional<ParsedCommand> command = ReadRemoteOptions(parser, &remote);
    if (!command || command->kind != ParsedCommand::Kind::None) {
        *error = QStringLiteral("--save-audio saves without a window: give it no command for the "
                                "running Kavix");
        return std::nullopt;
    }
    if (parser.values(SaveAudioOption).size() > 1 || parser.values(TimingsOption).size() > 1) {
        *error = QStringLiteral("give one --save-audio FILE and at most one --timings FILE");
        return std::nullopt;
    }
    SaveAudioCommand save;
    save.target = parser.value(SaveAudioOption);
    save.timings = parser.value(TimingsOption);
    save.wordCues = parser.isSet(WordTimingsOption);
    save.progressLines = parser.isSet(ProgressOption);
    if (save.wordCues && save.timings.isEmpty()) {
        *error = QStringLiteral("--word-timings goes with --timings FILE");
        return std::nullopt;
    }
    if (parser.isSet(VoiceOption))
        save.voice = parser.value(VoiceOption);
    if (parser.isSet(RateOption) && !(save.rate = number(parser, RateOption, -10, 10, error)))
        return std::nullopt;
    if (parser.isSet(VolumeOption) && !(save.volume = number(parser, VolumeOption, 0, 100, error)))
        return std::nullopt;
    const QStringList words = parser.positionalArguments();
    save.textFromStdin = words.isEmpty() || words == QStringList{QStringLiteral("-")};
    if (!save.textFromStdin)
        save.text = words.join(u' ');
    return save;
}

// The length of the complete UTF-8 sequences at the start of bytes: a chunk's last character may
// continue in the next one.
static qsizetype completeUtf8(const QByteArray &bytes) {
    qsizetype start = bytes.size();
    for (int back = 0; back < 4 && start > 0; ++back) {
        const auto byte = uchar(bytes[start - 1]);
        if ((byte & 0xC0) != 0x80) { // the last character's first byte
            const int length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return back + 1 >= length ? bytes.size() : start - 1;
        }
        --start;
    }
    return bytes.size(); // no character begins near the end: the decoder reports it
}

bool ReadSaveAudioInput(SaveAudioCommand &command, QIODevice &input, QString *error) {
    // Decoded as it comes, so that a long book is not held twice.
    constexpr qint64 Chunk = 1 << 20;
    QString text;
    QByteArray carried;
    qint64 total = 0;
    bool valid = true;
    for (;;) {
        QByteArray bytes = carried + input.read(Chunk);
        const bool end = bytes.size() == carried.size();
        total += bytes.size() - carried.size();
        if (total > MaxSaveBytes) {
            *error = QStringLiteral("the text to save is longer than 256 MiB");
            return false;
        }
        const qsizetype complete = end ? bytes.size() : completeUtf8(bytes);
        carried = bytes.mid(complete);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text += decoder(QByteArrayView(bytes).first(complete));
        valid = valid && !decoder.hasError();
        if (end)
            break;
    }
    if (!valid) {
        *error = QStringLiteral("the text to save is not UTF-8");
        return false;
    }
    command.text = std::move(text);
    command.textFromStdin = false;
    return true;
}
