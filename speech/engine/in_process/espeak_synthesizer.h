#pragma once

#include "speech/engine/in_process/speech_item.h"
#include "speech/engine/in_process/synthesis_queue.h"
#include "speech/engine/text_positions.h"

#include <QString>
#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SynthesisQueue;

// Synthesises texts with espeak-ng in synchronous mode, chunk by chunk, on the engine's
// synthesis thread, handing audio and events back through the queue. It never touches anything
// of the GUI.
class EspeakSynthesizer {
public:
    // sampleRate: espeak-ng's, as its initialisation gave it.
    EspeakSynthesizer(SynthesisQueue &queue, int sampleRate);

    // The caller holds the lock that guards espeak-ng for each of these.
    // Speaks a text in the voice chosen last.
    void speak(int stream, const QString &text);
    // Speaks [start, end) of text, in the voice selected now, as a stream of its own that sink
    // gets (from sample 0, positions in the whole text).
    void speakPiece(SpeechItemSink &sink, int stream, const QString &text, qsizetype start,
                    qsizetype end);
    // Selects a voice unless it is selected already; false, and an error handed on with the next
    // items, when espeak-ng refuses it.
    bool useVoice(const std::string &identifier);
    // Selects the voice chosen while espeak-ng was busy, if any.
    void applyPendingVoice();
    // The voice espeak-ng has selected now.
    const std::string &voice() const { return m_voice; }
    void selected(std::string identifier) { m_voice = std::move(identifier); }

    void setRate(int wordsPerMinute) { m_rate = wordsPerMinute; }
    // Used from the next text on (when the voice cannot be set at once); nullopt forgets it.
    void setPendingVoice(std::optional<std::string> identifier);

    // Longest piece of text handed to espeak-ng at once, in UTF-16 units.
    static constexpr qsizetype ChunkLength = 8192;

private:
    bool selectVoice(const std::string &identifier);
    void speakChunk(const QString &text, qsizetype start, qsizetype end, bool last);
    int onSynthesis(short *wav, int count, espeak_EVENT *events);
    void handleEvent(const espeak_EVENT &event, qint64 at);
    void applyRate();
    void closeSentence(qint64 at);
    void report(const QString &message); // handed on with the text's next items
    SpeechItem item(SpeechItem::Kind kind, qint64 at) const;

    static int callback(short *wav, int count, espeak_EVENT *events);

    SynthesisQueue &m_queue;
    SpeechItemSink *m_sink; // where the text being spoken goes
    const int m_sampleRate;
    std::atomic<int> m_rate{175};
    int m_appliedRate = 0;
    std::mutex m_voiceMutex;
    std::optional<std::string> m_pendingVoice;
    std::string m_voice; // selected in espeak-ng; under the espeak-ng lock

    // The text being spoken; touched by the synthesis thread only.
    int m_stream = 0;
    const QString *m_text = nullptr;
    std::optional<ChunkPositions> m_positions;
    qint64 m_streamSamples = 0; // audio of this stream so far
    qint64 m_chunkSamples = 0;  // where the current chunk's audio began
    qint64 m_pushedSamples = 0; // audio of this stream handed over so far
    static constexpr qint64 BatchSamples = 8192;
    std::optional<TextSpan> m_lastWord;
    std::optional<TextSpan> m_openSentence; // end grows while its clauses come
    qint64 m_openSentenceSample = 0;
    std::vector<SpeechItem> m_out;
};
