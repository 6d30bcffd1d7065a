#include "speech/engine/null_audio_output.h"

#include "platform/exception.h"

#include <algorithm>

void NullAudioOutput::open(int sampleRate) {
    if (m_open && sampleRate == m_sampleRate)
        return;
    if (m_openFailure)
        throw Exception(*m_openFailure);
    m_sampleRate = sampleRate;
    m_open = true;
    ++m_openCount;
    m_ratesOpened.push_back(sampleRate);
    m_written = m_played = 0;
}

void NullAudioOutput::close() {
    m_open = false;
    m_written = m_played = 0;
}

void NullAudioOutput::discard() {
    m_written = m_played = 0;
}

qint64 NullAudioOutput::write(const int16_t *samples, qint64 count) {
    if (!m_open)
        return 0;
    const qint64 taken = std::clamp<qint64>(m_bufferSamples - (m_written - m_played), 0, count);
    if (taken > 0 && onWrite)
        onWrite(samples, taken);
    m_written += taken;
    return taken;
}

void NullAudioOutput::advance(qint64 count) {
    if (m_open && !m_suspended)
        m_played += std::clamp<qint64>(count, 0, m_written - m_played);
    progressed();
}
