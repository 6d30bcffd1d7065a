#include "platform/int_reader.h"

#include <QString>

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool isDecimal(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// The length of a hexadecimal prefix at the start of text, 0 when there is none.
qsizetype hexPrefixLength(QStringView text) {
    if (text.startsWith(u"0x") || text.startsWith(u"0X"))
        return 2;
    if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X'))
        return 1;
    return 0;
}

std::optional<quint32> parseHex(QStringView digits) {
    if (digits.isEmpty())
        return std::nullopt;
    quint32 pattern = 0;
    int significant = 0;
    for (QChar c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        if (significant > 0 || d != 0)
            ++significant;
        if (significant > 8)
            return std::nullopt;
        pattern = (pattern << 4) | quint32(d);
    }
    return pattern;
}

std::optional<qint32> parseDecimal(QStringView digits, bool negative) {
    if (digits.isEmpty())
        return std::nullopt;
    const qint64 limit = negative ? 2147483648LL : 2147483647LL;
    qint64 value = 0;
    for (QChar c : digits) {
        if (!isDecimal(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > limit)
            return std::nullopt;
    }
    return qint32(negative ? -value : value);
}

} // namespace

std::optional<qint32> ParseProfileInteger(QStringView input) {
    // "0x1F" is first rewritten as "$1F"; the prefix after blanks or a sign is read below.
    QString rewritten;
    QStringView text = input;
    if (text.size() > 2 && (text.startsWith(u"0x") || text.startsWith(u"0X"))) {
        rewritten = QLatin1Char('$') + text.mid(2).toString();
        text = rewritten;
    }

    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    const QStringView rest = text.mid(i);
    if (const qsizetype prefix = hexPrefixLength(rest)) {
        const std::optional<quint32> pattern = parseHex(rest.mid(prefix));
        if (!pattern)
            return std::nullopt;
        // Two's complement: FFFFFFFF is -1, and "-" negates the pattern.
        return qint32(negative ? 0u - *pattern : *pattern);
    }
    return parseDecimal(rest, negative);
}

qint32 ReadProfileInteger(QStringView text, qint32 fallback) {
    return ParseProfileInteger(text).value_or(fallback);
}
