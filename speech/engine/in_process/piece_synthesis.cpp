#include "speech/engine/in_process/piece_synthesis.h"

#include "speech/engine/engine_log.h"
#include "speech/engine/in_process/espeak_synthesizer.h"
#include "speech/engine/text_positions.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

using Kind = SpeechItem::Kind;

// libsamplerate's streaming converter, one piece long.
struct PieceStream::Resampler {
    explicit Resampler(double ratio) : ratio(ratio) {
        int error = 0;
        state = src_new(SRC_SINC_FASTEST, 1, &error);
    }
    ~Resampler() {
        if (state)
            src_delete(state);
    }
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // The sound of samples at the new rate, as far as it is known; last: everything left.
    std::vector<int16_t> process(const int16_t *samples, qint64 count, bool last) {
        std::vector<int16_t> result;
        if (!state)
            return result;
        in.resize(size_t(count));
        if (count > 0)
            src_short_to_float_array(samples, in.data(), int(count));
        out.resize(size_t(double(count) * ratio) + 256);
        SRC_DATA data{};
        data.data_in = in.data();
        data.input_frames = long(count);
        data.src_ratio = ratio;
        data.end_of_input = last ? 1 : 0;
        for (;;) {
            data.data_out = out.data();
            data.output_frames = long(out.size());
            if (src_process(state, &data) != 0)
                break;
            const size_t made = size_t(data.output_frames_gen);
            result.resize(result.size() + made);
            src_float_to_short_array(out.data(), result.data() + result.size() - made, int(made));
            data.data_in += data.input_frames_used;
            data.input_frames -= data.input_frames_used;
            if (data.input_frames == 0 && (!last || made == 0))
                break;
        }
        return result;
    }

    const double ratio;
    SRC_STATE *state = nullptr;
    std::vector<float> in;
    std::vector<float> out;
};

PieceStream::PieceStream(SpeechItemSink &out, int sampleRate) : m_out(out), m_rate(sampleRate) {}

PieceStream::~PieceStream() = default;

void PieceStream::begin(int stream) {
    m_stream = stream;
    m_started = false;
    m_base = m_pieceOut = 0;
    m_waiting.clear();
    m_resampler.reset();
}

void PieceStream::beginPiece(int sampleRate, qsizetype positionOffset) {
    m_offset = positionOffset;
    m_pieceOut = 0;
    m_ratio = sampleRate > 0 ? double(m_rate) / sampleRate : 1;
    m_resampler.reset();
    if (sampleRate > 0 && sampleRate != m_rate) {
        m_resampler = std::make_unique<Resampler>(m_ratio);
        if (!m_resampler->state)
            failed(m_stream, QStringLiteral("A part of the text could not be brought to the sound "
                                            "output's rate and is left silent"));
    }
}

void PieceStream::endPiece() {
    if (m_resampler) {
        resampled(m_resampler->process(nullptr, 0, true));
        for (SpeechItem &late : m_waiting) {
            late.streamSample = m_base + std::min(late.streamSample, m_pieceOut);
            m_items.push_back(std::move(late));
        }
        m_waiting.clear();
        m_resampler.reset();
    }
    m_base += m_pieceOut;
    m_pieceOut = 0;
    m_out.push(m_items);
}

void PieceStream::end() {
    if (!m_started) {
        SpeechItem start;
        start.kind = Kind::StartStream;
        start.stream = m_stream;
        start.sampleRate = m_rate;
        m_items.push_back(std::move(start));
        m_started = true;
    }
    SpeechItem last;
    last.kind = Kind::EndStream;
    last.stream = m_stream;
    last.streamSample = m_base;
    m_items.push_back(std::move(last));
    m_out.push(m_items);
}

void PieceStream::push(std::vector<SpeechItem> &items) {
    for (SpeechItem &item : items) {
        switch (item.kind) {
        case Kind::StartStream:
            if (!m_started) {
                m_started = true;
                item.sampleRate = m_rate;
                item.streamSample = 0;
                m_items.push_back(std::move(item));
            }
            break;
        case Kind::EndStream:
            break; // the piece's own: the stream goes on
        case Kind::Audio:
            audio(item);
            break;
        default:
            place(std::move(item));
            break;
        }
    }
    items.clear();
    m_out.push(m_items);
}

void PieceStream::audio(const SpeechItem &item) {
    if (!m_resampler) {
        emitAudio(item.samples.data(), item.sampleCount());
        return;
    }
    resampled(m_resampler->process(item.samples.data(), item.sampleCount(), false));
}

// The player times an event by the audio before it, so each waits for its own place in the
// resampled sound, which the converter hands out a little later than it takes the samples.
void PieceStream::resampled(const std::vector<int16_t> &samples) {
    const qint64 count = qint64(samples.size());
    qint64 done = 0;
    for (;;) {
        releaseHeard();
        if (done >= count)
            return;
        qint64 upTo = count;
        if (!m_waiting.empty())
            upTo = std::min(count, done + m_waiting.front().streamSample - m_pieceOut);
        emitAudio(samples.data() + done, upTo - done);
        done = upTo;
    }
}

void PieceStream::place(SpeechItem item) {
    if (item.kind == Kind::Word || item.kind == Kind::Sentence || item.kind == Kind::SentenceEnd)
        item.position += int(m_offset);
    if (!m_resampler || !m_resampler->state) {
        item.streamSample = m_base + qint64(std::llround(double(item.streamSample) * m_ratio));
        m_items.push_back(std::move(item));
        return;
    }
    item.streamSample = qint64(std::llround(double(item.streamSample) * m_ratio));
    // The player holds everything behind an open sentence until its end is known, and an error
    // has no place in the sound: neither waits for the converter.
    if (item.kind == Kind::SentenceEnd) {
        for (auto open = m_waiting.rbegin(); open != m_waiting.rend(); ++open)
            if (open->kind == Kind::Sentence && open->length < 0) {
                open->length = item.length;
                return;
            }
    }
    if (item.kind == Kind::SentenceEnd || item.kind == Kind::Error) {
        item.streamSample = m_base + std::min(item.streamSample, m_pieceOut);
        m_items.push_back(std::move(item));
        return;
    }
    m_waiting.push_back(std::move(item));
    releaseHeard();
}

void PieceStream::releaseHeard() {
    while (!m_waiting.empty() && m_waiting.front().streamSample <= m_pieceOut) {
        SpeechItem heard = std::move(m_waiting.front());
        m_waiting.pop_front();
        heard.streamSample += m_base;
        m_items.push_back(std::move(heard));
    }
}

void PieceStream::emitAudio(const int16_t *samples, qint64 count) {
    if (count <= 0 || (m_resampler && !m_resampler->state))
        return;
    SpeechItem audio;
    audio.kind = Kind::Audio;
    audio.stream = m_stream;
    audio.streamSample = m_base + m_pieceOut;
    audio.samples.assign(samples, samples + count);
    m_pieceOut += count;
    m_items.push_back(std::move(audio));
}

bool PieceStream::waitForRoom(int stream, qint64 openSentenceSamples) {
    return m_out.waitForRoom(stream, qint64(double(openSentenceSamples) * m_ratio));
}

bool PieceStream::stopped(int stream) const {
    return m_out.stopped(stream);
}

void PieceStream::failed(int stream, const QString &message) {
    m_out.failed(stream, message);
}

PieceSynthesis::PieceSynthesis(SynthesisQueue &queue, EspeakSynthesizer &espeak, int sampleRate)
    : m_queue(queue), m_espeak(espeak), m_rate(sampleRate), m_stream(queue, sampleRate) {}

PieceSynthesis::Stretch PieceSynthesis::stretchAt(const SynthesisText &text, qsizetype at) const {
    const qsizetype size = text.text.size();
    const VoicePiece piece = text.pieces->pieceAt(int(at) + text.piecesOffset);
    const qsizetype start = qsizetype(piece.start) - text.piecesOffset;
    const qsizetype end = start + piece.length;
    if (start > at || end <= at)
        return {size, text.voiceOf(nullptr)}; // not covered: the rest in the text's own voice
    return {std::min(end, size), text.voiceOf(piece.voice)};
}

void PieceSynthesis::speak(const SynthesisText &text) {
    const qsizetype size = text.text.size();
    m_espeak.applyPendingVoice();
    const std::string own = m_espeak.voice();
    m_stream.begin(text.stream);
    qsizetype look = FirstLook;
    for (qsizetype at = 0; at < size && !m_queue.stopped(text.stream);) {
        const Stretch first = stretchAt(text, at);
        qsizetype end = first.end;
        while (end < size && end - at <= look) {
            const Stretch next = stretchAt(text, end);
            if (!(next.voice == first.voice))
                break;
            end = next.end;
        }
        if (end - at > look)
            end = SpokenText::chunkEnd(QStringView(text.text).left(end), at, look);
        speakStretch(text, at, end, first.voice, own);
        at = end;
        look = EspeakSynthesizer::ChunkLength;
    }
    if (m_espeak.voice() != own)
        m_espeak.useVoice(own);
    m_stream.end();
}

void PieceSynthesis::speakStretch(const SynthesisText &text, qsizetype start, qsizetype end,
                                  const SynthesisVoice &voice, const std::string &own) {
    const bool flite = !voice.flite.empty();
    qCDebug(lcKavixEngine, "stream %d speaks from %lld in voice %s", text.stream,
            qlonglong(start + text.piecesOffset),
            flite ? ("flite:" + voice.flite).c_str() : voice.espeak.c_str());
    if (flite) {
        m_stream.beginPiece(FliteSynthesizer::sampleRate(voice.flite), start);
        m_flite.speak(text.stream, text.text.mid(start, end - start), voice.flite, text.fliteRate);
    } else {
        if (!m_espeak.useVoice(voice.espeak))
            m_espeak.useVoice(own);
        m_stream.beginPiece(m_rate, 0);
        m_espeak.speakPiece(m_stream, text.stream, text.text, start, end);
    }
    m_stream.endPiece();
}
