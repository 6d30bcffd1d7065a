#pragma once

#include "speech/engine/in_process/speech_item.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct cst_utterance_struct;
struct cst_relation_struct;
struct cst_tokenstream_struct;
struct cst_audio_streaming_info_struct;
struct cst_wave_struct;

// Speaks a text with a flite voice on the calling thread, handing StartStream, audio (16-bit
// mono at the voice's own rate), Word, Sentence/SentenceEnd and EndStream items to the sink in
// the order they are heard, as EspeakSynthesizer does.
//
// flite would make the whole text one utterance and give no sample before all of it is
// analysed, so the text is read token by token here and cut into utterances at sentence ends,
// at most MaxWords tokens each; the first utterance is cut shorter (FirstWords, at a comma when
// there is one) so that the first sample comes fast. A clustergen voice works out every frame of
// an utterance (the next token's and both pauses' too) before its first sample, and then filters
// the opening pause, so its first utterance is a single word (ClustergenFirstWords). Cuts fall
// between tokens only.
//
// flite ends every utterance as if the text ended there, with a pause of its own, and opens the
// next one with another. So that the text keeps the pauses flite gives it read whole (and none
// where a cut falls inside a phrase), each utterance but the last is synthesised with the next
// token after it, and its sound ends where that token's first sound begins; the pause that opens
// every utterance is dropped (at the start of a text it only delays the first word).
class FliteSynthesizer {
public:
    explicit FliteSynthesizer(SpeechItemSink &sink) : m_sink(sink) {}

    static constexpr int MaxWords = 40;
    static constexpr int FirstWords = 8;
    static constexpr int ClustergenFirstWords = 1;
    // The opening pause (200 ms or more) is dropped but for its last OpeningLeadMs, and only as
    // long as it stays below QuietLevel (about -30 dB; the noise in flite's pauses stays under).
    static constexpr int QuietLevel = 1000;
    static constexpr int OpeningLeadMs = 5;

    // rate -10..10: the voice's own speed times 2^(rate/10), as espeak-ng's rate.
    void speak(int stream, const QString &text, const std::string &voice, int rate);

    static int sampleRate(const std::string &voice);
    static double durationStretch(int rate);

    // Runs on each utterance just before it is synthesised (flite's features set); lets a test
    // reach flite's own failure paths.
    std::function<void(cst_utterance_struct *)> prepareUtterance;

private:
    struct Token {
        int wordStart = 0; // byte offsets into m_utf8
        int wordEnd = 0;
        int end = 0; // after its closing punctuation
    };
    struct Timed {
        qint64 sample;
        SpeechItem item;
    };

    void appendToken(cst_relation_struct *tokens, const cst_tokenstream_struct *ts,
                     const char *name, int index, int at = 0);
    bool speakUtterance(cst_utterance_struct *utterance, bool endsSentence);
    static int onAudio(const cst_wave_struct *wave, int start, int size, int last,
                       cst_audio_streaming_info_struct *info);
    int audio(const cst_wave_struct *wave, int start, int size, int last,
              const cst_utterance_struct *utterance);
    bool timeWords(const cst_utterance_struct *utterance);
    qint64 openingPause(const cst_utterance_struct *utterance) const;
    std::optional<qint64> nextTokenStart(const cst_utterance_struct *utterance) const;
    int dropOpeningQuiet(const int16_t *samples, int size);
    void emitUpTo(qint64 limit, qint64 position); // pending items before limit, at position
    void openSentence(qint64 sample, const Token &first);
    void closeSentence(qint64 sample);
    bool flush(bool force);
    SpeechItem item(SpeechItem::Kind kind, qint64 at) const;
    qsizetype utf16(int byte) const;

    SpeechItemSink &m_sink;

    // The text being spoken.
    int m_stream = 0;
    QByteArray m_utf8;
    std::vector<qsizetype> m_utf16; // UTF-16 index of each byte offset of m_utf8
    std::string m_voice;
    double m_stretch = 1;
    qint64 m_samples = 0;         // audio of this stream so far
    qint64 m_utteranceStart = 0;  // where the current utterance's audio begins
    qint64 m_pushedSamples = 0;   // audio handed over so far
    bool m_sounded = false;       // the text's audio has reached QuietLevel
    std::vector<Token> m_tokens;  // of the current utterance, in order
    std::vector<Timed> m_pending; // word and sentence items of the utterance, by sample
    size_t m_nextPending = 0;
    bool m_timed = false; // m_pending holds the current utterance's words
    bool m_stop = false;
    qint64 m_lastEvent = 0;             // events never go back in time
    qint64 m_openingQuiet = 0;          // samples of the utterance's opening pause still droppable
    std::optional<qint64> m_soundEnd;   // where the next token's sound begins in the utterance
    qint64 m_received = 0;              // samples flite gave for the utterance
    std::optional<int> m_sentenceStart; // byte offset of the open sentence
    int m_sentenceEnd = 0;
    qint64 m_sentenceSample = 0;
    bool m_sentenceEmitted = false;
    std::vector<SpeechItem> m_out;
    static constexpr qint64 BatchSamples = 4096;
};
