#include "speech/engine/text_positions.h"

#include <algorithm>

ChunkPositions::ChunkPositions(QStringView text, qsizetype start, qsizetype end)
    : m_start(start), m_end(end) {
    bool pairs = false;
    for (qsizetype i = start; i + 1 < end && !pairs; ++i)
        pairs = text[i].isHighSurrogate() && text[i + 1].isLowSurrogate();
    if (!pairs)
        return;
    m_index.reserve(size_t(end - start) + 1);
    for (qsizetype i = start; i < end;) {
        m_index.push_back(i);
        const bool pair = i + 1 < end && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate();
        i += pair ? 2 : 1;
    }
    m_index.push_back(end);
}

qsizetype ChunkPositions::toUtf16(qsizetype codePoint) const {
    if (codePoint <= 0)
        return m_start;
    if (m_index.empty())
        return std::min(m_start + codePoint, m_end);
    return codePoint < qsizetype(m_index.size()) ? m_index[size_t(codePoint)] : m_end;
}

namespace SpokenText {

namespace {

bool isBlank(QChar c) {
    return c.isSpace() || c.isNull();
}

bool endsSentence(QChar c) {
    switch (c.unicode()) {
    case u'.':
    case u'!':
    case u'?':
    case u'\x3002': // ideographic full stop
    case u'\xFF01':
    case u'\xFF1F':
        return true;
    default:
        return false;
    }
}

// Punctuation that closes a clause: full stops, quotes, brackets; not letters, digits, blanks.
bool closesClause(QChar c) {
    return !isBlank(c) && !c.isLetterOrNumber() && !c.isMark() && !c.isSurrogate();
}

} // namespace

qsizetype chunkEnd(QStringView text, qsizetype start, qsizetype maxLength) {
    const qsizetype size = text.size();
    if (size - start <= maxLength)
        return size;
    const qsizetype limit = start + maxLength;
    const qsizetype floor = start + maxLength / 2;
    qsizetype blank = -1;
    for (qsizetype i = limit - 1; i > floor; --i) {
        if (!isBlank(text[i]))
            continue;
        if (endsSentence(text[i - 1]) || text[i - 1] == u'\n')
            return i + 1;
        if (blank < 0)
            blank = i + 1;
    }
    if (blank > 0)
        return blank;
    return text[limit - 1].isHighSurrogate() ? limit - 1 : limit;
}

qsizetype skipBlanks(QStringView text, qsizetype position, qsizetype limit) {
    while (position < limit && isBlank(text[position]))
        ++position;
    return position;
}

std::optional<TextSpan> wordSpan(QStringView text, TextSpan raw, std::optional<TextSpan> previous) {
    TextSpan span = raw;
    span.start = std::clamp<qsizetype>(span.start, 0, text.size());
    span.end = std::clamp<qsizetype>(span.end, span.start, text.size());
    while (span.start < span.end && isBlank(text[span.start]))
        ++span.start;
    while (span.end > span.start && isBlank(text[span.end - 1]))
        --span.end;
    const bool insidePrevious =
        previous && span.start > previous->start && span.start < previous->end;
    if (span.empty() || insidePrevious)
        return previous && !previous->empty() ? previous : std::nullopt;
    return span;
}

qsizetype clauseEnd(QStringView text, qsizetype position, qsizetype limit) {
    limit = std::min(limit, text.size());
    qsizetype end = std::clamp<qsizetype>(position, 0, limit);
    while (end < limit && closesClause(text[end]))
        ++end;
    while (end > 0 && isBlank(text[end - 1]))
        --end;
    return end;
}

} // namespace SpokenText
