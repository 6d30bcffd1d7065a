#include "speech/language_pieces.h"

LanguagePieces::LanguagePieces(QString text, LanguageVoices voices, SpeechToken chosen)
    : m_text(std::move(text)), m_voices(std::move(voices)), m_chosen(std::move(chosen)) {}

const VoicePiece *LanguagePieces::knownAt(int position) const {
    const auto after = m_known.upper_bound(position);
    if (after == m_known.begin())
        return nullptr;
    const VoicePiece &piece = std::prev(after)->second;
    return position < piece.start + piece.length ? &piece : nullptr;
}

SpeechToken LanguagePieces::knownVoiceAt(int position) const {
    std::lock_guard lock(m_mutex);
    const VoicePiece *piece = knownAt(position);
    return piece ? piece->voice : nullptr;
}

// Identified outside the lock: the window's look at what is known never waits for it.
VoicePiece LanguagePieces::pieceAt(int position) {
    if (position < 0 || position >= m_text.size())
        return {position, 1, m_chosen};
    LanguageDetector::Paragraph line;
    {
        std::lock_guard lock(m_mutex);
        if (const VoicePiece *piece = knownAt(position))
            return *piece;
        line = m_line;
    }
    // A line is looked for once: finding one means looking through all of it.
    if (position < line.start || position >= line.end)
        line = LanguageDetector::lineAt(m_text, position);
    const LanguageDetector::Paragraph paragraph =
        LanguageDetector::paragraphAt(m_text, line, position);
    const VoicePieces pieces =
        m_voices.pieces(LanguageDetector::paragraphSpans(m_text, paragraph), m_chosen);
    std::lock_guard lock(m_mutex);
    m_line = line;
    for (const VoicePiece &piece : pieces)
        m_known.emplace(piece.start, piece);
    const VoicePiece *piece = knownAt(position);
    return piece ? *piece : VoicePiece{position, 1, m_chosen};
}
