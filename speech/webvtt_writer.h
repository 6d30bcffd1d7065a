#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>
#include <vector>

// The timings of a spoken text as WebVTT: one cue per sentence, and one per word when asked,
// each timed from its event to the next one's (the last to the end of the audio). Sentences
// and words arrive in the order they are heard and go out as they are complete, so a long text
// is never held as cues: only the words of the sentence being spoken wait for its end.
// Cue text is the text's own span with its line breaks and runs of blanks made one space.
class WebVttWriter {
public:
    using Sink = std::function<void(const QByteArray &chunk)>;
    // text: what was spoken, which the events' positions count in (UTF-16 units).
    WebVttWriter(QStringView text, bool wordCues, Sink sink);

    void sentence(qint64 startMs, int position, int length);
    void word(qint64 startMs, int position, int length);
    // The audio ends at endMs: the last cues are written; nothing may follow.
    void finish(qint64 endMs);

    static QString timestamp(qint64 ms); // "01:02:03.456"

private:
    struct Span {
        qint64 startMs;
        int position;
        int length;
    };
    void flush(qint64 endMs);
    void cue(qint64 startMs, qint64 endMs, const Span &span);

    QStringView m_text;
    bool m_wordCues;
    Sink m_sink;
    bool m_haveSentence = false;
    Span m_sentence{};
    std::vector<Span> m_words; // of the sentence being spoken
    qint64 m_lastStart = 0;    // cues must not start before the one before them
    QByteArray m_chunk;
};
