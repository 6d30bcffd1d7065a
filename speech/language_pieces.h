#pragma once

#include "speech/engine/speech_api.h"
#include "speech/language_detector.h"
#include "speech/language_voices.h"

#include <QString>

#include <map>
#include <mutex>

// A text's pieces, each in the voice of its language, identified a paragraph at a time when the
// engine first asks for one of its positions: the first sound of a long text waits for its
// first paragraph only, and the rest is identified on the engine's synthesis thread as reading
// comes to it. The voices are those listed when it was made; the chosen voice speaks what has no
// language of its own.
class LanguagePieces : public VoicePieceSource {
public:
    LanguagePieces(QString text, LanguageVoices voices, SpeechToken chosen);

    VoicePiece pieceAt(int position) override;
    // The voice of the piece at position once it has been identified, else null. Never
    // identifies, so that the window may ask while the engine works.
    SpeechToken knownVoiceAt(int position) const;
    const QString &text() const { return m_text; }

private:
    const VoicePiece *knownAt(int position) const; // under the lock

    const QString m_text;
    const LanguageVoices m_voices;
    const SpeechToken m_chosen;
    mutable std::mutex m_mutex;
    std::map<int, VoicePiece> m_known;        // by start
    LanguageDetector::Paragraph m_line{0, 0}; // the line identified in last
};
