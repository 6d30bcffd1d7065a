#include "speech/engine/in_process/voice_cache.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace VoiceCache {

namespace {

constexpr int Format = 1; // raised when the file's layout changes

// A folder's time changes whenever a file in it is added, removed or renamed, as a package
// manager installs by renaming.
void addFolder(QByteArray &key, const QString &path, const QString &base) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return;
    key += QStringLiteral("%1 %2.%3 %4\n")
               .arg(path.mid(base.size()))
               .arg(qint64(status.st_mtim.tv_sec))
               .arg(qint64(status.st_mtim.tv_nsec))
               .arg(qulonglong(status.st_ino))
               .toUtf8();
}

} // namespace

QByteArray key(const QString &dataPath, const QByteArray &version) {
    QByteArray result = "espeak-ng " + version + '\n' + dataPath.toUtf8() + '\n';
    bool any = false;
    for (const QString &top : {QStringLiteral("/voices"), QStringLiteral("/lang")}) {
        const QString root = dataPath + top;
        if (!QFileInfo(root).isDir())
            continue;
        any = true;
        addFolder(result, root, dataPath);
        QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList found;
        while (folders.hasNext())
            found << folders.next();
        found.sort(); // the walk's order is the file system's
        for (const QString &folder : found)
            addFolder(result, folder, dataPath);
    }
    return any ? result : QByteArray();
}

std::optional<Voices> read(const QString &file, const QByteArray &key) {
    QFile in(file);
    if (key.isEmpty() || !in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
    if (root.value(QLatin1String("format")).toInt() != Format ||
        root.value(QLatin1String("key")).toString().toUtf8() != key)
        return std::nullopt;
    Voices found;
    found.defaultVoice = root.value(QLatin1String("default")).toString().toStdString();
    std::vector<EspeakLibrary::VoiceInfo> &voices = found.voices;
    for (const QJsonValue &value : root.value(QLatin1String("voices")).toArray()) {
        const QJsonObject entry = value.toObject();
        EspeakLibrary::VoiceInfo voice;
        voice.identifier = entry.value(QLatin1String("identifier")).toString().toStdString();
        voice.name = entry.value(QLatin1String("name")).toString();
        voice.language = entry.value(QLatin1String("language")).toString();
        for (const QJsonValue &language : entry.value(QLatin1String("languages")).toArray())
            voice.languages << language.toString();
        voice.gender = entry.value(QLatin1String("gender")).toInt();
        if (voice.identifier.empty() || voice.name.isEmpty())
            return std::nullopt; // not what was written
        voices.push_back(std::move(voice));
    }
    if (voices.empty() || found.defaultVoice.empty())
        return std::nullopt;
    return found;
}

bool write(const QString &file, const QByteArray &key, const Voices &voices) {
    if (key.isEmpty())
        return false;
    QJsonArray list;
    for (const EspeakLibrary::VoiceInfo &voice : voices.voices) {
        QJsonObject entry;
        entry.insert(QLatin1String("identifier"), QString::fromStdString(voice.identifier));
        entry.insert(QLatin1String("name"), voice.name);
        entry.insert(QLatin1String("language"), voice.language);
        entry.insert(QLatin1String("languages"), QJsonArray::fromStringList(voice.languages));
        entry.insert(QLatin1String("gender"), voice.gender);
        list.append(entry);
    }
    QJsonObject root;
    root.insert(QLatin1String("format"), Format);
    root.insert(QLatin1String("key"), QString::fromUtf8(key));
    root.insert(QLatin1String("default"), QString::fromStdString(voices.defaultVoice));
    root.insert(QLatin1String("voices"), list);
    if (!QFileInfo(file).dir().mkpath(QStringLiteral(".")))
        return false;
    QSaveFile out(file);
    return out.open(QIODevice::WriteOnly) &&
           out.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) >= 0 && out.commit();
}

QString defaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/kavix/espeak-ng-voices.json");
}

} // namespace VoiceCache
