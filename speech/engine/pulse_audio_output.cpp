#include "speech/engine/pulse_audio_output.h"

#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>

namespace {

constexpr int TickMs = 20;
constexpr int BufferMs = 200;
constexpr int GraceMs = 800; // a corked stream is kept this long after the last text

const QString NoOutput = QStringLiteral(
    "No audio output can be opened. Check that a sound server (PulseAudio or PipeWire) is "
    "running and that an output device is connected and not muted");
const QString Lost = QStringLiteral(
    "The connection to the sound server was lost. Check that PulseAudio or PipeWire is running: "
    "the next text is spoken as soon as the sound server is back");

// The loop's lock, as a guard. The lock is only ever held for a moment by either side.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop *loop) : m_loop(loop) {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~Locked() {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

void forget(pa_operation *operation) {
    if (operation)
        pa_operation_unref(operation);
}

void disconnectStream(pa_stream *stream) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

void disconnectContext(pa_context *context) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

} // namespace

PulseAudioOutput::PulseAudioOutput() {
    m_tick.setInterval(TickMs);
    QObject::connect(&m_tick, &QTimer::timeout, &m_notifier, [this] { tick(); });
    m_grace.setSingleShot(true);
    m_grace.setInterval(GraceMs);
    QObject::connect(&m_grace, &QTimer::timeout, &m_notifier, [this] { dropStream(); });
    // From the event loop, once whoever made the output has done its own first work (the window
    // has shown itself): the first text then only waits for its stream.
    QTimer::singleShot(0, &m_notifier, [this] { connectAhead(); });
}

PulseAudioOutput::~PulseAudioOutput() {
    if (!m_loop)
        return;
    {
        Locked lock(m_loop);
        m_shuttingDown = true; // a connection asked for ahead and not yet made is not made
        if (m_stream)
            disconnectStream(m_stream);
        if (m_context)
            disconnectContext(m_context);
        m_stream = nullptr;
        m_context = nullptr;
    }
    pa_threaded_mainloop_stop(m_loop); // joins libpulse's thread: no callback runs after this
    pa_threaded_mainloop_free(m_loop);
}

void PulseAudioOutput::startLoop() {
    if (m_loop)
        return;
    m_loop = pa_threaded_mainloop_new();
    if (m_loop)
        pa_threaded_mainloop_set_name(m_loop, LoopThreadName);
    if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) {
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

// An idle connection costs nothing (the server sends nothing unasked), and making it takes a few
// milliseconds: made now, it is not on the way of the first text. It is made on libpulse's
// thread, as libpulse reads its configuration then.
void PulseAudioOutput::connectAhead() {
    if (m_loop)
        return; // open() came first and connects itself
    startLoop();
    if (!m_loop)
        return;
    Locked lock(m_loop);
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(m_loop),
        [](pa_mainloop_api *, void *self) {
            auto *output = static_cast<PulseAudioOutput *>(self);
            if (!output->m_shuttingDown)
                output->connectContextLocked();
        },
        this);
}

void PulseAudioOutput::notify() {
    if (m_notifyPending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        &m_notifier,
        [this] {
            m_notifyPending = false;
            if (m_open)
                poll();
            progressed();
        },
        Qt::QueuedConnection);
}

void PulseAudioOutput::failLocked(const QString &message) {
    if (m_failure.isEmpty())
        m_failure = message;
    m_ready = false;
    m_early.clear();
    notify();
}

void PulseAudioOutput::contextState(pa_context *context, void *self) {
    auto *output = static_cast<PulseAudioOutput *>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        if (output->m_wantStream && !output->m_stream)
            output->createStreamLocked();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        const bool wasReady = output->m_stream && output->m_ready;
        // Only a reading that was under way needs to hear of it; the next open() connects
        // afresh either way.
        if (output->m_wantStream)
            output->failLocked(wasReady ? Lost : NoOutput);
        break;
    }
    default:
        break;
    }
}

void PulseAudioOutput::streamState(pa_stream *stream, void *self) {
    auto *output = static_cast<PulseAudioOutput *>(self);
    if (stream != output->m_stream)
        return;
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        output->m_ready = true;
        output->startEarlyAudioLocked();
        output->notify();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        output->failLocked(output->m_ready ? Lost : NoOutput);
        break;
    default:
        break;
    }
}

void PulseAudioOutput::streamWritable(pa_stream *stream, size_t, void *self) {
    auto *output = static_cast<PulseAudioOutput *>(self);
    if (stream == output->m_stream)
        output->notify();
}

// Audio written while the stream was being made goes out the moment it is ready, on libpulse's
// thread: the GUI thread may be busy for a while yet (painting a long text, say).
void PulseAudioOutput::startEarlyAudioLocked() {
    if (m_early.empty())
        return;
    if (pa_stream_write(m_stream, m_early.data(), m_early.size() * sizeof(int16_t), nullptr, 0,
                        PA_SEEK_RELATIVE) < 0) {
        failLocked(NoOutput);
        return;
    }
    m_early.clear();
    if (m_uncorkWhenReady)
        forget(pa_stream_cork(m_stream, 0, nullptr, nullptr));
}

void PulseAudioOutput::connectContextLocked() {
    if (m_context) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (PA_CONTEXT_IS_GOOD(state))
            return;
        disconnectContext(m_context);
        m_context = nullptr;
    }
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Kavix");
    if (!m_context) {
        if (m_wantStream)
            failLocked(NoOutput);
        return;
    }
    pa_context_set_state_callback(m_context, &PulseAudioOutput::contextState, this);
    // Never starts a server of its own: the user's session decides which one runs. Made ahead,
    // a failure is for the first text to find, when open() tries again.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && m_wantStream)
        failLocked(NoOutput);
}

void PulseAudioOutput::createStreamLocked() {
    const pa_sample_spec format{PA_SAMPLE_S16NE, uint32_t(m_rate), 1};
    m_stream = pa_stream_new(m_context, "Speech", &format, nullptr);
    if (!m_stream) {
        failLocked(NoOutput);
        return;
    }
    ++m_streamsStarted;
    m_timingPending = false; // an update asked of the old stream never answers
    pa_stream_set_state_callback(m_stream, &PulseAudioOutput::streamState, this);
    pa_stream_set_write_callback(m_stream, &PulseAudioOutput::streamWritable, this);
    const uint32_t bytes = uint32_t(qint64(m_rate) * BufferMs / 1000) * sizeof(int16_t);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = bytes;
    // Playback starts with the first sample, and after running dry goes on with the next one,
    // so that the end of a text never waits for a buffer to fill.
    attr.prebuf = sizeof(int16_t);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    // No interpolation: it runs the clock on before the server has taken a sample. The output asks
    // for the server's timing itself while there is audio to hear, and never while idle.
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
        failLocked(NoOutput);
}

void PulseAudioOutput::open(int sampleRate) {
    if (m_open && sampleRate == m_rate && failure().isEmpty())
        return;
    close();
    startLoop();
    m_rate = sampleRate;
    m_open = true;
    m_idle = true;
    m_corked = true;
    resetCounts();
    Locked lock(m_loop);
    if (!m_loop) {
        m_failure = NoOutput;
        notify();
        return;
    }
    m_failure.clear();
    m_wantStream = true;
    m_ready = false;
    connectContextLocked();
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        createStreamLocked();
}

void PulseAudioOutput::resetCounts() {
    m_written = m_base = m_played = 0;
    m_tick.stop();
}

void PulseAudioOutput::dropStream() {
    m_tick.stop();
    m_grace.stop();
    Locked lock(m_loop);
    if (m_stream)
        disconnectStream(m_stream);
    m_stream = nullptr;
    // A connection that never got ready (a server that does not answer) is not waited for:
    // the next open() starts afresh.
    if (m_context && pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        disconnectContext(m_context);
        m_context = nullptr;
    }
    m_ready = false;
    m_wantStream = false;
    m_early.clear();
    m_uncorkWhenReady = false;
    m_failure.clear();
    m_open = false;
    m_idle = true;
    m_corked = true;
    m_written = m_base = m_played = 0;
}

void PulseAudioOutput::close() {
    dropStream();
}

QString PulseAudioOutput::failure() const {
    if (!m_open)
        return {};
    Locked lock(m_loop);
    return m_failure;
}

bool PulseAudioOutput::connected() const {
    Locked lock(m_loop);
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

bool PulseAudioOutput::streamReady() const {
    Locked lock(m_loop);
    return m_ready;
}

void PulseAudioOutput::discard() {
    if (!m_open)
        return;
    if (m_written == 0) {
        resetCounts();
        return;
    }
    // A new stream is the one way to drop at once what the server already holds, and its clock
    // starts from zero; it waits corked for the next audio.
    const int rate = m_rate;
    close();
    open(rate);
}

void PulseAudioOutput::standBy() {
    if (!m_open)
        return;
    m_idle = true;
    applyCork();
    m_base = m_written;
    m_played = 0;
    m_tick.stop();
    m_grace.start();
}

// An uncorked stream with nothing in it keeps the sound server asking for more; a corked one
// is quiet.
void PulseAudioOutput::applyCork() {
    const bool cork = m_suspended || m_idle;
    if (!m_open || cork == m_corked)
        return;
    if (cork)
        poll(); // the clock stops while corked
    m_drainSeen = false;
    Locked lock(m_loop);
    if (m_stream && m_ready)
        forget(pa_stream_cork(m_stream, cork ? 1 : 0, nullptr, nullptr));
    m_uncorkWhenReady = !cork; // for a stream still being made
    m_corked = cork;
    if (cork)
        m_tick.stop();
}

void PulseAudioOutput::setSuspended(bool suspended) {
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    applyCork();
    if (!m_corked && m_played < m_written - m_base)
        m_tick.start();
}

qint64 PulseAudioOutput::write(const int16_t *samples, qint64 count) {
    if (!m_open || count <= 0)
        return 0;
    if (m_idle) {
        m_idle = false;
        m_grace.stop();
    }
    qint64 taken = 0;
    {
        Locked lock(m_loop);
        if (!m_wantStream || !m_failure.isEmpty())
            return 0;
        taken = m_stream && m_ready ? writeLocked(samples, count) : keepEarlyLocked(samples, count);
        if (taken <= 0)
            return 0;
    }
    m_written += taken;
    applyCork();
    if (!m_corked && !m_tick.isActive())
        m_tick.start();
    return taken;
}

qint64 PulseAudioOutput::writeLocked(const int16_t *samples, qint64 count) {
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable == size_t(-1))
        return 0;
    const qint64 taken = std::min<qint64>(count, qint64(writable / sizeof(int16_t)));
    if (taken <= 0 || pa_stream_write(m_stream, samples, size_t(taken) * sizeof(int16_t), nullptr,
                                      0, PA_SEEK_RELATIVE) < 0)
        return 0;
    return taken;
}

// Held until the stream is ready: as much as its buffer takes at its start.
qint64 PulseAudioOutput::keepEarlyLocked(const int16_t *samples, qint64 count) {
    const qint64 room = qint64(m_rate) * BufferMs / 1000 - qint64(m_early.size());
    const qint64 taken = std::min(count, room);
    if (taken > 0)
        m_early.insert(m_early.end(), samples, samples + taken);
    return std::max<qint64>(taken, 0);
}

void PulseAudioOutput::poll() {
    if (!m_open || m_corked)
        return;
    Locked lock(m_loop);
    if (!m_stream || !m_ready)
        return;
    pa_usec_t usec = 0;
    if (pa_stream_get_time(m_stream, &usec) < 0)
        return; // no timing yet
    qint64 heard = qint64(usec * uint64_t(m_rate) / 1000000) - m_base;
    // Once the server has taken everything, the stream's clock stops short of the end by the
    // sink's own latency; the end is heard when that much time has passed.
    const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
    if (timing && !timing->read_index_corrupt && !timing->write_index_corrupt &&
        timing->read_index >= timing->write_index) {
        const auto now = std::chrono::steady_clock::now();
        if (!m_drainSeen) {
            m_drainSeen = true;
            m_drainedAt = now + std::chrono::microseconds(timing->sink_usec);
        }
        if (now >= m_drainedAt)
            heard = m_written - m_base;
    } else {
        m_drainSeen = false;
    }
    m_played = std::clamp(heard, m_played, m_written - m_base);
}

qint64 PulseAudioOutput::playedSamples() {
    poll();
    return m_played;
}

void PulseAudioOutput::tick() {
    {
        Locked lock(m_loop);
        // The answer comes back as a notification, and the events it makes heard with it.
        if (m_stream && m_ready && !m_timingPending) {
            pa_operation *update = pa_stream_update_timing_info(
                m_stream,
                [](pa_stream *, int, void *self) {
                    auto *output = static_cast<PulseAudioOutput *>(self);
                    output->m_timingPending = false;
                    output->notify();
                },
                this);
            m_timingPending = update != nullptr;
            forget(update);
        }
    }
    poll();
    progressed();
    // Everything written has been heard: nothing to watch until more comes. Room the server
    // frees later is reported by its request for more.
    if (m_played >= m_written - m_base)
        m_tick.stop();
}
