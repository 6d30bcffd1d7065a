#include "speech/voice_list.h"

#include <QCollator>
#include <QHash>
#include <QSet>

#include <unicode/uloc.h>

#include <algorithm>
#include <future>
#include <mutex>

namespace {

// Naming takes about 30 µs a tag, so a thread of its own pays for itself from a few dozen.
constexpr qsizetype NamesPerThread = 32;
constexpr qsizetype MaxNameThreads = 4;

const QString ServiceVendor = QStringLiteral("speech-dispatcher ");
const QString ServiceSuffix = QStringLiteral(" \u2014 speech service");
const QString Dash = QStringLiteral(" \u2014 ");

QString attribute(const SpeechToken &token, const char *name) {
    return token->GetAttribute(QLatin1String(name)).trimmed();
}

// What the list shows of a voice, asked of its token once: a long list asks each of them often.
struct Voice {
    explicit Voice(SpeechToken t)
        : token(std::move(t)), vendor(attribute(token, "Vendor")),
          language(attribute(token, "Language")) {
        if (vendor.startsWith(ServiceVendor))
            module = vendor.mid(ServiceVendor.size()).trimmed();
        name = ownName();
    }

    bool isEspeak() const { return vendor == QLatin1String("espeak-ng"); }

    SpeechToken token;
    QString vendor;
    QString language; // the tag
    QString module;   // the service's module for a voice of the speech service, else empty
    QString name;

private:
    // The voice's own name, without what the engine adds to tell its voices apart: the
    // service's mark, flite's language (its Id names the voice: "flite:slt").
    QString ownName() const {
        if (vendor == QLatin1String("flite"))
            return token->Id().section(u':', 1).trimmed();
        QString own = token->GetAttribute(QStringLiteral("Name"));
        if (!module.isEmpty() && own.endsWith(ServiceSuffix))
            own.chop(ServiceSuffix.size());
        return own.trimmed();
    }
};

// "English" of "English (Great Britain)".
QString baseName(const QString &name) {
    return name.section(QStringLiteral(" ("), 0, 0).trimmed();
}

QByteArray icuLocale(const QLocale &locale) {
    return locale.language() == QLocale::C ? QByteArray("en") : locale.name().toLatin1();
}

// Whether the tag is no more than a language with its script or region: the language's main
// voice, which the language's name names well enough.
bool plainLanguage(const QString &tag) {
    const QStringList parts = tag.split(u'-', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 3)
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &p = parts[i];
        const bool script = p.size() == 4 && p.front().isLetter();
        const bool region = p.size() == 2 || (p.size() == 3 && p.front().isDigit());
        if (!script && !region)
            return false;
    }
    return true;
}

QString kindOf(const Voice &voice) {
    QStringList words;
    // espeak-ng calls every voice without a gender of its own male: no knowledge to show.
    if (!voice.isEspeak()) {
        const QString gender = attribute(voice.token, "Gender");
        if (gender.compare(QLatin1String("Female"), Qt::CaseInsensitive) == 0)
            words << QStringLiteral("woman");
        else if (gender.compare(QLatin1String("Male"), Qt::CaseInsensitive) == 0)
            words << QStringLiteral("man");
    }
    for (const char *name : {"Accent", "Quality"})
        if (const QString word = attribute(voice.token, name); !word.isEmpty())
            words << word;
    return words.join(QStringLiteral(", "));
}

QString engineOf(const Voice &voice) {
    if (!voice.module.isEmpty())
        return QStringLiteral("speech service (%1)").arg(voice.module);
    return voice.vendor;
}

struct Row {
    QString language; // the group; empty for a voice that names no language
    VoiceEntry entry;
    const Voice *voice;
};

// language: the group's name. withName: the voice named also where the language would do.
QString entryText(const Voice &voice, const QString &language, bool withName) {
    QStringList details;
    // espeak-ng's main voice of a language is named after it; the others, and every voice of
    // another engine, by their own names.
    const bool namedByLanguage =
        voice.isEspeak() && plainLanguage(voice.language) &&
        baseName(voice.name).compare(baseName(language), Qt::CaseInsensitive) == 0;
    if ((withName || !namedByLanguage) && !voice.name.isEmpty() &&
        voice.name.compare(language, Qt::CaseInsensitive) != 0)
        details << voice.name;
    if (const QString kind = kindOf(voice); !kind.isEmpty())
        details << kind;
    if (const QString engine = engineOf(voice); !engine.isEmpty())
        details << engine;
    return details.isEmpty() ? language : language + Dash + details.join(QStringLiteral(", "));
}

Row rowFor(const Voice &voice, const QLocale &locale, bool withName) {
    if (voice.language.isEmpty())
        return {QString(), {voice.name, voice.token}, &voice};
    // A language the locale data does not know (Klingon, say) goes by the voice's name.
    QString language = LanguageName(voice.language, locale);
    if (language.isEmpty())
        language = voice.name;
    return {language, {entryText(voice, language, withName), voice.token}, &voice};
}

// The names worked out so far, by locale and tag; as many as the voices there are.
struct KnownNames {
    std::mutex mutex;
    QHash<QString, QString> names;
};
KnownNames &knownNames() {
    static KnownNames known;
    return known;
}
QString nameKey(const QString &tag, const QLocale &locale) {
    return QString::fromLatin1(icuLocale(locale)) + u'\n' + tag;
}

QString workOutLanguageName(const QString &tag, const QLocale &locale) {
    UErrorCode status = U_ZERO_ERROR;
    char id[ULOC_FULLNAME_CAPACITY] = {};
    uloc_forLanguageTag(tag.toLatin1().constData(), id, sizeof id, nullptr, &status);
    if (U_FAILURE(status) || !id[0])
        return {};
    // Only the language, the script and the region: variants and private parts have no names.
    char language[ULOC_LANG_CAPACITY] = {}, script[ULOC_SCRIPT_CAPACITY] = {},
         country[ULOC_COUNTRY_CAPACITY] = {};
    uloc_getLanguage(id, language, sizeof language, &status);
    uloc_getScript(id, script, sizeof script, &status);
    uloc_getCountry(id, country, sizeof country, &status);
    if (U_FAILURE(status) || !language[0])
        return {};
    QByteArray plain = language;
    if (script[0] && qstrnicmp(script, "Qaa", 3) != 0) // Qaaa–Qabx are for private use
        plain += QByteArray("_") + script;
    if (country[0])
        plain += QByteArray("_") + country;

    UChar shown[256] = {};
    const int32_t length =
        uloc_getDisplayName(plain.constData(), icuLocale(locale).constData(), shown, 256, &status);
    if (U_FAILURE(status) || length <= 0)
        return {};
    const QString name = QString::fromUtf16(reinterpret_cast<const char16_t *>(shown),
                                            std::min<int32_t>(length, 256));
    // A language the data does not know is shown by its code: no name.
    if (name.compare(QString::fromLatin1(language), Qt::CaseInsensitive) == 0 ||
        name.startsWith(QString::fromLatin1(language) + u' '))
        return {};
    return name;
}

} // namespace

QString LanguageName(const QString &tag, const QLocale &locale) {
    const QString key = nameKey(tag, locale);
    KnownNames &known = knownNames();
    {
        std::lock_guard lock(known.mutex);
        if (const auto found = known.names.constFind(key); found != known.names.cend())
            return *found;
    }
    const QString name = workOutLanguageName(tag, locale);
    std::lock_guard lock(known.mutex);
    known.names.insert(key, name);
    return name;
}

void KnowLanguageNames(const QStringList &tags, const QLocale &locale) {
    // The window waits for these at its start: shared among a few threads, each name on its own.
    const qsizetype parts = std::clamp<qsizetype>(tags.size() / NamesPerThread, 1, MaxNameThreads);
    const auto nameEvery = [&](qsizetype first) {
        for (qsizetype i = first; i < tags.size(); i += parts)
            LanguageName(tags[i], locale);
    };
    std::vector<std::future<void>> others;
    for (qsizetype part = 1; part < parts; ++part)
        others.push_back(std::async(std::launch::async, nameEvery, part));
    nameEvery(0);
    for (std::future<void> &other : others)
        other.get();
}

std::vector<VoiceEntry> VoiceListEntries(const std::vector<SpeechToken> &tokens,
                                         const QString &keptId, const QLocale &locale) {
    std::vector<Voice> voices;
    voices.reserve(tokens.size());
    for (const SpeechToken &token : tokens)
        voices.emplace_back(token);
    // The names of the in-process espeak-ng voices, which the service's module repeats.
    QSet<QString> inProcess;
    for (const Voice &voice : voices)
        if (voice.isEspeak())
            inProcess.insert(voice.name.toCaseFolded());

    std::vector<Row> rows;
    rows.reserve(voices.size());
    for (const Voice &voice : voices) {
        const bool repeat = voice.module == QLatin1String("espeak-ng") &&
                            inProcess.contains(voice.name.toCaseFolded());
        if (repeat && voice.token->Id() != keptId)
            continue;
        Row row = rowFor(voice, locale, false);
        // Two main voices of one language (espeak-ng has two for Cantonese) keep their names.
        const auto same = [&](const Row &other) { return other.entry.text == row.entry.text; };
        if (auto earlier = std::find_if(rows.begin(), rows.end(), same); earlier != rows.end()) {
            *earlier = rowFor(*earlier->voice, locale, true);
            row = rowFor(voice, locale, true);
        }
        rows.push_back(std::move(row));
    }
    // Voices that name no language keep their place after the languages, in the engines' order.
    // The languages are compared by their collation keys, each made once.
    QCollator collator(locale);
    std::vector<std::pair<QCollatorSortKey, Row *>> keyed;
    keyed.reserve(rows.size());
    std::vector<Row *> unnamed;
    for (Row &row : rows) {
        if (row.language.isEmpty())
            unnamed.push_back(&row);
        else
            keyed.emplace_back(collator.sortKey(row.language), &row);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    std::vector<VoiceEntry> entries;
    entries.reserve(rows.size());
    for (auto &[key, row] : keyed)
        entries.push_back(std::move(row->entry));
    for (Row *row : unnamed)
        entries.push_back(std::move(row->entry));
    return entries;
}
