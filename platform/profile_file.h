#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

// Our private-profile (INI) files: "[section]" headers and "key=value" lines, UTF-8. Section
// and key names match without regard to case; blanks (space, tab) around names and values do
// not count; a line whose first non-blank character is ";" is a comment; the first of duplicate
// sections or keys is the one read and written. A write changes only the line of its key (a new
// key goes after the last key line of its section) and keeps every other byte of the file.

// The system calls that saving a file is made of, one virtual per call so that a test can make
// any single step fail or stop there as a crash would.
class FileSteps {
public:
    virtual ~FileSteps() = default;
    virtual int open(const char *path, int flags, mode_t mode);
    virtual ssize_t write(int fd, const void *data, size_t size);
    virtual int fsync(int fd);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fchown(int fd, uid_t owner, gid_t group);
    virtual int ftruncate(int fd, off_t length);
    // Reserves room for length bytes without changing the file's size.
    virtual int reserve(int fd, off_t length);
    virtual int flock(int fd, int operation);
    virtual int close(int fd);
    virtual int rename(const char *from, const char *to);
    virtual int unlink(const char *path);
};

// Puts steps in place of the real system calls (nullptr restores them); returns the previous.
FileSteps *SetFileSteps(FileSteps *steps);
// The steps in place: the real system calls unless a test put others.
FileSteps &CurrentFileSteps();

// How long a save waits for another program's save of the same file before it gives up
// (2 s unless set); returns the previous.
std::chrono::milliseconds SetProfileLockWait(std::chrono::milliseconds wait);

// The format itself, on a file's content.
namespace ProfileText {

// Values are read up to this many characters.
inline constexpr qsizetype MaxValueLength = 2047;

std::optional<QString> value(const QByteArray &content, QStringView section, QStringView key);
// The keys of a section, in file order, each once (as first written).
QStringList keys(const QByteArray &content, QStringView section);
// The content with the key set to value; nullopt when the section or key is no name that can
// be written (empty, a line break, a "]" in a section, "=" in a key or a key that would read as
// a header or comment). Line breaks in the value become blanks.
std::optional<QByteArray> withValue(const QByteArray &content, QStringView section, QStringView key,
                                    QStringView value);

// The values of one section, read in a single pass for many look-ups in the same content:
// value(key) answers as value(content, section, key) does.
class SectionValues {
public:
    SectionValues(const QByteArray &content, QStringView section);
    std::optional<QString> value(QStringView key) const;

private:
    // By each name's case-folded form, the first of each name.
    std::unordered_map<std::u32string, QString> m_values;
};

} // namespace ProfileText

// A profile is read only when it is a regular file of at most this many bytes; any other file
// (larger, a FIFO, a device, a folder) counts as unreadable.
inline constexpr qint64 MaxProfileFileSize = 1024 * 1024;

// The whole content; empty when the file is missing, nullopt when it cannot be read.
std::optional<QByteArray> ReadProfileFile(const QString &path);

// nullopt when the file, section or key is missing (an unreadable file counts as missing).
std::optional<QString> ReadProfileValue(const QString &path, const QString &section,
                                        const QString &key);
QString ReadProfileString(const QString &path, const QString &section, const QString &key,
                          const QString &fallback);

// Key writes to one file, collected and then made with a single replace of it. Making one
// touches no file; the file is read the first time a value is asked for or set.
class ProfileEdit {
public:
    explicit ProfileEdit(QString path);

    // The file's value with the writes made so far; nullopt as ReadProfileValue.
    std::optional<QString> value(const QString &section, const QString &key) const;
    // false, recording nothing, for a section or key that no file can hold.
    bool setValue(const QString &section, const QString &key, const QString &value);
    bool hasChanges() const { return !m_writes.empty(); }

    // Under the file's lock: reads the file as it is now, makes the writes in their order and
    // saves the result once. At every moment the file holds its old or its new content, except
    // where it has to be written in place (its folder takes no new file, it has other hard
    // links, or a replacement could not keep its owner). A symbolic link is followed: the file
    // it names is saved and keeps its mode and owner. Returns false, the file as it was,
    // when the file cannot be read or written or another save holds it too long. Committed
    // writes are forgotten, so the edit can go on.
    bool commit();

private:
    struct Write {
        QString section;
        QString key;
        QString value;
    };
    const QByteArray &content() const;

    QString m_path;
    std::vector<Write> m_writes;
    mutable std::optional<QByteArray> m_content; // as read, with the writes made
};

// One key, as a ProfileEdit of its own: creates the file and the section when missing. Returns
// false, leaving the file as it was, when the file cannot be read or written.
bool WriteProfileString(const QString &path, const QString &section, const QString &key,
                        const QString &value);
