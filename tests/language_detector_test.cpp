#include "speech/language_detector.h"

#include <QFile>
#include <QMap>
#include <QTextStream>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Sample {
    QString language;
    QString sentence;
};

std::vector<Sample> sentences() {
    std::vector<Sample> result;
    QFile file(qEnvironmentVariable("KAVIX_SOURCE_DIR") +
               QStringLiteral("/tests/data/language_sentences.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return result;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        result.push_back({line.section(u'\t', 0, 0), line.section(u'\t', 1)});
    }
    return result;
}

TEST(LanguageDetector, TellsTenLanguagesFromSentencesWrittenForTheTest) {
    const std::vector<Sample> table = sentences();
    if (table.empty())
        GTEST_SKIP() << "KAVIX_SOURCE_DIR is not set (run through ctest)";
    QMap<QString, int> right, all;
    int correct = 0;
    for (const Sample &sample : table) {
        ASSERT_GE(sample.sentence.size(), 40) << sample.sentence.toStdString();
        ASSERT_LE(sample.sentence.size(), 200) << sample.sentence.toStdString();
        const QString found = LanguageDetector::identify(sample.sentence);
        ++all[sample.language];
        if (found == sample.language) {
            ++right[sample.language];
            ++correct;
        } else {
            std::printf("%s taken for \"%s\": %s\n", qPrintable(sample.language), qPrintable(found),
                        qPrintable(sample.sentence));
        }
    }
    EXPECT_GE(all.size(), 10);
    const double share = 100.0 * correct / double(table.size());
    std::printf("language identification: %d of %zu sentences right (%.1f %%) in %lld languages\n",
                correct, table.size(), share, qlonglong(all.size()));
    EXPECT_GE(share, 95.0);
}

struct ScriptCase {
    const char *text;
    const char *language;
};

TEST(LanguageDetector, AScriptOfOneLanguageDecidesAtOnceEvenForAFewLetters) {
    const std::vector<ScriptCase> cases = {
        {"Καλημέρα", "el"},         {"שלום", "he"}, {"สวัสดี", "th"}, {"안녕하세요", "ko"},
        {"こんにちは、世界", "ja"}, {"你好", "zh"}, {"Hi", ""},     {"12 345 !", ""},
    };
    for (const ScriptCase &c : cases)
        EXPECT_EQ(LanguageDetector::identify(QString::fromUtf8(c.text)),
                  QString::fromLatin1(c.language))
            << c.text;
}

TEST(LanguageDetector, ParagraphsAndLongSentencesGetTheirOwnLanguageShortOnesTheParagraphs) {
    const QString english = QStringLiteral(
        "The weather was fine, so we walked along the river until the evening came. ");
    const QString french = QStringLiteral(
        "Nous avons mangé une très bonne soupe aux légumes dans un petit restaurant. ");
    const QString shortOne = QStringLiteral("Merci. ");
    const QString englishEnd =
        QStringLiteral("Then we took the last bus home and went to bed very late that night.\n");
    const QString german = QStringLiteral(
        "Am nächsten Morgen sind wir früh aufgestanden und mit dem Zug nach Hause gefahren.");
    const QString text = english + french + shortOne + englishEnd + german;

    const qsizetype frenchAt = english.size();
    const qsizetype shortAt = frenchAt + french.size();
    const qsizetype germanAt = text.size() - german.size();
    const std::vector<LanguageSpan> expected = {
        {0, frenchAt, QStringLiteral("en")},
        {frenchAt, shortAt, QStringLiteral("fr")},
        {shortAt, germanAt, QStringLiteral("en")}, // "Merci." keeps its paragraph's language
        {germanAt, text.size(), QStringLiteral("de")},
    };
    EXPECT_EQ(LanguageDetector::spans(text), expected);
}

TEST(LanguageDetector, SpansCoverEveryTextWithoutGaps) {
    for (const QString &text :
         {QString(), QStringLiteral("\n\n"), QStringLiteral("ok"), QStringLiteral("a.b.c. ..."),
          QStringLiteral("Line one.\n\nLine two, a bit longer than the first one was.\n"),
          QStringLiteral("Ein Satz, der lang genug ist. ")
              .repeated(LanguageDetector::ParagraphLength / 10)}) {
        qsizetype at = 0;
        const std::vector<LanguageSpan> spans = LanguageDetector::spans(text);
        for (const LanguageSpan &span : spans) {
            EXPECT_EQ(span.start, at) << text.toStdString();
            EXPECT_GT(span.end, span.start);
            at = span.end;
        }
        EXPECT_EQ(at, text.size()) << text.toStdString();
    }
}

// A paragraph too long to identify at once is taken in stretches; reading may start anywhere in
// it, so each position finds the stretch that walking the paragraph from its start finds.
TEST(LanguageDetector, AnyPositionOfALongParagraphFindsTheStretchThatHoldsIt) {
    const QString sentence = QStringLiteral("Wir sind mit dem Zug nach Hause gefahren. ");
    const qsizetype length = 7 * LanguageDetector::ParagraphLength / 2;
    QString sentences, blanks, letters;
    while (sentences.size() < length)
        sentences += sentence;
    while (blanks.size() < length)
        blanks += QStringLiteral("ohne Punkt und Komma ");
    letters.fill(u'a', length);
    for (const QString &line : {sentences, blanks, letters}) {
        const QString text =
            QStringLiteral("Short first line.\n") + line + QStringLiteral("\nEnd.");
        const LanguageDetector::Paragraph whole = LanguageDetector::lineAt(text, 20);
        ASSERT_EQ(whole.start, 18);
        ASSERT_EQ(whole.end, text.size() - 4);
        int stretches = 0;
        for (qsizetype at = whole.start; at < whole.end; ++stretches) {
            const LanguageDetector::Paragraph stretch =
                LanguageDetector::paragraphAt(text, whole, at);
            ASSERT_EQ(stretch.start, at);
            ASSERT_GT(stretch.end, stretch.start);
            EXPECT_LE(stretch.end - stretch.start, 1.5 * LanguageDetector::ParagraphLength);
            for (const qsizetype inside :
                 {stretch.start + 1, (stretch.start + stretch.end) / 2, stretch.end - 1}) {
                const LanguageDetector::Paragraph found =
                    LanguageDetector::paragraphAt(text, whole, inside);
                EXPECT_EQ(found.start, stretch.start) << inside;
                EXPECT_EQ(found.end, stretch.end) << inside;
            }
            if (line == sentences && stretch.end < whole.end) {
                EXPECT_TRUE(text.mid(0, stretch.end).endsWith(QStringLiteral(". ")))
                    << "cut after a sentence";
            }
            at = stretch.end;
        }
        EXPECT_GE(stretches, 3);
    }
}

} // namespace
