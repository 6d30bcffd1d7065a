#pragma once

#include "speech/engine/speech_api.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

// One entry of the voice list: what it shows and the voice it stands for.
struct VoiceEntry {
    QString text;
    SpeechToken token;
};

// The voice list as people read it: grouped by language, the groups sorted by the language's
// name in the locale, each entry naming the voice where the language alone does not, its kind
// where known, and its engine: "English (United States) — slt, woman, flite". Within a language
// the engines' order stays. The speech service's voices that only repeat an in-process espeak-ng
// voice through the service's espeak-ng module are left out, unless keptId names one.
std::vector<VoiceEntry> VoiceListEntries(const std::vector<SpeechToken> &voices,
                                         const QString &keptId, const QLocale &locale = QLocale());

// The name of a language tag's language (with its script and region) in the locale: "en-gb" is
// "English (United Kingdom)" in English. Empty for a tag the locale data does not know.
QString LanguageName(const QString &tag, const QLocale &locale);

// Works the names of these tags out ahead, on any thread, so that LanguageName finds them: the
// locale data takes most of what a long voice list costs.
void KnowLanguageNames(const QStringList &tags, const QLocale &locale);
