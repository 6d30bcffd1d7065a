#pragma once

#include "speech/engine/audio_output.h"

#include <QAudioFormat>
#include <QObject>
#include <QTimer>

#include <memory>

class QAudioSink;
class QIODevice;

// The default sound device through Qt Multimedia (PulseAudio or PipeWire), in push mode. It is
// opened only while there is something to play, and polls only while it plays.
class QtAudioOutput : public QObject, public AudioOutput {
public:
    QtAudioOutput();
    ~QtAudioOutput() override;

    void open(int sampleRate) override;
    void close() override;
    bool isOpen() const override { return m_sink != nullptr; }
    void discard() override;
    void setSuspended(bool suspended) override;
    qint64 write(const int16_t *samples, qint64 count) override;
    qint64 playedSamples() override;

private:
    void startSink();
    void stopSink();
    void poll();
    void tick();

    QAudioFormat m_format;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice *m_device = nullptr;
    QTimer m_timer;
    qint64 m_written = 0;
    qint64 m_played = 0;
    bool m_suspended = false;
};
