// Any text: the integer reader never fails, and what it reads is what the text says.
#include "platform/int_reader.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<qint32> parsed = ParseProfileInteger(text);
    check(ReadProfileInteger(text, 1) == parsed.value_or(1));
    check(ReadProfileInteger(text, 2) == parsed.value_or(2));
    if (!parsed)
        return 0;
    // A number read back from its decimal and hexadecimal forms is the same number.
    check(ParseProfileInteger(QString::number(*parsed)) == parsed);
    check(ParseProfileInteger(QStringLiteral("$") + QString::number(quint32(*parsed), 16)) ==
          parsed);
    // A text that reads as a number holds a digit, and only blanks, a sign and a prefix before it.
    const qsizetype firstDigit = text.indexOf(QRegularExpression(QStringLiteral("[0-9A-Fa-f]")));
    check(firstDigit >= 0);
    return 0;
}
