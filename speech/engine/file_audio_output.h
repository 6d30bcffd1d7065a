#pragma once

#include "speech/engine/audio_output.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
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
    // Whether this build of libsndfile can write it.
    bool supported() const;
};

// Writes what the engine speaks to an open file (mono, the format's encoding), as fast as it is
// synthesised: every sample counts as heard as soon as it is written, so the engine's events
// follow at the speed of synthesis, each at its place in the audio. The file gets its format at
// the first open(); a format with a fixed rate (Opus) has the samples resampled to it. Writes go
// through the process's FileSteps, so that a test can make any one of them fail. Used on one
// thread, the one that created it.
class FileAudioOutput : public AudioOutput {
public:
    // fd: the open file, written from its start; stays the caller's. name: the file as the user
    // knows it, for messages.
    FileAudioOutput(int fd, AudioFileFormat format, QString name);
    ~FileAudioOutput() override;

    // The first call gives the file its rate; a later one at another rate fails, as a file
    // has one rate.
    void open(int sampleRate) override;
    void close() override { m_open = false; } // the file stays for finish()
    void standBy() override { m_played = 0; }
    bool isOpen() const override { return m_open; }
    int sampleRate() const override { return m_sourceRate; }
    void discard() override { m_played = 0; }
    void setSuspended(bool) override {}
    qint64 write(const int16_t *samples, qint64 count) override;
    qint64 playedSamples() override { return m_played; }
    QString failure() const override { return m_failure; }

    // Ends the file (the resampler's tail, the headers). Throws Exception saying what failed,
    // also for a write that failed before.
    void finish();
    qint64 framesWritten() const { return m_frames; } // at the file's rate
    int fileSampleRate() const;
    // Called once when a write fails, with failure() as the message.
    void setFailureHandler(std::function<void(const QString &)> handler) {
        m_onFailure = std::move(handler);
    }

private:
    struct File;
    void writeFrames(const float *frames, qint64 count);
    void fail(const QString &message);
    void postProgress();

    int m_fd;
    AudioFileFormat m_format;
    QString m_name;
    std::unique_ptr<File> m_file;
    int m_sourceRate = 0;
    bool m_open = false;
    qint64 m_played = 0;
    qint64 m_frames = 0;
    QString m_failure;
    std::function<void(const QString &)> m_onFailure;
    std::vector<float> m_in, m_out;
    QObject m_context; // queued progress reports land here
    bool m_progressPosted = false;
};
