#pragma once

#include <QStringView>

#include <optional>
#include <vector>

// espeak-ng reports positions as 1-based counts of Unicode code points of the text it was given;
// the program counts UTF-16 units of the whole text. The text is spoken in chunks, so these
// helpers work on one chunk at a time and never look at the rest of the text.

struct TextSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype length() const { return end - start; }
    bool empty() const { return end <= start; }
    bool operator==(const TextSpan &) const = default;
};

// Maps code point offsets within the chunk [start, end) of a text to UTF-16 indices of the text.
class ChunkPositions {
public:
    ChunkPositions(QStringView text, qsizetype start, qsizetype end);
    qsizetype chunkStart() const { return m_start; }
    qsizetype chunkEnd() const { return m_end; }
    // codePoint counts from 0 at the start of the chunk; the result is clamped to the chunk.
    qsizetype toUtf16(qsizetype codePoint) const;

private:
    qsizetype m_start;
    qsizetype m_end;
    std::vector<qsizetype> m_index; // empty when the chunk holds no surrogate pair
};

namespace SpokenText {

// Where the chunk that starts at start ends: at most maxLength units on, after the last sentence
// end (else the last blank) in the second half of that range, never inside a surrogate pair.
qsizetype chunkEnd(QStringView text, qsizetype start, qsizetype maxLength);

// The span to highlight for a word espeak-ng reported at raw. Numbers and some phrases come as
// several words at shifted, overlapping positions; those repeat the previous word's span, and
// a span holding only blanks does too. nullopt when there is nothing sensible to show.
std::optional<TextSpan> wordSpan(QStringView text, TextSpan raw, std::optional<TextSpan> previous);

// End of a clause that espeak-ng reported at position: its closing punctuation (".", "?\"")
// belongs to it, trailing blanks do not. limit bounds the search.
qsizetype clauseEnd(QStringView text, qsizetype position, qsizetype limit);

// Skips blanks from position, up to limit.
qsizetype skipBlanks(QStringView text, qsizetype position, qsizetype limit);

} // namespace SpokenText
