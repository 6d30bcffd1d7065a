// Positions reported in code points of one chunk, mapped to UTF-16 indices of the whole text.
#include "speech/engine/text_positions.h"

#include <QString>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct PositionCase {
    const char *name;
    QString text;
    qsizetype chunkStart;
    qsizetype chunkEnd;
    std::vector<std::pair<qsizetype, qsizetype>> codePointToUtf16;
};

class ChunkPositionsTable : public ::testing::TestWithParam<PositionCase> {};

TEST_P(ChunkPositionsTable, MapsCodePointsOfTheChunkToUtf16OfTheText) {
    const PositionCase &c = GetParam();
    const ChunkPositions positions(c.text, c.chunkStart, c.chunkEnd);
    for (const auto &[codePoint, utf16] : c.codePointToUtf16)
        EXPECT_EQ(positions.toUtf16(codePoint), utf16) << "code point " << codePoint;
}

// "a😀b" is a, a surrogate pair, b: three code points, four UTF-16 units.
const QString Emoji = u"a\U0001F600b"_s;

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkPositionsTable,
    ::testing::Values(
        PositionCase{"PlainChunkIsAnOffset", u"one two three"_s, 4, 13, {{0, 4}, {3, 7}, {9, 13}}},
        PositionCase{"PairCountsOnceAsACodePoint", Emoji, 0, 4, {{0, 0}, {1, 1}, {2, 3}, {3, 4}}},
        PositionCase{"PairsInALaterChunk",
                     u"xx"_s + Emoji + Emoji,
                     2,
                     10,
                     {{0, 2}, {1, 3}, {2, 5}, {3, 6}, {4, 7}, {5, 9}, {6, 10}}},
        PositionCase{"BeyondTheChunkIsClampedToItsEnd", Emoji, 0, 4, {{7, 4}, {-2, 0}}},
        PositionCase{"PlainBeyondTheChunkIsClampedToo", u"abcdef"_s, 1, 4, {{10, 4}, {-1, 1}}},
        PositionCase{"LoneSurrogatesCountAsOneEach",
                     u"a\xD83D"
                     u"b\xDE00"_s,
                     0,
                     4,
                     {{1, 1}, {2, 2}, {3, 3}}}),
    [](const auto &info) { return info.param.name; });

TEST(SpokenTextChunks, NeverEndInsideASurrogatePair) {
    QString text;
    for (int i = 0; i < 400; ++i)
        text += u"\U0001F600"_s; // no blank and no sentence end: the cut falls anywhere
    for (qsizetype maxLength : {7, 8, 99, 100, 101}) {
        qsizetype start = 0;
        while (start < text.size()) {
            const qsizetype end = SpokenText::chunkEnd(text, start, maxLength);
            ASSERT_GT(end, start) << "max " << maxLength;
            ASSERT_LE(end - start, maxLength);
            ASSERT_FALSE(end < text.size() && text[end].isLowSurrogate())
                << "max " << maxLength << " cut at " << end;
            start = end;
        }
    }
}

TEST(SpokenTextChunks, PreferASentenceEndThenABlankInTheSecondHalf) {
    const QString text = u"First part here. Second part goes on and on"_s;
    const qsizetype sentence = SpokenText::chunkEnd(text, 0, 30);
    EXPECT_EQ(text.left(sentence).trimmed(), u"First part here."_s);
    const QString words = u"aaaa bbbb cccc dddd eeee"_s;
    const qsizetype blank = SpokenText::chunkEnd(words, 0, 12);
    EXPECT_TRUE(words.left(blank).endsWith(u' ') || words[blank] == u' ')
        << words.left(blank).toStdString();
}

} // namespace
