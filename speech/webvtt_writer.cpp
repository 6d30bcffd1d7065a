#include "speech/webvtt_writer.h"

#include <algorithm>

namespace {

constexpr qsizetype ChunkBytes = 64 * 1024;

// The span as cue text: blanks and line breaks become single spaces (a blank line would end
// the cue), and "&", "<" and ">" are escaped (so "-->" cannot appear either).
QString cueText(QStringView span) {
    QString text;
    text.reserve(span.size());
    bool blank = false;
    for (const QChar c : span) {
        if (c.isSpace()) {
            blank = !text.isEmpty();
            continue;
        }
        if (blank)
            text += u' ';
        blank = false;
        if (c == u'&')
            text += QStringLiteral("&amp;");
        else if (c == u'<')
            text += QStringLiteral("&lt;");
        else if (c == u'>')
            text += QStringLiteral("&gt;");
        else
            text += c;
    }
    return text;
}

} // namespace

WebVttWriter::WebVttWriter(QStringView text, bool wordCues, Sink sink)
    : m_text(text), m_wordCues(wordCues), m_sink(std::move(sink)) {
    m_chunk = "WEBVTT\n";
}

QString WebVttWriter::timestamp(qint64 ms) {
    ms = std::max<qint64>(ms, 0);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

void WebVttWriter::sentence(qint64 startMs, int position, int length) {
    flush(startMs);
    m_sentence = {startMs, position, length};
    m_haveSentence = true;
}

void WebVttWriter::word(qint64 startMs, int position, int length) {
    if (m_wordCues)
        m_words.push_back({startMs, position, length});
}

void WebVttWriter::finish(qint64 endMs) {
    flush(endMs);
    if (!m_chunk.isEmpty())
        m_sink(std::exchange(m_chunk, {}));
}

void WebVttWriter::flush(qint64 endMs) {
    if (m_haveSentence)
        cue(m_sentence.startMs, endMs, m_sentence);
    m_haveSentence = false;
    for (size_t i = 0; i < m_words.size(); ++i)
        cue(m_words[i].startMs, i + 1 < m_words.size() ? m_words[i + 1].startMs : endMs,
            m_words[i]);
    m_words.clear();
    if (m_chunk.size() >= ChunkBytes)
        m_sink(std::exchange(m_chunk, {}));
}

void WebVttWriter::cue(qint64 startMs, qint64 endMs, const Span &span) {
    const qsizetype from = std::clamp<qsizetype>(span.position, 0, m_text.size());
    const qsizetype to =
        std::clamp<qsizetype>(qsizetype(span.position) + span.length, from, m_text.size());
    const QString text = cueText(m_text.sliced(from, to - from));
    if (text.isEmpty())
        return;
    // Cues in order of their start, each lasting a moment at least.
    startMs = std::max(startMs, m_lastStart);
    endMs = std::max(endMs, startMs + 1);
    m_lastStart = startMs;
    m_chunk += '\n';
    m_chunk += (timestamp(startMs) + QStringLiteral(" --> ") + timestamp(endMs)).toLatin1();
    m_chunk += '\n';
    m_chunk += text.toUtf8();
    m_chunk += '\n';
}
