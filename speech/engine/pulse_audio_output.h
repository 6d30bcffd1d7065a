#pragma once

#include "speech/engine/audio_output.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

// The sound server (PulseAudio, or PipeWire through its PulseAudio service) through libpulse's
// asynchronous API. libpulse runs its own thread; the GUI thread only takes its lock for a moment
// and never waits for the server. Opening is asynchronous: until the stream is ready write() keeps
// what the stream's buffer would take, and libpulse's thread sends it the moment the stream is
// ready; progress is reported once it is. The played count comes from the server's own
// clock of the stream, so what counts as played is what is heard.
//
// The connection to the server is made from the event loop soon after the output is created, so
// that the first text waits only for its stream. A stream is kept, corked, for a moment after the
// last text, so that a text that follows soon does not wait for a new one; then it is closed. The
// connection is kept while it lasts (an idle connection costs nothing); once the server has gone,
// the next open() connects afresh, so a restarted server is found again. Nothing wakes while
// idle: the output looks at the server's clock only while it has audio that has not been heard
// yet.
class PulseAudioOutput : public AudioOutput {
public:
    PulseAudioOutput();
    ~PulseAudioOutput() override;
    PulseAudioOutput(const PulseAudioOutput &) = delete;
    PulseAudioOutput &operator=(const PulseAudioOutput &) = delete;

    void open(int sampleRate) override; // another rate than the open stream's opens a new one
    void close() override;
    void standBy() override;
    bool isOpen() const override { return m_open; }
    int sampleRate() const override { return m_rate; }
    void discard() override;
    void setSuspended(bool suspended) override;
    qint64 write(const int16_t *samples, qint64 count) override;
    qint64 playedSamples() override;
    QString failure() const override;

    // What it costs, for tests and figures.
    bool watching() const { return m_tick.isActive(); }
    bool closing() const { return m_grace.isActive(); }
    bool corked() const { return m_corked; }
    bool streamReady() const;
    int streamsStarted() const { return m_streamsStarted; }
    bool connected() const; // to the server, whether or not a stream is open
    static constexpr const char *LoopThreadName = "kavix-pulse"; // libpulse's thread

private:
    // On libpulse's thread, with its lock held.
    static void contextState(pa_context *context, void *self);
    static void streamState(pa_stream *stream, void *self);
    static void streamWritable(pa_stream *stream, size_t bytes, void *self);
    void createStreamLocked();
    void startEarlyAudioLocked();
    void failLocked(const QString &message);
    void notify(); // hands on to the GUI thread, once per batch

    // On the GUI thread, with the loop's lock held.
    qint64 writeLocked(const int16_t *samples, qint64 count);
    qint64 keepEarlyLocked(const int16_t *samples, qint64 count);

    // On the GUI thread.
    void startLoop();
    void connectAhead();
    void connectContextLocked();
    void dropStream();
    void applyCork();
    void poll();
    void tick();
    void resetCounts();

    pa_threaded_mainloop *m_loop = nullptr;
    // Touched with the loop's lock held.
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    bool m_wantStream = false;
    bool m_ready = false;
    bool m_shuttingDown = false;
    std::vector<int16_t> m_early; // written before the stream was ready
    bool m_uncorkWhenReady = false;
    QString m_failure;

    // The GUI thread's own.
    QObject m_notifier; // queued calls from libpulse's thread land here
    std::atomic<bool> m_notifyPending{false};
    QTimer m_tick;
    QTimer m_grace; // closes the corked stream
    int m_rate = 0;
    qint64 m_written = 0; // samples written to the stream since it was created
    qint64 m_base = 0;    // ... when the counts last started from zero
    qint64 m_played = 0;  // heard since then
    bool m_open = false;
    bool m_suspended = false;
    bool m_idle = true; // nothing to play since open, discard or standBy
    bool m_corked = true;
    bool m_timingPending = false;
    bool m_drainSeen = false; // the server has taken all that was written ...
    std::chrono::steady_clock::time_point m_drainedAt; // ... and it is heard by then
    int m_streamsStarted = 0;
};
