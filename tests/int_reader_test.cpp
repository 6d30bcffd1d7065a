// Reading integers from settings text.
#include "platform/int_reader.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

constexpr qint32 Fallback = 777;

struct Case {
    const char *text;
    std::optional<qint32> expected; // nullopt: no number, the fallback is read
};

TEST(IntReader, ReadsEachFormAndRejectsEverythingElse) {
    const Case cases[] = {
        // decimal, with blanks and signs
        {"0", 0},
        {"12", 12},
        {"007", 7},
        {"+5", 5},
        {"-5", -5},
        {"   42", 42},
        {" -3", -3},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"00000000000000002147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        // hexadecimal, every prefix, digits of both cases
        {"0x0A", 10},
        {"0X0a", 10},
        {"$A", 10},
        {"x0A", 10},
        {"X1f", 31},
        {"-0x3", -3},
        {"-$A", -10},
        {"+x10", 16},
        {" 0x1F", 31},
        {"  -$10", -16},
        // 32-bit patterns: at most eight significant digits, leading zeros free
        {"$FFFFFFFF", -1},
        {"0xFFFFFFFF", -1},
        {"-$FFFFFFFF", 1},
        {"$80000000", -2147483647 - 1},
        {"-$80000000", -2147483647 - 1},
        {"$7FFFFFFF", 2147483647},
        {"$000000000FFFFFFFF", -1},
        {"$100000000", std::nullopt},
        {"0x123456789", std::nullopt},
        {"0xFFFFFF", 0xFFFFFF},
        // no number at all
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"$", std::nullopt},
        {"x", std::nullopt},
        {"0x", std::nullopt},
        {"-0x", std::nullopt},
        {"yes", std::nullopt},
        {"true", std::nullopt},
        {"FF", std::nullopt},
        {"0b101", std::nullopt},
        // anything after the number, or in the wrong place
        {"12abc", std::nullopt},
        {"5 ", std::nullopt},
        {"1 2", std::nullopt},
        {"1.5", std::nullopt},
        {"$1G", std::nullopt},
        {"- 5", std::nullopt},
        {"--5", std::nullopt},
        {"+-5", std::nullopt},
        {"$-5", std::nullopt},
        {"0x$5", std::nullopt},
        {"0x0x5", std::nullopt},
        {"\t5", std::nullopt}, // only the blank is skipped
        {"1e3", std::nullopt},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(ParseProfileInteger(text), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(ReadProfileInteger(text, Fallback), c.expected.value_or(Fallback))
            << '"' << c.text << '"';
    }
}

TEST(IntReader, DigitsOutsideAsciiAreNoDigits) {
    EXPECT_EQ(ParseProfileInteger(u"\u0661\u0662"), std::nullopt); // Arabic-Indic 12
    EXPECT_EQ(ParseProfileInteger(u"\uFF11"), std::nullopt);       // fullwidth 1
    EXPECT_EQ(ParseProfileInteger(u"\u00A05"), std::nullopt);      // no-break space
}

} // namespace
