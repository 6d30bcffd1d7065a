#pragma once

#include <QString>

#include <optional>
#include <vector>

// An audio file format that Kavix writes, known by the file name's extension.
struct AudioFileFormat {
    QString extension;  // without the dot: "ogg"
    QString name;       // "Ogg Vorbis"
    int sndfileFormat;  // libsndfile's container and encoding
    int sampleRate = 0; // the one rate the format takes; 0: the voice's own
    // libsndfile's compression level, 0 (best quality) to 1; nullopt leaves its default.
    std::optional<double> compression;
    int mp3Kbps = 0; // constant bit rate, for MP3

    static const std::vector<AudioFileFormat> &all();
    // By the extension of path, letter case ignored; nullopt when it names none of ours.
    static std::optional<AudioFileFormat> forPath(const QString &path);
    static QString knownExtensions(); // ".wav, .flac, …", for messages
    // Whether this build of libsndfile can write it (the engine library's: a program that
    // loads the engines asks SpeechEngines().canWrite).
    bool supported() const;
};
