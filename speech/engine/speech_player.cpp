#include "speech/engine/speech_player.h"

#include "platform/error_box.h"
#include "speech/engine/audio_output.h"
#include "speech/engine/synthesis_queue.h"

#include <algorithm>

using Kind = SpeechItem::Kind;

SpeechPlayer::SpeechPlayer(SynthesisQueue &queue, AudioOutput &output, int sampleRate,
                           EventHandler onEvent)
    : m_queue(queue), m_output(output), m_sampleRate(sampleRate), m_onEvent(std::move(onEvent)) {}

bool SpeechPlayer::restWhenIdle() {
    if (!m_entries.empty())
        return false;
    m_output.standBy();
    m_outputPosition = 0;
    m_feedIndex = 0;
    m_feedOffset = 0;
    return true;
}

void SpeechPlayer::receive() {
    takeQueued();
    play();
}

void SpeechPlayer::prime() {
    takeQueued();
    feed();
}

void SpeechPlayer::takeQueued() {
    for (SpeechItem &item : m_queue.take()) {
        if (item.kind == Kind::SentenceEnd) {
            patchSentence(item);
            continue;
        }
        const bool frame = item.kind == Kind::StartStream || item.kind == Kind::EndStream;
        if (!frame && m_skipped.count(item.stream)) {
            m_queue.released(item.sampleCount());
            continue;
        }
        m_entries.push_back(Entry{std::move(item), 0});
    }
}

void SpeechPlayer::patchSentence(const SpeechItem &end) {
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        SpeechItem &item = it->item;
        if (item.stream == end.stream && item.kind == Kind::Sentence && item.length < 0) {
            item.length = end.length;
            return;
        }
    }
}

qint64 SpeechPlayer::writeAudio(const SpeechItem &audio, qint64 offset) {
    const int16_t *samples = audio.samples.data() + offset;
    const qint64 count = audio.sampleCount() - offset;
    if (m_volume >= 100)
        return m_output.write(samples, count);
    m_scaled.resize(size_t(count));
    for (qint64 i = 0; i < count; ++i)
        m_scaled[size_t(i)] = int16_t(samples[i] * m_volume / 100);
    return m_output.write(m_scaled.data(), count);
}

void SpeechPlayer::feed() {
    while (m_feedIndex < m_entries.size()) {
        Entry &entry = m_entries[m_feedIndex];
        if (entry.item.kind != Kind::Audio) {
            entry.anchor = m_outputPosition;
            ++m_feedIndex;
            continue;
        }
        if (!m_output.isOpen()) {
            // Opened by Speak; should it have gone, the text is not left hanging.
            if (!Guarded([&] { m_output.open(m_sampleRate); })) {
                entry.anchor = m_outputPosition;
                ++m_feedIndex;
                continue;
            }
        }
        if (m_feedOffset == 0)
            entry.anchor = m_outputPosition;
        const qint64 written = writeAudio(entry.item, m_feedOffset);
        m_outputPosition += written;
        m_feedOffset += written;
        if (m_feedOffset < entry.item.sampleCount())
            return;
        ++m_feedIndex;
        m_feedOffset = 0;
    }
}

void SpeechPlayer::pop() {
    m_entries.pop_front();
    if (m_feedIndex > 0)
        --m_feedIndex;
    else
        m_feedOffset = 0;
}

void SpeechPlayer::play() {
    feed();
    while (!m_paused && !m_entries.empty() && m_feedIndex > 0) {
        Entry &front = m_entries.front();
        const qint64 played = m_output.isOpen() ? m_output.playedSamples() : m_outputPosition;
        if (front.item.kind == Kind::Audio) {
            const bool wasWritten = m_output.isOpen();
            if (wasWritten && front.anchor + front.item.sampleCount() > played)
                break;
            m_queue.released(front.item.sampleCount());
            pop();
            continue;
        }
        // An event is heard once the sample at its position plays; EndStream, and an event
        // with no audio after it yet, once everything before it has played.
        const bool drained = played == m_outputPosition;
        if (front.anchor > played ||
            (front.anchor == played && front.item.kind != Kind::EndStream && !drained))
            break;
        if (front.item.kind == Kind::Sentence && front.item.length < 0)
            break; // its end is still being synthesised
        const SpeechItem event = std::move(front.item);
        pop();
        if (event.kind == Kind::EndStream)
            m_skipped.erase(event.stream);
        m_onEvent(event); // may pause, skip, speak or run the event loop
        feed();
    }
}

void SpeechPlayer::pause() {
    m_paused = true;
    m_output.setSuspended(true);
}

void SpeechPlayer::resume() {
    m_paused = false;
    m_output.setSuspended(false);
}

int SpeechPlayer::skip(int stream) {
    m_skipped.insert(stream);
    m_queue.abort(stream);
    int sentences = 0;
    bool cutShort = false;
    bool droppedWritten = false;
    size_t kept = 0;
    size_t keptBeforeFeed = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        const Kind kind = entry.item.kind;
        const bool drop = entry.item.stream == stream &&
                          (kind == Kind::Audio || kind == Kind::Word || kind == Kind::Sentence);
        if (drop) {
            if (kind == Kind::Sentence)
                ++sentences;
            if (kind == Kind::Audio) {
                cutShort = cutShort || sentences == 0;
                droppedWritten =
                    droppedWritten || i < m_feedIndex || (i == m_feedIndex && m_feedOffset > 0);
                m_queue.released(entry.item.sampleCount());
            }
            continue;
        }
        if (i < m_feedIndex)
            ++keptBeforeFeed;
        if (kept != i)
            m_entries[kept] = std::move(entry);
        ++kept;
    }
    m_entries.resize(kept);
    if (droppedWritten) {
        // What the output holds may include later texts; they are written again.
        m_output.discard();
        m_outputPosition = 0;
        m_feedIndex = 0;
        m_feedOffset = 0;
    } else {
        m_feedIndex = keptBeforeFeed;
    }
    return sentences + (cutShort ? 1 : 0);
}
