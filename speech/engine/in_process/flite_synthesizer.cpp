#include "speech/engine/in_process/flite_synthesizer.h"

#include "platform/exception.h"
#include "speech/engine/in_process/flite_library.h"

#include <flite/flite.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const char *voiceString(const cst_voice *voice, const char *name, const char *fallback) {
    return get_param_string(voice->features, name, fallback);
}

bool clustergen(const std::string &voice) {
    for (const FliteLibrary::VoiceInfo &info : FliteLibrary::installedVoices())
        if (info.name == voice)
            return info.clustergen;
    return false;
}

// Closing punctuation after which a first utterance may be cut early.
bool pauses(const char *punctuation) {
    return std::strpbrk(punctuation, ",;:") != nullptr;
}

} // namespace

int FliteSynthesizer::sampleRate(const std::string &voice) {
    return voice == "kal" ? 8000 : 16000;
}

double FliteSynthesizer::durationStretch(int rate) {
    return std::pow(2.0, -rate / 10.0);
}

SpeechItem FliteSynthesizer::item(SpeechItem::Kind kind, qint64 at) const {
    SpeechItem result;
    result.kind = kind;
    result.stream = m_stream;
    result.streamSample = at;
    return result;
}

qsizetype FliteSynthesizer::utf16(int byte) const {
    return m_utf16[size_t(std::clamp<int>(byte, 0, int(m_utf16.size()) - 1))];
}

void FliteSynthesizer::speak(int stream, const QString &text, const std::string &voiceName,
                             int rate) {
    m_stream = stream;
    m_voice = voiceName;
    m_samples = m_utteranceStart = m_pushedSamples = m_lastEvent = m_openingQuiet = 0;
    m_stop = m_sounded = false;
    m_sentenceStart.reset();
    SpeechItem start = item(SpeechItem::Kind::StartStream, 0); // goes with the first audio
    start.sampleRate = sampleRate(voiceName);
    m_out.push_back(std::move(start));

    // flite counts bytes of UTF-8. A blank at the end puts the last token where it belongs:
    // without one, flite's tokenizer reports it a byte early.
    m_utf8 = text.toUtf8();
    m_utf8.replace('\0', ' ');
    m_utf8.append(' ');
    m_utf16.assign(size_t(m_utf8.size()) + 1, 0);
    qsizetype unit = 0;
    for (qsizetype i = 0; i < m_utf8.size();) {
        const auto lead = uchar(m_utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        for (int k = 0; k < length && i + k < m_utf8.size(); ++k)
            m_utf16[size_t(i + k)] = unit;
        unit += length == 4 ? 2 : 1;
        i += length;
    }
    m_utf16.back() = std::min(unit, text.size() + 1);
    for (qsizetype &position : m_utf16)
        position = std::min(position, text.size());

    try {
        cst_voice *voice = FliteLibrary::voice(voiceName);
        m_stretch = get_param_float(voice->features, "duration_stretch", 1.0f) *
                    durationStretch(std::clamp(rate, -10, 10));

        cst_tokenstream *ts = ts_open_string(
            m_utf8.constData(),
            voiceString(voice, "text_whitespace", cst_ts_default_whitespacesymbols),
            voiceString(voice, "text_singlecharsymbols", cst_ts_default_singlecharsymbols),
            voiceString(voice, "text_prepunctuation", cst_ts_default_prepunctuationsymbols),
            voiceString(voice, "text_postpunctuation", cst_ts_default_postpunctuationsymbols));
        cst_breakfunc breaks = default_utt_break;
        if (feat_present(voice->features, "utt_break"))
            breaks = val_breakfunc(feat_val(voice->features, "utt_break"));

        cst_utterance *utterance = nullptr;
        cst_relation *tokens = nullptr;
        bool lastPauses = false;
        bool first = true;
        const int firstWords = clustergen(voiceName) ? ClustergenFirstWords : FirstWords;
        auto begin = [&] {
            utterance = new_utterance();
            tokens = utt_relation_create(utterance, "Token");
            m_tokens.clear();
        };
        begin();
        while (!m_stop && !m_sink.stopped(stream)) {
            const char *name = ts_get(ts);
            const bool end = *name == '\0' && ts_eof(ts);
            const int count = int(m_tokens.size());
            if (count > 0) {
                const bool sentenceEnd = end || breaks(ts, name, tokens);
                const bool cut = first ? count >= firstWords ||
                                             (count >= std::min(4, firstWords - 1) && lastPauses)
                                       : count >= MaxWords;
                if (sentenceEnd || cut) {
                    if (*name != '\0')
                        appendToken(tokens, ts, name, -1); // heard in the next utterance
                    const bool spoken = speakUtterance(utterance, sentenceEnd);
                    utterance = nullptr;
                    first = false;
                    if (!spoken)
                        break;
                    begin();
                }
            }
            if (end)
                break;
            if (*name == '\0')
                continue;

            const int pre = int(std::strlen(ts->prepunctuation));
            const int length = int(std::strlen(name));
            const int post = int(std::strlen(ts->postpunctuation));
            // The tokenizer has read one character past the token.
            const int at = ts->file_pos - (1 + length + pre + post);
            Token token{-1, -1, at + pre + length + post};
            for (int shift : {0, 1, -1}) {
                const int start = at + pre + shift;
                if (start >= 0 && start + length <= m_utf8.size() &&
                    std::memcmp(m_utf8.constData() + start, name, size_t(length)) == 0) {
                    token = Token{start, start + length, start + length + post};
                    break;
                }
            }
            appendToken(tokens, ts, name, int(m_tokens.size()), at);
            lastPauses = pauses(ts->postpunctuation);
            m_tokens.push_back(token);
        }
        if (utterance)
            delete_utterance(utterance);
        ts_close(ts);
    } catch (const Exception &error) {
        m_sink.failed(stream, error.message());
    }
    closeSentence(m_samples);
    m_out.push_back(item(SpeechItem::Kind::EndStream, m_samples));
    m_sink.push(m_out);
    m_pushedSamples = m_samples;
    m_utf8.clear();
    m_tokens.clear();
    m_pending.clear();
}

// index: into m_tokens, -1 for the token after the utterance.
void FliteSynthesizer::appendToken(cst_relation *tokens, const cst_tokenstream *ts,
                                   const char *name, int index, int at) {
    cst_item *t = relation_append(tokens, nullptr);
    item_set_string(t, "name", name);
    item_set_string(t, "whitespace", ts->whitespace);
    item_set_string(t, "prepunctuation", ts->prepunctuation);
    item_set_string(t, "punc", ts->postpunctuation);
    item_set_int(t, "file_pos", std::max(at, 0));
    item_set_int(t, "kavix_token", index);
    item_set_int(t, "line_number", ts->line_number);
}

bool FliteSynthesizer::speakUtterance(cst_utterance *utterance, bool endsSentence) {
    m_utteranceStart = m_samples;
    m_pending.clear();
    m_nextPending = 0;
    m_timed = false;
    m_soundEnd.reset();
    m_received = 0;

    struct Call {
        FliteSynthesizer *self;
        cst_utterance *utterance;
        cst_voice *voice;
    } call{this, utterance, FliteLibrary::voice(m_voice)};
    const bool ok = FliteLibrary::guarded(
        [](void *context) {
            auto *c = static_cast<Call *>(context);
            utt_init(c->utterance, c->voice);
            // On the utterance, not the voice: the voice is shared by every text.
            cst_audio_streaming_info *info = new_audio_streaming_info();
            info->asc = &FliteSynthesizer::onAudio;
            info->min_buffsize = 256;
            info->userdata = c->self;
            feat_set(c->utterance->features, "streaming_info", audio_streaming_info_val(info));
            feat_set_float(c->utterance->features, "duration_stretch", float(c->self->m_stretch));
            if (c->self->prepareUtterance)
                c->self->prepareUtterance(c->utterance);
            if (!utt_synth_tokens(c->utterance))
                c->utterance = nullptr; // flite deleted it
        },
        &call);
    if (!ok) {
        // What flite left half-built is not safe to free.
        m_sink.failed(m_stream, FliteLibrary::failureMessage());
        m_stop = true;
        return false;
    }
    if (!m_timed && call.utterance)
        timeWords(call.utterance);
    // Whatever is timed past the end of the utterance's audio goes with its end.
    emitUpTo(std::numeric_limits<qint64>::max(), m_samples);
    if (endsSentence)
        closeSentence(m_samples);
    if (call.utterance)
        delete_utterance(call.utterance);
    const bool more = !m_stop && flush(true);
    m_stop = m_stop || !more;
    return more;
}

int FliteSynthesizer::onAudio(const cst_wave *wave, int start, int size, int last,
                              cst_audio_streaming_info *info) {
    auto *self = static_cast<FliteSynthesizer *>(info->userdata);
    try {
        return self->audio(wave, start, size, last, info->utt);
    } catch (...) {
        // Nothing may unwind through flite's frames.
        self->m_stop = true;
        return CST_AUDIO_STREAM_STOP;
    }
}

int FliteSynthesizer::audio(const cst_wave *wave, int start, int size, int last,
                            const cst_utterance *utterance) {
    if (m_stop || m_sink.stopped(m_stream)) {
        m_stop = true;
        return CST_AUDIO_STREAM_STOP;
    }
    const bool opening = !m_timed; // the utterance's first audio
    if (!m_timed && !timeWords(utterance))
        return CST_AUDIO_STREAM_STOP;
    const int16_t *samples = wave->samples + start;
    if (opening) {
        m_openingQuiet = openingPause(utterance);
        m_soundEnd = nextTokenStart(utterance);
    }
    if (m_soundEnd) { // the next token's sound is heard with its own utterance
        size = int(std::clamp<qint64>(*m_soundEnd - m_received, 0, size));
        m_received += size;
    }
    if (m_openingQuiet > 0) {
        const int dropped = dropOpeningQuiet(samples, size);
        samples += dropped;
        size -= dropped;
    }
    if (!m_sounded)
        m_sounded = std::any_of(samples, samples + size,
                                [](int16_t sample) { return std::abs(int(sample)) >= QuietLevel; });
    int done = 0;
    while (true) {
        emitUpTo(m_samples + done + 1, m_samples + done);
        const qint64 next =
            m_nextPending < m_pending.size() ? m_pending[m_nextPending].sample : m_samples + size;
        const int upTo = int(std::min<qint64>(next - m_samples, size));
        if (upTo > done) {
            SpeechItem chunk = item(SpeechItem::Kind::Audio, m_samples + done);
            chunk.samples.assign(samples + done, samples + upTo);
            m_out.push_back(std::move(chunk));
            done = upTo;
        }
        if (done >= size)
            break;
    }
    m_samples += size;
    if (!flush(last != 0)) {
        m_stop = true;
        return CST_AUDIO_STREAM_STOP;
    }
    return CST_AUDIO_STREAM_CONT;
}

// The samples of the opening pause segment but its last OpeningLeadMs: the first word's sound
// never goes.
qint64 FliteSynthesizer::openingPause(const cst_utterance *utterance) const {
    struct Call {
        const cst_utterance *utterance;
        float end;
    } call{utterance, 0};
    const bool ok = FliteLibrary::guarded(
        [](void *context) {
            auto *c = static_cast<Call *>(context);
            cst_relation *segments = utt_relation(c->utterance, "Segment");
            const cst_item *first = segments ? relation_head(segments) : nullptr;
            if (first && cst_streq(item_feat_string(first, "name"), "pau"))
                c->end = item_feat_float(first, "end");
        },
        &call);
    const int rate = sampleRate(m_voice);
    return ok ? std::max<qint64>(0, qint64(call.end * float(rate)) - rate * OpeningLeadMs / 1000)
              : 0;
}

// Where the sound of the token after the utterance begins, in samples of the utterance; nullopt
// when the utterance ends the text, or that token has no sound.
std::optional<qint64> FliteSynthesizer::nextTokenStart(const cst_utterance *utterance) const {
    struct Call {
        const cst_utterance *utterance;
        float start;
    } call{utterance, -1};
    const bool ok = FliteLibrary::guarded(
        [](void *context) {
            auto *c = static_cast<Call *>(context);
            cst_relation *tokens = utt_relation(c->utterance, "Token");
            const cst_item *next = tokens ? relation_tail(tokens) : nullptr;
            if (!next || get_param_int(item_feats(next), "kavix_token", 0) != -1)
                return;
            for (const cst_item *word = item_daughter(next); word; word = item_next(word)) {
                const cst_item *syllable = item_daughter(item_as(word, "SylStructure"));
                const cst_item *segment = syllable ? item_daughter(syllable) : nullptr;
                if (!segment)
                    continue;
                const cst_item *before = item_prev(item_as(segment, "Segment"));
                c->start = before ? item_feat_float(before, "end") : 0.0f;
                return;
            }
        },
        &call);
    if (!ok || call.start < 0)
        return std::nullopt;
    return qint64(call.start * float(sampleRate(m_voice)));
}

// Drops the quiet samples at the front of this piece of the opening pause; what was timed after
// them comes as much earlier. Returns how many went.
int FliteSynthesizer::dropOpeningQuiet(const int16_t *samples, int size) {
    const int limit = int(std::min<qint64>(size, m_openingQuiet));
    int quiet = 0;
    while (quiet < limit && std::abs(int(samples[quiet])) < QuietLevel)
        ++quiet;
    m_openingQuiet = quiet < limit ? 0 : m_openingQuiet - quiet; // the first sound ends it
    if (quiet == 0)
        return 0;
    for (size_t i = m_nextPending; i < m_pending.size(); ++i)
        m_pending[i].sample = std::max(m_samples, m_pending[i].sample - quiet);
    m_lastEvent = std::max(m_samples, m_lastEvent - quiet);
    if (m_sentenceSample >= m_samples) // opened in this utterance
        m_sentenceSample = std::max(m_samples, m_sentenceSample - quiet);
    m_utteranceStart -= quiet;
    return quiet;
}

bool FliteSynthesizer::timeWords(const cst_utterance *utterance) {
    m_timed = true;
    struct Word {
        int token;
        float start;
    };
    struct Call {
        const cst_utterance *utterance;
        Word *words;
        int capacity;
        int count;
    };
    std::vector<Word> words(m_tokens.size());
    Call call{utterance, words.data(), int(words.size()), 0};
    const bool ok = FliteLibrary::guarded(
        [](void *context) {
            auto *c = static_cast<Call *>(context);
            cst_relation *relation = utt_relation(c->utterance, "Word");
            int lastToken = -1;
            for (cst_item *word = relation ? relation_head(relation) : nullptr; word;
                 word = item_next(word)) {
                const cst_item *token = item_parent(item_as(word, "Token"));
                const int index = token ? get_param_int(item_feats(token), "kavix_token", -1) : -1;
                // A token flite could not read (text outside ASCII) comes as several words
                // without sounds; the first word with sounds gives the token's start.
                if (index < 0 || index <= lastToken || index >= c->capacity)
                    continue;
                const cst_item *syllable = item_daughter(item_as(word, "SylStructure"));
                const cst_item *segment = syllable ? item_daughter(syllable) : nullptr;
                if (!segment)
                    continue;
                const cst_item *before = item_prev(item_as(segment, "Segment"));
                c->words[c->count++] = Word{index, before ? item_feat_float(before, "end") : 0.0f};
                lastToken = index;
            }
        },
        &call);
    if (!ok) {
        m_sink.failed(m_stream, FliteLibrary::failureMessage());
        m_stop = true;
        return false;
    }

    const int rate = sampleRate(m_voice);
    bool first = !m_sentenceStart.has_value();
    for (int i = 0; i < call.count; ++i) {
        const Token &token = m_tokens[size_t(words[size_t(i)].token)];
        if (token.wordStart < 0)
            continue;
        const qint64 at = std::max(
            m_lastEvent, m_utteranceStart + qint64(std::llround(words[size_t(i)].start * rate)));
        m_lastEvent = at;
        if (first) {
            openSentence(at, token);
            first = false;
        }
        SpeechItem word = item(SpeechItem::Kind::Word, at);
        word.position = int(utf16(token.wordStart));
        word.length = int(utf16(token.wordEnd) - word.position);
        if (word.length > 0)
            m_pending.push_back(Timed{at, std::move(word)});
    }
    if (!m_tokens.empty() && m_sentenceStart)
        m_sentenceEnd = std::max(m_sentenceEnd, m_tokens.back().end);
    return true;
}

void FliteSynthesizer::openSentence(qint64 sample, const Token &first) {
    m_sentenceStart = first.wordStart;
    m_sentenceEnd = first.end;
    m_sentenceSample = sample;
    SpeechItem sentence = item(SpeechItem::Kind::Sentence, sample);
    sentence.position = int(utf16(first.wordStart));
    sentence.length = -1;
    m_pending.push_back(Timed{sample, std::move(sentence)});
}

void FliteSynthesizer::emitUpTo(qint64 limit, qint64 position) {
    while (m_nextPending < m_pending.size() && m_pending[m_nextPending].sample < limit) {
        SpeechItem &event = m_pending[m_nextPending++].item;
        event.streamSample = position;
        m_out.push_back(std::move(event));
    }
}

void FliteSynthesizer::closeSentence(qint64 sample) {
    if (!m_sentenceStart)
        return;
    SpeechItem end = item(SpeechItem::Kind::SentenceEnd, sample);
    // Trailing blanks are not part of it.
    int last = m_sentenceEnd;
    while (last > *m_sentenceStart && (m_utf8[last - 1] == ' ' || m_utf8[last - 1] == '\n' ||
                                       m_utf8[last - 1] == '\t' || m_utf8[last - 1] == '\r'))
        --last;
    end.position = int(utf16(*m_sentenceStart));
    end.length = int(std::max<qsizetype>(0, utf16(last) - end.position));
    m_out.push_back(std::move(end));
    m_sentenceStart.reset();
}

bool FliteSynthesizer::flush(bool force) {
    // Handing over in batches saves waking the GUI thread for every 20 ms of audio; the first
    // sound of a text goes at once. Not before it: the pause's last milliseconds and the quiet
    // start of a word alone would play out while the sound itself waits a whole batch.
    const bool first = m_pushedSamples == 0 && m_sounded;
    if (!force && !first && m_samples - m_pushedSamples < BatchSamples)
        return true;
    m_pushedSamples = m_samples;
    m_sink.push(m_out);
    const qint64 open = m_sentenceStart ? m_samples - m_sentenceSample : 0;
    return m_sink.waitForRoom(m_stream, open);
}
