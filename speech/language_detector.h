#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// A stretch of a text and the language it is written in: an ISO 639-1 code ("en", "de"), or
// empty when the stretch is too short or too mixed to tell.
struct LanguageSpan {
    qsizetype start = 0; // UTF-16 units
    qsizetype end = 0;
    QString language;
    bool operator==(const LanguageSpan &) const = default;
};

// Offline language identification (cld2's models, built into the library). Each paragraph
// (line) is identified as a whole; inside it, each sentence long enough to decide on its own,
// the others keep the paragraph's language. A paragraph longer than ParagraphLength counts as
// stretches of about that length, cut at sentence ends, so that any paragraph is identified
// with a bounded amount of work wherever reading starts. A text written in a script of one language
// only (Greek, Hebrew, Thai, Korean, Japanese kana, Chinese) is decided by its script at once.
class LanguageDetector {
public:
    // Shortest sentence that is identified on its own, in characters.
    static constexpr qsizetype SentenceLength = 40;
    static constexpr qsizetype ParagraphLength = 4096;

    struct Paragraph {
        qsizetype start = 0;
        qsizetype end = 0;
    };

    // The language of a stretch of text; empty when it cannot be told.
    static QString identify(QStringView text);
    // Consecutive spans covering the whole text, neighbours always of different languages.
    static std::vector<LanguageSpan> spans(const QString &text);
    // The line that holds position (0 <= position < the text's length), its line break and the
    // blank lines after it included.
    static Paragraph lineAt(const QString &text, qsizetype position);
    // The paragraph of that line that holds position: the line, or a stretch of a long one.
    static Paragraph paragraphAt(const QString &text, Paragraph line, qsizetype position);
    // A paragraph's part of spans(text).
    static std::vector<LanguageSpan> paragraphSpans(const QString &text, Paragraph paragraph);
};
