#include "speech/sentence_steps.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

constexpr int FirstReach = 4096; // units looked at either side at first; doubled when too few
constexpr int Margin = 256;      // boundaries this near a cut end are not trusted

bool isBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
}

int skipSpace(QStringView text, int position) {
    while (position < text.size() && text[position].isSpace())
        ++position;
    return position;
}

// A finder over text[from, to), whose positions count from the text's start.
class Finder {
public:
    Finder(QTextBoundaryFinder::BoundaryType type, QStringView text, int from, int to)
        : m_from(from), m_finder(type, text.data() + from, to - from) {}
    int previous(int position) {
        m_finder.setPosition(position - m_from);
        return at(m_finder.toPreviousBoundary());
    }
    int next(int position) {
        m_finder.setPosition(position - m_from);
        return at(m_finder.toNextBoundary());
    }
    bool isAtBoundary(int position) {
        m_finder.setPosition(position - m_from);
        return m_finder.isAtBoundary();
    }

private:
    int at(qsizetype found) const { return found < 0 ? -1 : m_from + int(found); }
    int m_from;
    QTextBoundaryFinder m_finder;
};

// The sentence boundary at or before position (0 at the start).
int sentenceStart(QStringView text, int position) {
    for (int reach = FirstReach;; reach *= 2) {
        const int from = std::max(0, position - reach);
        const int to = std::min<int>(text.size(), position + Margin);
        Finder finder(QTextBoundaryFinder::Sentence, text, from, to);
        const int found = finder.isAtBoundary(position) ? position : finder.previous(position);
        if (from == 0 || (found >= 0 && found >= from + Margin))
            return std::max(found, 0);
    }
}

// The first sentence boundary after position (the text's length at the end).
int sentenceEnd(QStringView text, int position) {
    for (int reach = FirstReach;; reach *= 2) {
        const int from = std::max(0, position - Margin);
        const int to = std::min<int>(text.size(), position + reach);
        Finder finder(QTextBoundaryFinder::Sentence, text, from, to);
        const int found = finder.next(position);
        if (to == text.size() || (found >= 0 && found <= to - Margin))
            return found < 0 ? int(text.size()) : found;
    }
}

// The start of the paragraph that holds position.
int paragraphStart(QStringView text, int position) {
    int start = position;
    while (start > 0 && !isBreak(text[start - 1]))
        --start;
    return start;
}

std::optional<int> wordFrom(QStringView text, int boundary) {
    const int word = skipSpace(text, boundary);
    if (word >= text.size())
        return std::nullopt;
    return word;
}

std::optional<int> nextSentence(QStringView text, int position) {
    return wordFrom(text, sentenceEnd(text, position));
}

std::optional<int> previousSentence(QStringView text, int position) {
    const int start = sentenceStart(text, position);
    const int first = skipSpace(text, start);
    if (position > first || start == 0)
        return first < text.size() ? std::optional<int>(first) : std::nullopt;
    // The first word of a sentence is heard: the sentence before it, past blank lines too.
    int before = start;
    while (before > 0 && text[before - 1].isSpace())
        --before;
    if (before == 0)
        return first;
    return skipSpace(text, sentenceStart(text, before - 1));
}

std::optional<int> nextParagraph(QStringView text, int position) {
    int end = position;
    while (end < text.size() && !isBreak(text[end]))
        ++end;
    return wordFrom(text, end);
}

std::optional<int> previousParagraph(QStringView text, int position) {
    const int start = paragraphStart(text, position);
    const int first = skipSpace(text, start);
    if (position > first)
        return first;
    int before = start;
    while (before > 0 && text[before - 1].isSpace())
        --before;
    if (before == 0)
        return first < text.size() ? std::optional<int>(first) : std::nullopt;
    return skipSpace(text, paragraphStart(text, before - 1));
}

} // namespace

namespace SentenceSteps {

std::optional<int> target(QStringView text, int position, ReadingStep step) {
    position = std::clamp(position, 0, int(text.size()));
    switch (step) {
    case ReadingStep::NextSentence:
        return nextSentence(text, position);
    case ReadingStep::PreviousSentence:
        return previousSentence(text, position);
    case ReadingStep::NextParagraph:
        return nextParagraph(text, position);
    case ReadingStep::PreviousParagraph:
        return previousParagraph(text, position);
    }
    return std::nullopt;
}

std::optional<int> wordAt(QStringView text, int position) {
    position = std::clamp(position, 0, int(text.size()));
    // Right behind a word (where a highlight leaves the caret): that word.
    const bool behindWord = position > 0 && text[position - 1].isLetterOrNumber() &&
                            (position == text.size() || !text[position].isLetterOrNumber());
    if (!behindWord && (position == text.size() || text[position].isSpace()))
        return wordFrom(text, position);
    const int from = std::max(0, position - Margin);
    const int to = std::min<int>(text.size(), position + Margin);
    Finder words(QTextBoundaryFinder::Word, text, from, to);
    if (!behindWord && words.isAtBoundary(position))
        return wordFrom(text, position);
    const int start = words.previous(position);
    return start < 0 ? from : start;
}

} // namespace SentenceSteps
