#pragma once

#include "speech/engine/speech_api.h"
#include "speech/language_detector.h"

#include <QString>

#include <map>
#include <vector>

// The voice for each language: the one the user set for it, else the chosen voice when it speaks
// that language, else the first listed voice of that language (of the language itself before its
// regional forms, those before voices that speak it as another language), else the chosen voice.
// It keeps the voices listed when it was made, so any thread may ask it.
class LanguageVoices {
public:
    // Language code ("de") to voice Id; a voice no longer listed counts as not set.
    using Preferred = std::map<QString, QString>;

    LanguageVoices(SpeechTokens voices, Preferred preferred);

    SpeechToken voiceFor(const QString &language, const SpeechToken &chosen) const;
    // The text's pieces, each in its language's voice; neighbours never share a voice.
    VoicePieces pieces(const QString &text, const SpeechToken &chosen) const;
    // The same for consecutive spans of a text.
    VoicePieces pieces(const std::vector<LanguageSpan> &spans, const SpeechToken &chosen) const;
    // The voice that speaks the character at position, given the pieces it was spoken with.
    static SpeechToken voiceAt(const VoicePieces &pieces, int position);

    // "en" for "en-US", "en_GB" or "en"; empty for an empty text.
    static QString primaryLanguage(const QString &tag);

    const Preferred &preferred() const { return m_preferred; }
    void setPreferred(Preferred preferred) { m_preferred = std::move(preferred); }

private:
    std::vector<SpeechToken> m_voices;
    Preferred m_preferred;
};
