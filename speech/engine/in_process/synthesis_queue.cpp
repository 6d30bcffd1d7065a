#include "speech/engine/in_process/synthesis_queue.h"

#include <algorithm>

void SynthesisQueue::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(m_mutex);
    m_wakeUp = std::move(wakeUp);
}

void SynthesisQueue::speak(SynthesisText text) {
    {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(std::move(text));
    }
    m_synthesis.notify_all();
}

std::deque<SpeechItem> SynthesisQueue::take() {
    std::lock_guard lock(m_mutex);
    m_wakePending = false;
    return std::exchange(m_items, {});
}

bool SynthesisQueue::waitForItems(std::chrono::microseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_produced.wait_for(lock, timeout, [this] { return m_shutdown || !m_items.empty(); }) &&
           !m_items.empty();
}

void SynthesisQueue::released(qint64 samples) {
    {
        std::lock_guard lock(m_mutex);
        m_ahead = std::max<qint64>(0, m_ahead - samples);
    }
    m_synthesis.notify_all();
}

void SynthesisQueue::abort(int stream) {
    {
        std::lock_guard lock(m_mutex);
        if (stream > m_lastFinished)
            m_aborted.insert(stream);
    }
    m_synthesis.notify_all();
}

void SynthesisQueue::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
    }
    m_synthesis.notify_all();
}

bool SynthesisQueue::nextText(SynthesisText &text) {
    std::unique_lock lock(m_mutex);
    m_synthesis.wait(lock, [this] { return m_shutdown || !m_texts.empty(); });
    if (m_shutdown)
        return false;
    text = std::move(m_texts.front());
    m_texts.pop_front();
    return true;
}

void SynthesisQueue::push(std::vector<SpeechItem> &items) {
    if (items.empty())
        return;
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(m_mutex);
        for (SpeechItem &item : items) {
            m_ahead += item.sampleCount();
            m_items.push_back(std::move(item));
        }
        if (!m_wakePending) {
            m_wakePending = true;
            wakeUp = m_wakeUp;
        }
    }
    items.clear();
    m_produced.notify_all();
    if (wakeUp)
        wakeUp();
}

bool SynthesisQueue::waitForRoom(int stream, qint64 openSentenceSamples) {
    std::unique_lock lock(m_mutex);
    const qint64 allowed = std::min(
        m_limits.sentenceSamples, m_limits.aheadSamples + std::max<qint64>(0, openSentenceSamples));
    m_synthesis.wait(lock, [&] { return stoppedLocked(stream) || m_ahead <= allowed; });
    return !stoppedLocked(stream);
}

bool SynthesisQueue::stopped(int stream) const {
    std::lock_guard lock(m_mutex);
    return stoppedLocked(stream);
}

void SynthesisQueue::finished(int stream) {
    std::lock_guard lock(m_mutex);
    m_aborted.erase(stream);
    m_lastFinished = std::max(m_lastFinished, stream);
}

void SynthesisQueue::failed(int stream, const QString &message) {
    std::vector<SpeechItem> error(1);
    error[0].kind = SpeechItem::Kind::Error;
    error[0].stream = stream;
    error[0].message = message;
    push(error);
}
