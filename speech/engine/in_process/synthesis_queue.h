#pragma once

#include "speech/engine/in_process/speech_item.h"
#include "speech/engine/speech_api.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// A voice of the in-process engine: espeak-ng's by identifier, or flite's by name.
struct SynthesisVoice {
    std::string espeak;
    std::string flite; // when not empty, flite speaks
    bool operator==(const SynthesisVoice &) const = default;
};

// A text to synthesise, with the voice that was chosen when it was spoken.
struct SynthesisText {
    int stream = 0;
    QString text;           // the part spoken
    std::string fliteVoice; // empty: espeak-ng's current voice
    int fliteRate = 0;      // -10..10; espeak-ng takes its rate as it goes
    // With pieces, each stretch is spoken in its own voice, asked for as synthesis comes to it;
    // their positions count piecesOffset units before the spoken part's.
    std::shared_ptr<VoicePieceSource> pieces;
    int piecesOffset = 0;
    // The engine's voice for a piece's voice; runs on the synthesis thread.
    std::function<SynthesisVoice(const SpeechToken &)> voiceOf;
};

// The one meeting point of the GUI thread and the synthesis thread: texts go one way, audio and
// events come back. Synthesis may run only a bounded amount of audio ahead of playback, so a
// long text costs no more memory than a short one.
class SynthesisQueue : public SpeechItemSink {
public:
    struct Limits {
        qint64 aheadSamples;    // usual lead of synthesis over playback
        qint64 sentenceSamples; // lead allowed while a sentence's end is not known yet
    };
    explicit SynthesisQueue(Limits limits) : m_limits(limits) {}

    // GUI side.
    // Called from the synthesis thread when items are waiting and no earlier call is pending.
    void setWakeUp(std::function<void()> wakeUp);
    void speak(SynthesisText text);
    std::deque<SpeechItem> take();
    // Waits up to timeout for items to take; true when there are some.
    bool waitForItems(std::chrono::microseconds timeout);
    void released(qint64 samples); // audio played or dropped
    void abort(int stream);
    void shutdown();

    // Synthesis side.
    // Blocks until there is a text; false once shut down.
    bool nextText(SynthesisText &text);
    void push(std::vector<SpeechItem> &items) override; // empties items
    // Blocks while synthesis is too far ahead; false when the stream was aborted or the queue
    // shut down. openSentenceSamples: audio so far of a sentence whose end is not known yet.
    bool waitForRoom(int stream, qint64 openSentenceSamples) override;
    bool stopped(int stream) const override;
    void failed(int stream, const QString &message) override; // an Error item for the player
    void finished(int stream); // the stream's EndStream has been pushed

private:
    bool stoppedLocked(int stream) const { return m_shutdown || m_aborted.count(stream) != 0; }

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_synthesis;
    std::condition_variable m_produced;
    std::function<void()> m_wakeUp;
    std::deque<SynthesisText> m_texts;
    std::deque<SpeechItem> m_items;
    std::set<int> m_aborted;
    qint64 m_ahead = 0;
    int m_lastFinished = 0; // streams are synthesised in increasing order
    bool m_wakePending = false;
    bool m_shutdown = false;
};
