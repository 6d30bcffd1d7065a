#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <optional>

class QCommandLineParser;
class QIODevice;

// `kavix --save-audio FILE [TEXT]`: the text saved as audio, read from standard input when no
// TEXT is given, and what goes with it.
struct SaveAudioCommand {
    QString target;
    QString text;
    bool textFromStdin = false;
    QString timings; // --timings FILE.vtt
    bool wordCues = false;
    std::optional<QString> voice; // else the stored default voice
    std::optional<int> rate;      // else the stored choice
    std::optional<int> volume;
    // "progress DONE TOTAL" lines on standard output, for the window that runs the save.
    bool progressLines = false;
};

// The most text a save takes, in UTF-8 bytes: a long book.
constexpr qint64 MaxSaveBytes = 256 * 1024 * 1024;

QList<QCommandLineOption> SaveAudioOptions();
// Whether the command line asks for a save; positional arguments are its text.
bool SaveAudioRequested(const QCommandLineParser &parser);
// The save the parsed options ask for, or nullopt with a one-line *error: a bad number, an
// option that goes with --save-audio given without it, a command for the running Kavix beside it.
std::optional<SaveAudioCommand> ReadSaveAudioOptions(const QCommandLineParser &parser,
                                                     QString *error);
// Reads the text from input to its end; fails with a one-line message when it is too long or
// not UTF-8.
bool ReadSaveAudioInput(SaveAudioCommand &command, QIODevice &input, QString *error);
