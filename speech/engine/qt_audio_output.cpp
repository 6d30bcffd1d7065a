#include "speech/engine/qt_audio_output.h"

#include "platform/exception.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>

namespace {

constexpr int TickMs = 20;
constexpr int BufferMs = 200;
constexpr int GraceMs = 800; // a corked stream is kept this long after the last text

[[noreturn]] void throwNoOutput() {
    throw Exception(QStringLiteral(
        "No audio output can be opened. Check that a sound server (PulseAudio or PipeWire) is "
        "running and that an output device is connected and not muted"));
}

} // namespace

QtAudioOutput::QtAudioOutput() {
    m_timer.setInterval(TickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_grace.setSingleShot(true);
    m_grace.setInterval(GraceMs);
    connect(&m_grace, &QTimer::timeout, this, [this] { stopSink(); });
}

QtAudioOutput::~QtAudioOutput() {
    close();
}

void QtAudioOutput::open(int sampleRate) {
    // A kept stream that the sound server dropped (it restarted, say) is opened afresh.
    if (m_sink && m_sink->error() == QAudio::NoError && m_sink->state() != QAudio::StoppedState)
        return;
    stopSink();
    m_format.setSampleRate(sampleRate);
    m_format.setChannelCount(1);
    m_format.setSampleFormat(QAudioFormat::Int16);
    startSink();
}

void QtAudioOutput::startSink() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(m_format))
        throwNoOutput();
    auto sink = std::make_unique<QAudioSink>(device, m_format);
    sink->setBufferSize(m_format.bytesForDuration(BufferMs * 1000));
    QIODevice *io = sink->start();
    if (!io || sink->error() != QAudio::NoError) {
        sink->stop();
        throwNoOutput();
    }
    ++m_streamsStarted;
    m_sink = std::move(sink);
    m_device = io;
    m_written = m_played = m_base = 0;
    m_baseKnown = false;
    m_idle = true;
    m_corked = false;
    applyCork();     // nothing to play yet
    m_grace.start(); // nor perhaps at all, after a discard
}

void QtAudioOutput::stopSink() {
    m_timer.stop();
    m_grace.stop();
    if (m_sink)
        m_sink->stop();
    m_sink.reset();
    m_device = nullptr;
    m_written = m_played = m_base = 0;
    m_baseKnown = false;
    m_idle = true;
    m_corked = false;
}

// An uncorked stream with nothing in it keeps the sound server asking for more; a corked one
// is quiet.
void QtAudioOutput::applyCork() {
    const bool cork = m_suspended || m_idle;
    if (!m_sink || cork == m_corked)
        return;
    if (cork) {
        poll(); // the sink's clock is stale once corked
        m_sink->suspend();
        m_timer.stop();
    } else {
        m_sink->resume();
    }
    m_corked = cork;
}

void QtAudioOutput::close() {
    stopSink();
}

void QtAudioOutput::discard() {
    if (!m_sink)
        return;
    // Recreating the stream is the one way to drop what the sound server already holds; the
    // new one waits corked for the next audio.
    stopSink();
    startSink();
}

void QtAudioOutput::standBy() {
    if (!m_sink)
        return;
    m_idle = true;
    applyCork();
    m_written = m_played = 0;
    m_baseKnown = false;
    m_grace.start();
}

void QtAudioOutput::setSuspended(bool suspended) {
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    applyCork();
    if (!m_corked && m_played < m_written)
        m_timer.start();
}

qint64 QtAudioOutput::write(const int16_t *samples, qint64 count) {
    if (!m_sink || !m_device || count <= 0)
        return 0;
    if (m_idle) {
        m_idle = false;
        m_grace.stop();
        applyCork();
    }
    if (!m_baseKnown) {
        // The counts start from zero here; the sink's own count goes on across texts.
        m_base = m_format.framesForDuration(m_sink->processedUSecs());
        m_baseKnown = true;
    }
    const qint64 room = m_sink->bytesFree() / qint64(sizeof(int16_t));
    const qint64 wanted = std::min(room, count);
    if (wanted <= 0)
        return 0;
    const qint64 bytes =
        m_device->write(reinterpret_cast<const char *>(samples), wanted * qint64(sizeof(int16_t)));
    const qint64 taken = std::max<qint64>(bytes, 0) / qint64(sizeof(int16_t));
    m_written += taken;
    if (!m_corked && taken > 0 && !m_timer.isActive())
        m_timer.start();
    return taken;
}

void QtAudioOutput::poll() {
    if (!m_sink || m_corked || !m_baseKnown)
        return;
    qint64 heard = m_format.framesForDuration(m_sink->processedUSecs()) - m_base;
    // An idle sink has played everything it was given.
    if (m_sink->state() == QAudio::IdleState && m_sink->bytesFree() >= m_sink->bufferSize())
        heard = m_written;
    m_played = std::clamp(heard, m_played, m_written);
}

qint64 QtAudioOutput::playedSamples() {
    poll();
    return m_played;
}

void QtAudioOutput::tick() {
    poll();
    progressed();
    // Everything written has been heard: nothing to watch until more comes.
    if (m_played >= m_written)
        m_timer.stop();
}
