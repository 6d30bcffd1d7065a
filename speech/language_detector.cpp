#include "speech/language_detector.h"

#include <cld2/public/compact_lang_det.h>
#include <cstdio> // cld2's header uses FILE without including it

#include <QByteArray>
#include <QStringList>

#include <algorithm>

namespace {

// The language of a script that one language alone writes; empty for the others.
QString scriptLanguage(char32_t c) {
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF))
        return QStringLiteral("ja"); // kana
    if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
        (c >= 0x3130 && c <= 0x318F))
        return QStringLiteral("ko");
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF))
        return QStringLiteral("zh"); // Han, unless kana comes too
    if (c >= 0x0370 && c <= 0x03FF)
        return QStringLiteral("el");
    if (c >= 0x0590 && c <= 0x05FF)
        return QStringLiteral("he");
    if (c >= 0x0E00 && c <= 0x0E7F)
        return QStringLiteral("th");
    if (c >= 0x0530 && c <= 0x058F)
        return QStringLiteral("hy");
    if (c >= 0x10A0 && c <= 0x10FF)
        return QStringLiteral("ka");
    return {};
}

bool isCyrillic(char32_t c) {
    return c >= 0x0400 && c <= 0x052F;
}

struct Scripts {
    QString only;          // the one script language of every letter, if so
    bool cyrillic = false; // every letter Cyrillic
};

Scripts scriptsOf(QStringView text) {
    Scripts result;
    bool letters = false, mixed = false, allCyrillic = true, kana = false, han = false;
    for (const char32_t c : text.toUcs4()) {
        if (!QChar::isLetter(c))
            continue;
        const QString language = scriptLanguage(c);
        kana = kana || language == QLatin1String("ja");
        han = han || language == QLatin1String("zh");
        allCyrillic = allCyrillic && isCyrillic(c);
        if (!letters)
            result.only = language;
        else if (language != result.only && !(kana && han))
            mixed = true;
        letters = true;
    }
    if (!letters || mixed || result.only.isEmpty())
        result.only.clear();
    if (kana)
        result.only = mixed ? QString() : QStringLiteral("ja");
    result.cyrillic = letters && allCyrillic;
    return result;
}

bool endsSentence(QChar c) {
    return c == u'.' || c == u'!' || c == u'?' || c == u'\u3002' || c == u'\uFF01' ||
           c == u'\uFF1F' || c == u'\u2026';
}

// Sentence ends inside [start, end): after a closing mark and the blanks that follow it.
std::vector<qsizetype> sentenceEnds(const QString &text, qsizetype start, qsizetype end) {
    std::vector<qsizetype> ends;
    for (qsizetype i = start; i < end; ++i) {
        if (!endsSentence(text[i]))
            continue;
        qsizetype next = i + 1;
        while (next < end && (endsSentence(text[next]) || text[next] == u'"' ||
                              text[next] == u'\u201D' || text[next] == u')'))
            ++next;
        const bool wide = text[i].unicode() >= 0x3000;
        if (next < end && !wide && !text[next].isSpace())
            continue; // 3.5, e.g., a.m.
        while (next < end && text[next].isSpace())
            ++next;
        ends.push_back(next);
        i = next - 1;
    }
    if (ends.empty() || ends.back() != end)
        ends.push_back(end);
    return ends;
}

void append(std::vector<LanguageSpan> &spans, qsizetype start, qsizetype end,
            const QString &language) {
    if (start >= end)
        return;
    if (!spans.empty() && spans.back().language == language)
        spans.back().end = end;
    else
        spans.push_back({start, end, language});
}

} // namespace

QString LanguageDetector::identify(QStringView text) {
    const Scripts scripts = scriptsOf(text);
    if (!scripts.only.isEmpty())
        return scripts.only;
    const QByteArray utf8 = text.toUtf8();
    bool reliable = false;
    const CLD2::Language language =
        CLD2::DetectLanguage(utf8.constData(), int(utf8.size()), true, &reliable);
    if (language == CLD2::UNKNOWN_LANGUAGE || !reliable)
        return scripts.cyrillic ? QStringLiteral("ru") : QString();
    const QString code = QString::fromLatin1(CLD2::LanguageCode(language)).section(u'-', 0, 0);
    // cld2 now and then names a Latin-script language for a Cyrillic text.
    if (scripts.cyrillic &&
        !QStringList{QStringLiteral("ru"), QStringLiteral("uk"), QStringLiteral("be"),
                     QStringLiteral("bg"), QStringLiteral("sr"), QStringLiteral("mk"),
                     QStringLiteral("kk"), QStringLiteral("ky"), QStringLiteral("mn"),
                     QStringLiteral("tg")}
             .contains(code))
        return QStringLiteral("ru");
    return code;
}

LanguageDetector::Paragraph LanguageDetector::lineAt(const QString &text, qsizetype position) {
    qsizetype start = 0;
    for (qsizetype before = position;;) {
        const qsizetype lineBreak = before > 0 ? text.lastIndexOf(u'\n', before - 1) : -1;
        if (lineBreak < 0)
            break;
        qsizetype next = lineBreak + 1;
        while (next < text.size() && text[next].isSpace())
            ++next;
        if (next <= position) {
            start = next;
            break;
        }
        before = lineBreak; // position lies in the blanks after that line break
    }
    qsizetype end = text.indexOf(u'\n', start);
    end = end < 0 ? text.size() : end + 1;
    while (end < text.size() && text[end].isSpace())
        ++end; // blank lines go with the paragraph before
    return {start, end};
}

namespace {

// Where a long paragraph's stretch number k begins: after the first sentence end within half a
// stretch of k stretches in, else after a blank there, else right there.
qsizetype stretchStart(const QString &text, LanguageDetector::Paragraph line, qsizetype k) {
    constexpr qsizetype Length = LanguageDetector::ParagraphLength;
    const qsizetype from = line.start + k * Length;
    if (k == 0 || from >= line.end)
        return std::min(from, line.end);
    const qsizetype limit = std::min(line.end, from + Length / 2);
    qsizetype blank = -1;
    for (qsizetype i = from; i < limit; ++i) {
        if (!text[i].isSpace())
            continue;
        if (i > 0 && endsSentence(text[i - 1]))
            return i + 1;
        if (blank < 0)
            blank = i + 1;
    }
    if (blank >= 0)
        return blank;
    return text[from].isLowSurrogate() ? from + 1 : from;
}

} // namespace

LanguageDetector::Paragraph LanguageDetector::paragraphAt(const QString &text, Paragraph line,
                                                          qsizetype position) {
    if (line.end - line.start <= ParagraphLength)
        return line;
    const qsizetype k = (position - line.start) / ParagraphLength;
    const qsizetype here = stretchStart(text, line, k);
    if (position < here)
        return {stretchStart(text, line, k - 1), here};
    return {here, stretchStart(text, line, k + 1)};
}

std::vector<LanguageSpan> LanguageDetector::paragraphSpans(const QString &text,
                                                           Paragraph paragraph) {
    std::vector<LanguageSpan> result;
    const auto [start, end] = paragraph;
    const QString language = identify(QStringView(text).mid(start, end - start));
    qsizetype from = start;
    for (const qsizetype to : sentenceEnds(text, start, end)) {
        const QStringView sentence = QStringView(text).mid(from, to - from).trimmed();
        QString own = language;
        if (sentence.size() >= SentenceLength && to - from < end - start)
            if (QString found = identify(sentence); !found.isEmpty())
                own = std::move(found);
        append(result, from, to, own);
        from = to;
    }
    return result;
}

std::vector<LanguageSpan> LanguageDetector::spans(const QString &text) {
    std::vector<LanguageSpan> result;
    for (qsizetype start = 0; start < text.size();) {
        const Paragraph line = lineAt(text, start);
        for (qsizetype at = start; at < line.end;) {
            const Paragraph paragraph = paragraphAt(text, line, at);
            for (const LanguageSpan &span : paragraphSpans(text, paragraph))
                append(result, span.start, span.end, span.language);
            at = paragraph.end;
        }
        start = line.end;
    }
    return result;
}
