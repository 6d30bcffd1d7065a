#include "speech/language_voices.h"

namespace {

const QString LanguageAttribute = QStringLiteral("Language");
const QString LanguagesAttribute = QStringLiteral("Languages");

// How well a voice fits a language: 0 its very language ("fr", "fr-fr"), 1 a regional form of it
// ("fr-be"), 2 one of its other languages (espeak-ng's Mandarin voice for "zh"), 3 not at all.
int fit(const SpeechToken &voice, const QString &language) {
    if (!voice)
        return 3;
    const QString first = voice->GetAttribute(LanguageAttribute).toLower();
    if (first == language || first == language + u'-' + language)
        return 0;
    if (LanguageVoices::primaryLanguage(first) == language)
        return 1;
    for (const QString &other : voice->GetAttribute(LanguagesAttribute).split(u';'))
        if (LanguageVoices::primaryLanguage(other) == language)
            return 2;
    return 3;
}

} // namespace

LanguageVoices::LanguageVoices(SpeechTokens voices, Preferred preferred)
    : m_preferred(std::move(preferred)) {
    for (int i = 0; voices && i < voices->Count(); ++i)
        m_voices.push_back(voices->Item(i));
}

QString LanguageVoices::primaryLanguage(const QString &tag) {
    return tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
}

SpeechToken LanguageVoices::voiceFor(const QString &language, const SpeechToken &chosen) const {
    if (language.isEmpty())
        return chosen;
    if (const auto set = m_preferred.find(language); set != m_preferred.end())
        for (const SpeechToken &voice : m_voices)
            if (voice->Id() == set->second)
                return voice;
    if (fit(chosen, language) < 3)
        return chosen;
    SpeechToken best;
    int bestFit = 3;
    for (size_t i = 0; i < m_voices.size() && bestFit > 0; ++i) {
        if (const int f = fit(m_voices[i], language); f < bestFit) {
            best = m_voices[i];
            bestFit = f;
        }
    }
    return best ? best : chosen;
}

VoicePieces LanguageVoices::pieces(const QString &text, const SpeechToken &chosen) const {
    return pieces(LanguageDetector::spans(text), chosen);
}

VoicePieces LanguageVoices::pieces(const std::vector<LanguageSpan> &spans,
                                   const SpeechToken &chosen) const {
    VoicePieces result;
    for (const LanguageSpan &span : spans) {
        SpeechToken voice = voiceFor(span.language, chosen);
        if (!result.empty() && result.back().voice == voice) {
            result.back().length = int(span.end) - result.back().start;
            continue;
        }
        result.push_back({int(span.start), int(span.end - span.start), std::move(voice)});
    }
    return result;
}

SpeechToken LanguageVoices::voiceAt(const VoicePieces &pieces, int position) {
    for (const VoicePiece &piece : pieces)
        if (position >= piece.start && position < piece.start + piece.length)
            return piece.voice;
    return pieces.empty() ? nullptr : pieces.back().voice;
}
