#include "speech/engine/in_process/speech_player.h"

#include "platform/exception.h"
#include "speech/engine/audio_output.h"
#include "speech/engine/in_process/synthesis_queue.h"

#include <algorithm>

using Kind = SpeechItem::Kind;

const QString SpeechPlayer::StalledMessage = QStringLiteral(
    "The sound output stopped playing. Check that the output device is connected and not "
    "suspended and that the sound server (PulseAudio or PipeWire) is running: the next text "
    "tries again");

SpeechPlayer::SpeechPlayer(SynthesisQueue &queue, AudioOutput &output, EventHandler onEvent,
                           ErrorHandler onError, PlaybackWatch watch)
    : m_queue(queue), m_output(output), m_onEvent(std::move(onEvent)),
      m_onError(std::move(onError)), m_watch(std::move(watch)) {}

bool SpeechPlayer::restWhenIdle() {
    if (!m_entries.empty())
        return false;
    m_output.standBy();
    m_outputLost = false;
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
        if (item.kind == Kind::Error) {
            m_errors.push_back(std::move(item.message));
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
        const SpeechItem &next = m_entries[m_feedIndex].item;
        // A text that was skipped has no audio to open the output for.
        if (next.kind == Kind::StartStream && !m_skipped.count(next.stream) &&
            !switchRate(next.sampleRate))
            return;
        Entry &entry = m_entries[m_feedIndex];
        // Speak opens the output. Once it has gone, audio is passed over: the text still ends.
        if (entry.item.kind != Kind::Audio || !m_output.isOpen()) {
            if (m_feedOffset == 0)
                entry.anchor = m_outputPosition;
            ++m_feedIndex;
            m_feedOffset = 0;
            continue;
        }
        if (m_outputLost) {
            // Opened again after it was lost: its count starts from zero, and what was fed
            // before is due at once.
            m_outputLost = false;
            m_outputPosition = 0;
            for (size_t i = 0; i < m_feedIndex; ++i)
                m_entries[i].anchor = 0;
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

bool SpeechPlayer::switchRate(int rate) {
    if (rate <= 0 || !m_output.isOpen() || m_output.sampleRate() == rate)
        return true;
    // The output plays one rate at a time: what is before this text is heard first (delivering
    // its last event feeds again), then the output opens afresh at the text's rate.
    if (m_feedIndex > 0)
        return false;
    try {
        m_output.open(rate);
    } catch (const Exception &error) {
        loseOutput(error.message());
        return true;
    }
    m_outputLost = false;
    m_outputPosition = 0;
    m_feedOffset = 0;
    return true;
}

void SpeechPlayer::pop() {
    m_entries.pop_front();
    if (m_feedIndex > 0)
        --m_feedIndex;
    else
        m_feedOffset = 0;
}

void SpeechPlayer::play() {
    for (;;) {
        // A failure found before the text's first items arrive is the text's: it is left with
        // the output until they do, or the next Speak opens the output afresh.
        if (m_output.isOpen() && !m_entries.empty()) {
            const QString failure = m_output.failure();
            if (!failure.isEmpty())
                loseOutput(failure);
        }
        feed();
        deliverErrors();
        deliverHeard();
        if (!stalled())
            break;
        loseOutput(StalledMessage);
    }
    deliverErrors();
    if (m_watching)
        schedule(m_watch.look);
}

void SpeechPlayer::deliverHeard() {
    while (!m_paused && !m_entries.empty() && m_feedIndex > 0) {
        Entry &front = m_entries.front();
        const qint64 played = m_output.isOpen() ? m_output.playedSamples() : m_outputPosition;
        if (front.item.kind == Kind::Audio) {
            const bool wasWritten = m_output.isOpen();
            if (wasWritten && front.anchor + front.item.sampleCount() > played)
                return;
            m_queue.released(front.item.sampleCount());
            pop();
            continue;
        }
        // An event is heard once the sample at its position plays; EndStream, and an event
        // with no audio after it yet, once everything before it has played.
        const bool drained = played == m_outputPosition;
        if (front.anchor > played ||
            (front.anchor == played && front.item.kind != Kind::EndStream && !drained))
            return;
        if (front.item.kind == Kind::Sentence && front.item.length < 0)
            return; // its end is still being synthesised
        const SpeechItem event = std::move(front.item);
        pop();
        if (event.kind == Kind::EndStream)
            m_skipped.erase(event.stream);
        // Without an output nothing was heard: the texts only start and end.
        if (!m_output.isOpen() && (event.kind == Kind::Word || event.kind == Kind::Sentence))
            continue;
        m_onEvent(event); // may pause, skip, speak or run the event loop
        deliverErrors();
        feed();
    }
}

void SpeechPlayer::deliverErrors() {
    while (!m_errors.empty()) {
        const QString message = std::move(m_errors.front());
        m_errors.pop_front();
        if (m_onError)
            m_onError(message); // may run the event loop, and so play() again
    }
}

bool SpeechPlayer::owesAudio() {
    // After feed(), an entry left unfed is audio the output had no room for.
    return m_feedIndex < m_entries.size() || m_output.playedSamples() < m_outputPosition;
}

bool SpeechPlayer::stalled() {
    if (m_paused || !m_output.isOpen() || !owesAudio()) {
        if (m_watching)
            schedule(std::nullopt);
        m_watching = false;
        return false;
    }
    const qint64 played = m_output.playedSamples();
    const PlaybackWatch::Clock::time_point at = now();
    if (!m_watching || played != m_watchPlayed) {
        m_watching = true;
        m_watchPlayed = played;
        m_progressAt = at;
        return false;
    }
    return at - m_progressAt >= m_watch.bound;
}

void SpeechPlayer::loseOutput(const QString &message) {
    m_output.close();
    m_outputLost = true;
    // What the lost output held is never heard; the events around it still come.
    size_t kept = 0;
    size_t keptBeforeFeed = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const bool fed = i < m_feedIndex || (i == m_feedIndex && m_feedOffset > 0);
        if (fed && m_entries[i].item.kind == Kind::Audio) {
            m_queue.released(m_entries[i].item.sampleCount());
            continue;
        }
        keptBeforeFeed += i < m_feedIndex ? 1 : 0;
        if (kept != i)
            m_entries[kept] = std::move(m_entries[i]);
        ++kept;
    }
    m_entries.resize(kept);
    m_feedIndex = keptBeforeFeed;
    m_feedOffset = 0;
    if (m_watching)
        schedule(std::nullopt);
    m_watching = false;
    // Lost while idle, it is for the next Speak to find out.
    if (!m_entries.empty())
        m_errors.push_back(message);
}

void SpeechPlayer::schedule(std::optional<std::chrono::milliseconds> delay) {
    if (m_watch.schedule)
        m_watch.schedule(delay);
}

PlaybackWatch::Clock::time_point SpeechPlayer::now() const {
    return m_watch.now ? m_watch.now() : PlaybackWatch::Clock::now();
}

void SpeechPlayer::pause() {
    m_paused = true;
    m_output.setSuspended(true);
    if (m_watching)
        schedule(std::nullopt);
    m_watching = false; // the clock of progress starts again on resume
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
