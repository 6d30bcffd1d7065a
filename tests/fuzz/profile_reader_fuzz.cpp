// Any file content: reading never fails, and a write changes the written key and no other.
#include "platform/profile_file.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

const char16_t *const Sections[] = {u"Settings", u"settings", u"Other", u" S "};
const char16_t *const Keys[] = {u"Rate", u"RATE", u"FontName", u"k"};

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the names and the value; the rest is the file.
    const uint8_t pick = data[0];
    const QByteArray content(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QStringView section = Sections[pick & 3];
    const QStringView key = Keys[(pick >> 2) & 3];
    const QStringView otherSection = Sections[(pick >> 4) & 3];
    const QStringView otherKey = Keys[(pick >> 6) & 3];
    const QString value = (pick & 0x80) ? QString::number(pick) : QStringLiteral(" a=b;c\r\nd ");

    for (QStringView s : Sections)
        for (QStringView k : Keys)
            (void)ProfileText::value(content, s, k);

    const std::optional<QString> otherBefore = ProfileText::value(content, otherSection, otherKey);
    const std::optional<QByteArray> written = ProfileText::withValue(content, section, key, value);
    check(written.has_value());
    QString expected = value;
    expected.replace(u'\r', u' ').replace(u'\n', u' ');
    while (expected.startsWith(u' '))
        expected.remove(0, 1);
    while (expected.endsWith(u' '))
        expected.chop(1);
    check(ProfileText::value(*written, section, key) == expected);

    const bool sameSection =
        section.trimmed().compare(otherSection.trimmed(), Qt::CaseInsensitive) == 0;
    const bool sameKey = key.compare(otherKey, Qt::CaseInsensitive) == 0;
    if (!(sameSection && sameKey))
        check(ProfileText::value(*written, otherSection, otherKey) == otherBefore);
    // Writing the same again changes nothing more.
    check(ProfileText::withValue(*written, section, key, value) == written);
    return 0;
}
