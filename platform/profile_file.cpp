#include "platform/profile_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

// ---- system calls

int FileSteps::open(const char *path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
ssize_t FileSteps::write(int fd, const void *data, size_t size) {
    return ::write(fd, data, size);
}
int FileSteps::fsync(int fd) {
    return ::fsync(fd);
}
int FileSteps::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
int FileSteps::fchown(int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group);
}
int FileSteps::ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
int FileSteps::reserve(int fd, off_t length) {
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
}
int FileSteps::flock(int fd, int operation) {
    return ::flock(fd, operation);
}
int FileSteps::close(int fd) {
    return ::close(fd);
}
int FileSteps::rename(const char *from, const char *to) {
    return ::rename(from, to);
}
int FileSteps::unlink(const char *path) {
    return ::unlink(path);
}

namespace {

FileSteps *installedSteps = nullptr;
std::chrono::milliseconds lockWait{2000};

FileSteps &steps() {
    static FileSteps system;
    return installedSteps ? *installedSteps : system;
}

} // namespace

FileSteps &CurrentFileSteps() {
    return steps();
}

FileSteps *SetFileSteps(FileSteps *replacement) {
    FileSteps *previous = installedSteps;
    installedSteps = replacement;
    return previous;
}

std::chrono::milliseconds SetProfileLockWait(std::chrono::milliseconds wait) {
    return std::exchange(lockWait, wait);
}

// ---- the format

namespace {

struct Line {
    qsizetype begin; // first byte of the text
    qsizetype end;   // one past the text, before the line end
    qsizetype next;  // one past the line end
};

// Lines end at "\n"; a "\r" just before it, or at the very end of the file, belongs to the end.
std::vector<Line> splitLines(const QByteArray &content) {
    std::vector<Line> lines;
    qsizetype begin = 0;
    while (begin < content.size()) {
        const qsizetype newline = content.indexOf('\n', begin);
        const qsizetype next = newline < 0 ? content.size() : newline + 1;
        qsizetype end = newline < 0 ? content.size() : newline;
        if (end > begin && content[end - 1] == '\r')
            --end;
        lines.push_back({begin, end, next});
        begin = next;
    }
    return lines;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.sliced(from, to - from);
}

enum class Kind { Other, Section, Key };

struct ParsedLine {
    Kind kind = Kind::Other;
    QString name;
    QByteArrayView value;
};

ParsedLine parseLine(const QByteArray &content, const Line &line) {
    QByteArrayView text(content.constData() + line.begin, line.end - line.begin);
    if (line.begin == 0 && text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3); // a byte order mark some editors write
    text = trimmed(text);
    ParsedLine parsed;
    if (text.isEmpty() || text.front() == ';')
        return parsed;
    if (text.front() == '[') {
        const qsizetype close = text.indexOf(']');
        if (close > 0) {
            parsed.kind = Kind::Section;
            parsed.name = QString::fromUtf8(trimmed(text.sliced(1, close - 1)));
        }
        return parsed;
    }
    const qsizetype equals = text.indexOf('=');
    if (equals <= 0)
        return parsed;
    const QByteArrayView name = trimmed(text.first(equals));
    if (name.isEmpty())
        return parsed;
    parsed.kind = Kind::Key;
    parsed.name = QString::fromUtf8(name);
    parsed.value = trimmed(text.sliced(equals + 1));
    return parsed;
}

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Two names are the same name exactly when these are equal: what a case-insensitive compare
// looks at, each UTF-16 unit's folded character, a low surrogate taken with the high one before.
std::u32string foldedName(QStringView name) {
    std::u32string folded;
    folded.reserve(size_t(name.size()));
    char32_t last = 0;
    for (const QChar unit : name) {
        char32_t character = unit.unicode();
        if (QChar::isLowSurrogate(character) && QChar::isHighSurrogate(last))
            character = QChar::surrogateToUcs4(last, character);
        last = unit.unicode();
        folded.push_back(QChar::toCaseFolded(character));
    }
    return folded;
}

QString cutValue(QString value) {
    if (value.size() > ProfileText::MaxValueLength) {
        qsizetype length = ProfileText::MaxValueLength;
        if (value[length - 1].isHighSurrogate())
            --length; // never half a character
        value.truncate(length);
    }
    return value;
}

QByteArray lineEndOf(const QByteArray &content) {
    const qsizetype newline = content.indexOf('\n');
    if (newline > 0 && content[newline - 1] == '\r')
        return "\r\n";
    return "\n";
}

bool hasLineBreak(QStringView text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

bool isWritableSection(QStringView section) {
    const QStringView name = section.trimmed();
    return !name.isEmpty() && !hasLineBreak(name) && !name.contains(u']');
}

bool isWritableKey(QStringView key) {
    const QStringView name = key.trimmed();
    return !name.isEmpty() && !hasLineBreak(name) && !name.contains(u'=') &&
           !name.startsWith(u'[') && !name.startsWith(u';');
}

} // namespace

namespace ProfileText {

std::optional<QString> value(const QByteArray &content, QStringView section, QStringView key) {
    const QStringView wantedSection = section.trimmed();
    const QStringView wantedKey = key.trimmed();
    bool inSection = false;
    for (const Line &line : splitLines(content)) {
        const ParsedLine parsed = parseLine(content, line);
        if (parsed.kind == Kind::Section)
            inSection = sameName(parsed.name, wantedSection);
        else if (parsed.kind == Kind::Key && inSection && sameName(parsed.name, wantedKey))
            return cutValue(QString::fromUtf8(parsed.value));
    }
    return std::nullopt;
}

QStringList keys(const QByteArray &content, QStringView section) {
    const QStringView wantedSection = section.trimmed();
    QStringList result;
    bool inSection = false;
    for (const Line &line : splitLines(content)) {
        const ParsedLine parsed = parseLine(content, line);
        if (parsed.kind == Kind::Section)
            inSection = sameName(parsed.name, wantedSection);
        else if (parsed.kind == Kind::Key && inSection &&
                 !result.contains(parsed.name, Qt::CaseInsensitive))
            result << parsed.name;
    }
    return result;
}

std::optional<QByteArray> withValue(const QByteArray &content, QStringView section, QStringView key,
                                    QStringView value) {
    if (!isWritableSection(section) || !isWritableKey(key))
        return std::nullopt;
    const QStringView wantedSection = section.trimmed();
    const QStringView wantedKey = key.trimmed();
    QString flatValue = value.toString();
    flatValue.replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray keyLine = (wantedKey.toString() + u'=' + flatValue).toUtf8();
    const QByteArray lineEnd = lineEndOf(content);

    const std::vector<Line> lines = splitLines(content);
    bool inSection = false;
    bool inFirstBlock = false;
    const Line *firstHeader = nullptr;
    const Line *lastKeyOfFirstBlock = nullptr;
    for (const Line &line : lines) {
        const ParsedLine parsed = parseLine(content, line);
        if (parsed.kind == Kind::Section) {
            inSection = sameName(parsed.name, wantedSection);
            inFirstBlock = inSection && !firstHeader;
            if (inFirstBlock)
                firstHeader = &line;
        } else if (parsed.kind == Kind::Key && inSection) {
            if (sameName(parsed.name, wantedKey)) {
                QByteArray result = content;
                result.replace(line.begin, line.end - line.begin, keyLine);
                return result;
            }
            if (inFirstBlock)
                lastKeyOfFirstBlock = &line;
        }
    }

    QByteArray result = content;
    if (firstHeader) {
        const Line &after = lastKeyOfFirstBlock ? *lastKeyOfFirstBlock : *firstHeader;
        QByteArray insertion = keyLine + lineEnd;
        if (after.next == after.end) // the last line of the file, without a line end
            insertion.prepend(lineEnd);
        else if (content[after.next - 1] == '\r') // a file ending in a bare "\r"
            insertion.prepend('\n');
        result.insert(after.next, insertion);
        return result;
    }
    if (!result.isEmpty()) {
        if (result.endsWith('\r'))
            result.append('\n');
        else if (!result.endsWith('\n'))
            result.append(lineEnd);
    }
    result += '[' + wantedSection.toString().toUtf8() + ']' + lineEnd + keyLine + lineEnd;
    return result;
}

SectionValues::SectionValues(const QByteArray &content, QStringView section) {
    const QStringView wantedSection = section.trimmed();
    bool inSection = false;
    for (const Line &line : splitLines(content)) {
        const ParsedLine parsed = parseLine(content, line);
        if (parsed.kind == Kind::Section)
            inSection = sameName(parsed.name, wantedSection);
        else if (parsed.kind == Kind::Key && inSection)
            m_values.try_emplace(foldedName(parsed.name),
                                 cutValue(QString::fromUtf8(parsed.value)));
    }
}

std::optional<QString> SectionValues::value(QStringView key) const {
    const auto found = m_values.find(foldedName(key.trimmed()));
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

} // namespace ProfileText

// ---- files

namespace {

QByteArray nativePath(const QString &path) {
    return QFile::encodeName(path);
}

// Whether path names something that is read as a profile, or nothing: a FIFO, a device or a
// folder counts as unreadable, and would block or never end.
bool isRegularOrMissing(const QByteArray &path) {
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return S_ISREG(info.st_mode);
}

// The whole file; empty when it does not exist, nullopt when it exists but cannot be read: not a
// regular file, or larger than MaxProfileFileSize.
std::optional<QByteArray> readWholeFile(const QString &path) {
    const QByteArray native = nativePath(path);
    // Never open what is not a plain file: opening a device may do something of its own.
    if (!isRegularOrMissing(native))
        return std::nullopt;
    // Non-blocking all the same: a FIFO put there since the check must not stop the window.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return QByteArray();
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MaxProfileFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte past the bound tells a file that grew beyond it, or whose size is not told.
    QByteArray content;
    char buffer[65536];
    while (content.size() <= MaxProfileFileSize) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    ::close(fd);
    if (content.size() > MaxProfileFileSize)
        return std::nullopt;
    return content;
}

// A link is followed, so that the file it names is saved and the link stays.
QString savedPath(const QString &path) {
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

QString besideFile(const QString &target, const QString &suffix) {
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + suffix;
}

bool writeAll(int fd, const QByteArray &content) {
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n =
            steps().write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool isSameFile(int fd, const QByteArray &path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Saves of one file, by this program or another copy of it, one at a time. The lock is a file
// beside the saved one, so that replacing the saved file cannot take the lock away with its old
// inode; the holder removes it as it lets go. Where the folder takes no lock file, the saved
// file itself is locked: it is then written in place, so its inode stays.
class SaveLock {
public:
    explicit SaveLock(const QString &target)
        : m_deadline(std::chrono::steady_clock::now() + lockWait) {
        m_path = nativePath(besideFile(target, QStringLiteral(".lock")));
        if (acquire(O_RDONLY | O_CREAT)) {
            m_ownFile = true;
            return;
        }
        if (m_fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            m_path = nativePath(target);
            acquire(O_RDONLY);
        }
        if (!m_held && m_fd >= 0) {
            steps().close(m_fd);
            m_fd = -1;
        }
    }
    ~SaveLock() {
        if (!m_held)
            return;
        if (m_ownFile)
            steps().unlink(m_path.constData()); // before letting go: see acquire()
        steps().close(m_fd);
    }
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;

    bool held() const { return m_held; }
    // While the lock file is held, no other save of ours has a temporary file in the folder.
    bool guardsFolder() const { return m_held && m_ownFile; }

private:
    // m_fd stays open (and errno set) when the lock could not be had within the wait.
    bool acquire(int flags) {
        for (;;) {
            m_fd = steps().open(m_path.constData(), flags | O_CLOEXEC, 0644);
            if (m_fd < 0)
                return false;
            if (!lockWithinWait())
                return false;
            // A holder before us may have removed the file as it let go: lock the one there now.
            if (isSameFile(m_fd, m_path)) {
                m_held = true;
                return true;
            }
            steps().close(m_fd);
            m_fd = -1;
        }
    }

    // Never blocks without bound: the window waits for this.
    bool lockWithinWait() {
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (steps().flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return false;
            const auto now = std::chrono::steady_clock::now();
            if (now >= m_deadline)
                return false;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, m_deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }

    std::chrono::steady_clock::time_point m_deadline;
    QByteArray m_path;
    int m_fd = -1;
    bool m_held = false;
    bool m_ownFile = false;
};

// Ours: ".<name>.XXXXXX.tmp", and ".<name>.tmp-<base 36>" from earlier versions.
void removeStaleTemporaries(const QString &target) {
    const QFileInfo info(target);
    const QString name = QRegularExpression::escape(info.fileName());
    const QRegularExpression ours(
        QStringLiteral("^\\.%1\\.([A-Za-z0-9]{6}\\.tmp|tmp-[0-9a-z]{1,7})$").arg(name));
    QDir folder(info.absolutePath());
    const QStringList candidates =
        folder.entryList({u'.' + info.fileName() + QStringLiteral(".*")},
                         QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &candidate : candidates) {
        if (ours.match(candidate).hasMatch())
            steps().unlink(nativePath(folder.filePath(candidate)).constData());
    }
}

enum class Saved { Yes, No, NotByReplacing };

// The temporary file: removed again unless it was renamed over the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const QString &target) {
        static const char Letters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            QString unique;
            for (int i = 0; i < 6; ++i)
                unique += QLatin1Char(Letters[QRandomGenerator::global()->bounded(62)]);
            m_path = nativePath(besideFile(target, u'.' + unique + QStringLiteral(".tmp")));
            m_fd = steps().open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        m_error = m_fd < 0 ? errno : 0;
        m_created = m_fd >= 0;
    }
    ~TemporaryFile() {
        if (m_fd >= 0)
            steps().close(m_fd);
        if (m_created && !m_renamed)
            steps().unlink(m_path.constData());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return m_fd; }
    int error() const { return m_error; }
    bool close() {
        const int fd = std::exchange(m_fd, -1);
        return steps().close(fd) == 0;
    }
    bool renameOver(const QByteArray &target) {
        m_renamed = steps().rename(m_path.constData(), target.constData()) == 0;
        return m_renamed;
    }

private:
    QByteArray m_path;
    int m_fd = -1;
    int m_error = 0;
    bool m_created = false;
    bool m_renamed = false;
};

// Makes the rename itself durable; the new content is in place already, so failure is harmless.
void syncFolder(const QString &target) {
    const QByteArray folder = nativePath(QFileInfo(target).absolutePath());
    const int fd = steps().open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    steps().fsync(fd);
    steps().close(fd);
}

// A new file beside the target, renamed over it: the target is old or new at every moment.
Saved saveByReplacing(const QString &target, const QByteArray &content,
                      const struct stat *existing) {
    TemporaryFile temporary(target);
    if (temporary.fd() < 0) {
        const int error = temporary.error();
        return error == EACCES || error == EPERM ? Saved::NotByReplacing : Saved::No;
    }
    if (!writeAll(temporary.fd(), content))
        return Saved::No;
    if (existing) {
        struct stat made {};
        if (::fstat(temporary.fd(), &made) != 0)
            return Saved::No;
        if (made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) {
            // Before the mode: a change of owner may clear set-id bits.
            if (steps().fchown(temporary.fd(), existing->st_uid, existing->st_gid) != 0)
                return errno == EPERM ? Saved::NotByReplacing : Saved::No;
        }
        if (steps().fchmod(temporary.fd(), existing->st_mode & 07777) != 0)
            return Saved::No;
    }
    if (steps().fsync(temporary.fd()) != 0 || !temporary.close())
        return Saved::No;
    if (!temporary.renameOver(nativePath(target)))
        return Saved::No;
    syncFolder(target);
    return Saved::Yes;
}

bool overwrite(int fd, const QByteArray &content) {
    return ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, content) &&
           steps().ftruncate(fd, off_t(content.size())) == 0;
}

// The new text over the old, in the file's own inode: its links and owner stay. Not atomic,
// so room is reserved first and the old text is put back when a write fails.
bool saveInPlace(const QString &target, const QByteArray &content, const QByteArray &old) {
    const int fd = steps().open(nativePath(target).constData(), O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (content.size() > old.size() && steps().reserve(fd, off_t(content.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        steps().close(fd);
        return false;
    }
    if (!overwrite(fd, content) || steps().fsync(fd) != 0) {
        if (overwrite(fd, old))
            steps().fsync(fd);
        steps().close(fd);
        return false;
    }
    steps().close(fd); // the new text is on disk already
    return true;
}

bool saveContent(const QString &target, const QByteArray &content, const QByteArray &old) {
    const QByteArray native = nativePath(target);
    struct stat existing {};
    const bool exists = ::stat(native.constData(), &existing) == 0;
    // Renaming would replace a read-only file as easily as any other.
    if (exists && ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0)
        return false;
    // A replacement would leave the other links with the old inode, or take the owner away.
    const uid_t self = ::geteuid();
    const bool inPlace =
        exists && (existing.st_nlink > 1 || (self != 0 && existing.st_uid != self));
    if (!inPlace) {
        const Saved saved = saveByReplacing(target, content, exists ? &existing : nullptr);
        if (saved != Saved::NotByReplacing)
            return saved == Saved::Yes;
        if (!exists)
            return false;
    }
    return saveInPlace(target, content, old);
}

} // namespace

ProfileEdit::ProfileEdit(QString path) : m_path(std::move(path)) {}

const QByteArray &ProfileEdit::content() const {
    if (!m_content)
        m_content = readWholeFile(m_path).value_or(QByteArray()); // unreadable reads as missing
    return *m_content;
}

std::optional<QString> ProfileEdit::value(const QString &section, const QString &key) const {
    return ProfileText::value(content(), section, key);
}

bool ProfileEdit::setValue(const QString &section, const QString &key, const QString &value) {
    std::optional<QByteArray> changed = ProfileText::withValue(content(), section, key, value);
    if (!changed)
        return false;
    m_content = std::move(changed);
    m_writes.push_back({section, key, value});
    return true;
}

bool ProfileEdit::commit() {
    const QString target = savedPath(m_path);
    // Not even a lock file beside what is no file to save (a link to /dev/zero has one in /dev).
    if (!isRegularOrMissing(nativePath(target)))
        return false;
    const SaveLock lock(target);
    if (!lock.held())
        return false;
    // What another save left is the base, so that the last save's keys win whole.
    const std::optional<QByteArray> current = readWholeFile(target);
    if (!current)
        return false; // never replace a file whose other lines we could not read
    std::optional<QByteArray> content = *current;
    for (const Write &write : m_writes) {
        content = ProfileText::withValue(*content, write.section, write.key, write.value);
        if (!content)
            return false;
    }
    if (lock.guardsFolder())
        removeStaleTemporaries(target);
    if (!saveContent(target, *content, *current))
        return false;
    m_content = std::move(content);
    m_writes.clear();
    return true;
}

std::optional<QByteArray> ReadProfileFile(const QString &path) {
    return readWholeFile(path);
}

std::optional<QString> ReadProfileValue(const QString &path, const QString &section,
                                        const QString &key) {
    const std::optional<QByteArray> content = readWholeFile(path);
    if (!content)
        return std::nullopt;
    return ProfileText::value(*content, section, key);
}

QString ReadProfileString(const QString &path, const QString &section, const QString &key,
                          const QString &fallback) {
    return ReadProfileValue(path, section, key).value_or(fallback);
}

bool WriteProfileString(const QString &path, const QString &section, const QString &key,
                        const QString &value) {
    ProfileEdit edit(path);
    return edit.setValue(section, key, value) && edit.commit();
}
