#include "speech/engine/in_process/voice_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace VoiceCache {

namespace {

constexpr int Format = 1; // raised when the file's layout changes

// A folder's time changes whenever a file in it is added, removed or renamed, as a package
// manager installs by renaming; a file's own, when it is edited in place. Every entry is looked
// at on each start, so the walk stays with plain system calls: a few hundred of them.
void addEntry(QCryptographicHash &key, const std::string &relative, const struct stat &status) {
    const qint64 fields[] = {qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec),
                             qint64(status.st_ino), qint64(status.st_size)};
    key.addData(QByteArrayView(relative.data(), qsizetype(relative.size() + 1))); // with its NUL
    key.addData(QByteArrayView(reinterpret_cast<const char *>(fields), sizeof fields));
}

// Symbolic links are entered as what they point to, never walked into, as before; the depth is
// bounded all the same. Looked up beside the open folder: a few hundred short look-ups.
void addFolder(QCryptographicHash &key, int parent, const char *name, const std::string &relative,
               int depth) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return;
    }
    std::vector<std::pair<std::string, bool>> entries; // name, a folder of its own
    while (const dirent *entry = ::readdir(folder)) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) { // a file system that does not say
            struct stat own {};
            isFolder = ::fstatat(fd, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(own.st_mode);
        }
        entries.emplace_back(entryName, isFolder);
    }
    std::sort(entries.begin(), entries.end()); // the walk's order is the file system's
    for (const auto &[entryName, isFolder] : entries) {
        const std::string path = relative + '/' + entryName;
        struct stat status {};
        if (::fstatat(fd, entryName.c_str(), &status, 0) != 0)
            continue;
        addEntry(key, path, status);
        if (isFolder && depth < 8)
            addFolder(key, fd, entryName.c_str(), path, depth + 1);
    }
    ::closedir(folder); // and fd with it
}

} // namespace

QByteArray key(const QString &dataPath, const QByteArray &version) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const std::string base = QFile::encodeName(dataPath).toStdString();
    bool any = false;
    for (const std::string top : {"/voices", "/lang"}) {
        struct stat status {};
        if (::stat((base + top).c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        any = true;
        addEntry(hash, top, status);
        addFolder(hash, AT_FDCWD, (base + top).c_str(), top, 0);
    }
    if (!any)
        return {};
    return "espeak-ng " + version + '\n' + dataPath.toUtf8() + '\n' + hash.result().toHex() + '\n';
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
