#pragma once

#include "speech/engine/audio_output.h"

#include <QAudioFormat>
#include <QObject>
#include <QTimer>

#include <memory>

class QAudioSink;
class QIODevice;

// The default sound device through Qt Multimedia (PulseAudio or PipeWire), in push mode. A
// stream is opened by the first text and kept, corked, for a moment after the last one ends, so
// that a text that follows soon does not wait for the sound server to start a new one. It is
// closed after that: even corked, the sound server's client wakes about once a second. The
// output polls only while it has audio that has not been heard yet.
class QtAudioOutput : public QObject, public AudioOutput {
public:
    QtAudioOutput();
    ~QtAudioOutput() override;

    void open(int sampleRate) override;
    void close() override;
    bool isOpen() const override { return m_sink != nullptr; }
    void discard() override;
    void standBy() override;
    void setSuspended(bool suspended) override;
    qint64 write(const int16_t *samples, qint64 count) override;
    qint64 playedSamples() override;

    // What it costs, for tests and figures.
    bool polling() const { return m_timer.isActive(); }
    bool closing() const { return m_grace.isActive(); }
    bool corked() const { return m_corked; }
    int streamsStarted() const { return m_streamsStarted; }

private:
    void startSink();
    void stopSink();
    void applyCork();
    void poll();
    void tick();

    QAudioFormat m_format;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice *m_device = nullptr;
    QTimer m_timer;
    QTimer m_grace; // closes the corked stream
    qint64 m_written = 0; // since the counts last started from zero
    qint64 m_played = 0;
    qint64 m_base = 0;     // the sink's own played count when they did
    bool m_suspended = false; // paused
    bool m_idle = true;       // nothing to play since open, discard or standBy
    bool m_corked = false;
    bool m_baseKnown = false;
    int m_streamsStarted = 0;
};
