#pragma once

#include "speech/engine/in_process/flite_synthesizer.h"
#include "speech/engine/in_process/speech_item.h"
#include "speech/engine/in_process/synthesis_queue.h"

#include <deque>
#include <memory>
#include <vector>

class EspeakSynthesizer;

// One stream made of pieces synthesised one after another, each as a stream of its own (from
// sample 0, at its voice's sample rate): each piece's items are moved on to where it begins in
// the stream, its audio is resampled to the stream's rate where that differs, and each event is
// put at the place of its audio in the resampled sound. The stream has one StartStream, at its
// rate, and one EndStream.
class PieceStream : public SpeechItemSink {
public:
    PieceStream(SpeechItemSink &out, int sampleRate);
    ~PieceStream() override;

    void begin(int stream);
    // The items that follow count samples at sampleRate, and positions positionOffset units
    // before the stream's.
    void beginPiece(int sampleRate, qsizetype positionOffset);
    void endPiece(); // the piece's last audio and events
    void end();      // the stream's EndStream

    void push(std::vector<SpeechItem> &items) override;
    bool waitForRoom(int stream, qint64 openSentenceSamples) override;
    bool stopped(int stream) const override;
    void failed(int stream, const QString &message) override;

private:
    struct Resampler;
    void audio(const SpeechItem &item);
    void resampled(const std::vector<int16_t> &samples); // the piece's output, in order
    void place(SpeechItem item);
    void releaseHeard(); // the events whose audio has been handed on
    void emitAudio(const int16_t *samples, qint64 count);

    SpeechItemSink &m_out;
    const int m_rate;
    int m_stream = 0;
    bool m_started = false;
    qint64 m_base = 0;      // samples of the stream before the current piece
    qint64 m_pieceOut = 0;  // samples of the current piece handed on, at the stream's rate
    qsizetype m_offset = 0; // the current piece's positions
    double m_ratio = 1;     // the stream's rate over the piece's
    std::unique_ptr<Resampler> m_resampler; // while the piece's rate is another
    std::deque<SpeechItem> m_waiting;       // events placed after audio not yet resampled
    std::vector<SpeechItem> m_items;        // to hand on
};

// Speaks a text in pieces, each in its own voice, espeak-ng's or flite's, as one stream at
// espeak-ng's rate. Consecutive pieces in one voice are spoken as one stretch, cut where a text
// of that voice alone would be cut into chunks, so that the pieces' voices are asked for only a
// chunk ahead of synthesis (FirstLook ahead before the first sound).
class PieceSynthesis {
public:
    PieceSynthesis(SynthesisQueue &queue, EspeakSynthesizer &espeak, int sampleRate);

    // The caller holds the lock that guards espeak-ng.
    void speak(const SynthesisText &text);

    static constexpr qsizetype FirstLook = 2048;

private:
    struct Stretch {
        qsizetype end;
        SynthesisVoice voice;
    };
    Stretch stretchAt(const SynthesisText &text, qsizetype at) const;
    void speakStretch(const SynthesisText &text, qsizetype start, qsizetype end,
                      const SynthesisVoice &voice, const std::string &own);

    SynthesisQueue &m_queue;
    EspeakSynthesizer &m_espeak;
    const int m_rate;
    PieceStream m_stream;
    FliteSynthesizer m_flite{m_stream};
};
