#pragma once

#include "speech/engine/audio_file_format.h"
#include "speech/engine/audio_output.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// What a save as audio needs of the output that writes its file, beyond any output's calls.
class AudioFileWriter : public AudioOutput {
public:
    // Ends the file (the resampler's tail, the headers). Throws Exception saying what failed,
    // also for a write that failed before.
    virtual void finish() = 0;
    virtual qint64 framesWritten() const = 0; // at the file's rate
    virtual int fileSampleRate() const = 0;
    // Called once when a write fails, with failure() as the message.
    virtual void setFailureHandler(std::function<void(const QString &)> handler) = 0;
};

// Writes what the engine speaks to an open file (mono, the format's encoding), as fast as it is
// synthesised: every sample counts as heard as soon as it is written, so the engine's events
// follow at the speed of synthesis, each at its place in the audio. The file gets its format at
// the first open(); a format with a fixed rate (Opus) has the samples resampled to it. Writes go
// through the process's FileSteps, so that a test can make any one of them fail. Used on one
// thread, the one that created it.
class FileAudioOutput : public AudioFileWriter {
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

    void finish() override;
    qint64 framesWritten() const override { return m_frames; }
    int fileSampleRate() const override;
    void setFailureHandler(std::function<void(const QString &)> handler) override {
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
