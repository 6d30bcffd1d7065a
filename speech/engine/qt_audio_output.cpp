#include "speech/engine/qt_audio_output.h"

#include "platform/exception.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>

namespace {

constexpr int TickMs = 20;
constexpr int BufferMs = 200;

[[noreturn]] void throwNoOutput() {
    throw Exception(QStringLiteral(
        "No audio output can be opened. Check that a sound server (PulseAudio or PipeWire) is "
        "running and that an output device is connected and not muted"));
}

} // namespace

QtAudioOutput::QtAudioOutput() {
    m_timer.setInterval(TickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

QtAudioOutput::~QtAudioOutput() {
    close();
}

void QtAudioOutput::open(int sampleRate) {
    if (m_sink)
        return;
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
    if (m_suspended)
        sink->suspend();
    m_sink = std::move(sink);
    m_device = io;
    m_written = m_played = 0;
    if (!m_suspended)
        m_timer.start();
}

void QtAudioOutput::stopSink() {
    m_timer.stop();
    if (m_sink)
        m_sink->stop();
    m_sink.reset();
    m_device = nullptr;
    m_written = m_played = 0;
}

void QtAudioOutput::close() {
    stopSink();
}

void QtAudioOutput::discard() {
    if (!m_sink)
        return;
    // Recreating the stream is the one way to drop what the sound server already holds.
    stopSink();
    startSink();
}

void QtAudioOutput::setSuspended(bool suspended) {
    if (suspended == m_suspended)
        return;
    if (m_sink && suspended) {
        poll(); // the sink's clock is stale once corked
        m_sink->suspend();
        m_timer.stop();
    }
    m_suspended = suspended;
    if (m_sink && !suspended) {
        m_sink->resume();
        m_timer.start();
    }
}

qint64 QtAudioOutput::write(const int16_t *samples, qint64 count) {
    if (!m_sink || !m_device)
        return 0;
    const qint64 room = m_sink->bytesFree() / qint64(sizeof(int16_t));
    const qint64 wanted = std::min(room, count);
    if (wanted <= 0)
        return 0;
    const qint64 bytes =
        m_device->write(reinterpret_cast<const char *>(samples), wanted * qint64(sizeof(int16_t)));
    const qint64 taken = std::max<qint64>(bytes, 0) / qint64(sizeof(int16_t));
    m_written += taken;
    if (!m_suspended && !m_timer.isActive())
        m_timer.start();
    return taken;
}

void QtAudioOutput::poll() {
    if (!m_sink || m_suspended)
        return;
    qint64 heard = m_format.framesForDuration(m_sink->processedUSecs());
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
}
