#pragma once

#include <QStringView>

#include <optional>

// How a settings value becomes an integer: optional blanks and sign, then either a hexadecimal
// number ("$", "x", "X", "0x" or "0X" and up to eight significant digits, taken as a 32-bit
// pattern) or a decimal number within 32 bits, and nothing after it.
std::optional<qint32> ParseProfileInteger(QStringView text);

// The parsed value, or fallback when the text is no such number.
qint32 ReadProfileInteger(QStringView text, qint32 fallback);
