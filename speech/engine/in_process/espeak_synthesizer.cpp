#include "speech/engine/in_process/espeak_synthesizer.h"

#include "speech/engine/in_process/espeak_library.h"
#include "speech/engine/in_process/synthesis_queue.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <QByteArray>

#include <algorithm>

namespace {
// espeak-ng's callback carries no context of ours; there is one synthesis thread.
thread_local EspeakSynthesizer *t_current = nullptr;
} // namespace

EspeakSynthesizer::EspeakSynthesizer(SynthesisQueue &queue, int sampleRate)
    : m_queue(queue), m_sink(&queue), m_sampleRate(sampleRate) {}

void EspeakSynthesizer::setPendingVoice(std::optional<std::string> identifier) {
    std::lock_guard lock(m_voiceMutex);
    m_pendingVoice = std::move(identifier);
}

SpeechItem EspeakSynthesizer::item(SpeechItem::Kind kind, qint64 at) const {
    SpeechItem result;
    result.kind = kind;
    result.stream = m_stream;
    result.streamSample = at;
    return result;
}

void EspeakSynthesizer::speak(int stream, const QString &text) {
    applyPendingVoice();
    speakPiece(m_queue, stream, text, 0, text.size());
}

void EspeakSynthesizer::speakPiece(SpeechItemSink &sink, int stream, const QString &text,
                                   qsizetype start, qsizetype end) {
    t_current = this;
    m_sink = &sink;
    m_stream = stream;
    m_text = &text;
    m_streamSamples = 0;
    m_pushedSamples = 0;
    m_lastWord.reset();
    m_openSentence.reset();
    SpeechItem first = item(SpeechItem::Kind::StartStream, 0); // goes with the first audio
    first.sampleRate = m_sampleRate;
    m_out.push_back(std::move(first));

    espeak_SetSynthCallback(&EspeakSynthesizer::callback);
    while (start < end && !m_sink->stopped(m_stream)) {
        const qsizetype chunk =
            SpokenText::chunkEnd(QStringView(text).left(end), start, ChunkLength);
        speakChunk(text, start, chunk, chunk == text.size());
        start = chunk;
    }
    closeSentence(m_streamSamples);
    m_out.push_back(item(SpeechItem::Kind::EndStream, m_streamSamples));
    m_sink->push(m_out);
    m_text = nullptr;
    m_positions.reset();
    m_sink = &m_queue;
}

bool EspeakSynthesizer::useVoice(const std::string &identifier) {
    return identifier == m_voice || selectVoice(identifier);
}

bool EspeakSynthesizer::selectVoice(const std::string &identifier) {
    const espeak_ng_STATUS status = espeak_ng_SetVoiceByName(identifier.c_str());
    m_appliedRate = 0; // a new voice starts at its own speed
    if (status != ENS_OK) {
        report(QStringLiteral("The voice \"%1\" cannot be used (%2). Choose another voice")
                   .arg(QString::fromStdString(identifier), EspeakLibrary::statusText(status)));
        return false;
    }
    m_voice = identifier;
    return true;
}

void EspeakSynthesizer::speakChunk(const QString &text, qsizetype start, qsizetype end, bool last) {
    m_positions.emplace(text, start, end);
    m_chunkSamples = m_streamSamples;
    applyRate();
    QByteArray utf8 = QStringView(text).mid(start, end - start).toUtf8();
    utf8.replace('\0', ' '); // espeak-ng stops at a zero byte
    // Plain text only: no espeakSSML, no espeakPHONEMES, so markup is read out as it stands.
    const unsigned flags = espeakCHARS_UTF8 | (last ? 0 : espeakENDPAUSE);
    unsigned id = 0;
    const espeak_ng_STATUS status = espeak_ng_Synthesize(utf8.constData(), size_t(utf8.size()) + 1,
                                                         0, POS_CHARACTER, 0, flags, &id, this);
    if (status != ENS_OK && status != ENS_SPEECH_STOPPED)
        report(QStringLiteral("espeak-ng could not speak the text (%1). Reinstall the espeak-ng "
                              "and espeak-ng-data packages")
                   .arg(EspeakLibrary::statusText(status)));
    closeSentence(m_streamSamples);
}

int EspeakSynthesizer::callback(short *wav, int count, espeak_EVENT *events) {
    return t_current ? t_current->onSynthesis(wav, count, events) : 1;
}

int EspeakSynthesizer::onSynthesis(short *wav, int count, espeak_EVENT *events) {
    if (m_sink->stopped(m_stream))
        return 1;
    const qint64 bufferStart = m_streamSamples;
    const int available = wav ? std::max(count, 0) : 0;
    int done = 0;
    auto pushAudio = [&](int upTo) {
        if (upTo <= done)
            return;
        SpeechItem audio = item(SpeechItem::Kind::Audio, bufferStart + done);
        audio.samples.assign(wav + done, wav + upTo);
        m_out.push_back(std::move(audio));
        done = upTo;
    };
    for (espeak_EVENT *event = events; event && event->type != espeakEVENT_LIST_TERMINATED;
         ++event) {
        const qint64 at = m_chunkSamples + event->sample;
        pushAudio(int(std::clamp<qint64>(at - bufferStart, done, available)));
        handleEvent(*event, bufferStart + done);
    }
    pushAudio(available);
    m_streamSamples += available;
    // Handing over in batches saves waking the GUI thread for every buffer; the first audio of
    // a text goes at once.
    if (m_streamSamples - m_pushedSamples < BatchSamples && m_pushedSamples > 0)
        return 0;
    m_pushedSamples = m_streamSamples;
    m_sink->push(m_out);

    const qint64 open = m_openSentence ? m_streamSamples - m_openSentenceSample : 0;
    return m_sink->waitForRoom(m_stream, open) ? 0 : 1;
}

void EspeakSynthesizer::handleEvent(const espeak_EVENT &event, qint64 at) {
    const QStringView text(*m_text);
    const qsizetype chunkEnd = m_positions->chunkEnd();
    const qsizetype position = m_positions->toUtf16(event.text_position - 1);
    switch (event.type) {
    case espeakEVENT_SENTENCE: {
        closeSentence(at);
        applyRate();
        const qsizetype start = SpokenText::skipBlanks(text, position, chunkEnd);
        m_openSentence = TextSpan{start, start};
        m_openSentenceSample = at;
        SpeechItem sentence = item(SpeechItem::Kind::Sentence, at);
        sentence.position = int(start);
        sentence.length = -1;
        m_out.push_back(std::move(sentence));
        break;
    }
    case espeakEVENT_WORD: {
        if (event.length <= 0)
            break;
        const TextSpan raw{position, m_positions->toUtf16(event.text_position - 1 + event.length)};
        const std::optional<TextSpan> span = SpokenText::wordSpan(text, raw, m_lastWord);
        if (!span || span == m_lastWord)
            break;
        m_lastWord = span;
        if (m_openSentence)
            m_openSentence->end = std::max(m_openSentence->end, span->end);
        SpeechItem word = item(SpeechItem::Kind::Word, at);
        word.position = int(span->start);
        word.length = int(span->length());
        m_out.push_back(std::move(word));
        break;
    }
    case espeakEVENT_END:
        if (m_openSentence)
            m_openSentence->end =
                std::max(m_openSentence->end, SpokenText::clauseEnd(text, position, chunkEnd));
        break;
    case espeakEVENT_MSG_TERMINATED:
        closeSentence(at);
        break;
    default:
        break;
    }
}

void EspeakSynthesizer::closeSentence(qint64 at) {
    if (!m_openSentence)
        return;
    SpeechItem end = item(SpeechItem::Kind::SentenceEnd, at);
    end.position = int(m_openSentence->start);
    end.length = int(std::max<qsizetype>(0, m_openSentence->length()));
    m_out.push_back(std::move(end));
    m_openSentence.reset();
}

void EspeakSynthesizer::report(const QString &message) {
    SpeechItem error = item(SpeechItem::Kind::Error, m_streamSamples);
    error.message = message;
    m_out.push_back(std::move(error));
}

void EspeakSynthesizer::applyRate() {
    const int rate = m_rate;
    if (rate == m_appliedRate)
        return;
    if (espeak_ng_SetParameter(espeakRATE, rate, 0) == ENS_OK)
        m_appliedRate = rate;
}

void EspeakSynthesizer::applyPendingVoice() {
    std::optional<std::string> voice;
    {
        std::lock_guard lock(m_voiceMutex);
        voice.swap(m_pendingVoice);
    }
    if (voice)
        selectVoice(*voice);
}
