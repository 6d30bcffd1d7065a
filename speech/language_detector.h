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
// the others keep the paragraph's language. A text written in a script of one language only
// (Greek, Hebrew, Thai, Korean, Japanese kana, Chinese) is decided by its script at once.
class LanguageDetector {
public:
    // Shortest sentence that is identified on its own, in characters.
    static constexpr qsizetype SentenceLength = 40;

    // The language of a stretch of text; empty when it cannot be told.
    static QString identify(QStringView text);
    // Consecutive spans covering the whole text, neighbours always of different languages.
    static std::vector<LanguageSpan> spans(const QString &text);
};
