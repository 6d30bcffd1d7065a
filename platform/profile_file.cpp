#include "platform/profile_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

FileSteps &steps() {
    static FileSteps system;
    return installedSteps ? *installedSteps : system;
}

} // namespace

FileSteps *SetFileSteps(FileSteps *replacement) {
    FileSteps *previous = installedSteps;
    installedSteps = replacement;
    return previous;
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

} // namespace ProfileText

// ---- files

namespace {

QByteArray nativePath(const QString &path) {
    return QFile::encodeName(path);
}

// The whole file; empty when it does not exist, nullopt when it exists but cannot be read.
std::optional<QByteArray> readWholeFile(const QString &path) {
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return QByteArray();
        return std::nullopt;
    }
    QByteArray content;
    char buffer[65536];
    for (;;) {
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
    return content;
}

// A link is followed, so that the file it names is replaced and the link stays.
QString replacedPath(const QString &path) {
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

// The temporary file: removed again unless it was renamed over the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const QString &target) {
        const QFileInfo info(target);
        const QString stem =
            info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-");
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_path = nativePath(stem + QString::number(QRandomGenerator::global()->generate(), 36));
            m_fd = steps().open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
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

    bool isOpen() const { return m_fd >= 0; }
    bool writeAll(const QByteArray &content) {
        qsizetype done = 0;
        while (done < content.size()) {
            const ssize_t n =
                steps().write(m_fd, content.constData() + done, size_t(content.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    bool keepMode(mode_t mode) { return steps().fchmod(m_fd, mode) == 0; }
    bool sync() { return steps().fsync(m_fd) == 0; }
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return steps().close(fd) == 0;
    }
    bool renameOver(const QByteArray &target) {
        m_renamed = steps().rename(m_path.constData(), target.constData()) == 0;
        return m_renamed;
    }

private:
    QByteArray m_path;
    int m_fd = -1;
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

} // namespace

bool ReplaceFileAtomically(const QString &path, const QByteArray &content) {
    const QString target = replacedPath(path);
    const QByteArray nativeTarget = nativePath(target);
    struct stat existing {};
    const bool exists = ::stat(nativeTarget.constData(), &existing) == 0;
    // Renaming would replace a read-only file as easily as any other.
    if (exists && ::access(nativeTarget.constData(), W_OK) != 0)
        return false;

    TemporaryFile temporary(target);
    if (!temporary.isOpen())
        return false;
    if (!temporary.writeAll(content))
        return false;
    if (exists && !temporary.keepMode(existing.st_mode & 07777))
        return false;
    if (!temporary.sync() || !temporary.close())
        return false;
    if (!temporary.renameOver(nativeTarget))
        return false;
    syncFolder(target);
    return true;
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
    const std::optional<QByteArray> content = readWholeFile(path);
    if (!content)
        return false; // never replace a file whose other lines we could not read
    const std::optional<QByteArray> changed = ProfileText::withValue(*content, section, key, value);
    return changed && ReplaceFileAtomically(path, *changed);
}
