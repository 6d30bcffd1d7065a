#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// Our private-profile (INI) files: "[section]" headers and "key=value" lines, UTF-8. Section
// and key names match without regard to case; blanks (space, tab) around names and values do
// not count; a line whose first non-blank character is ";" is a comment; the first of duplicate
// sections or keys is the one read and written. A write changes only the line of its key (a new
// key goes after the last key line of its section) and keeps every other byte of the file.

// The system calls that replacing a file is made of, one virtual per call so that a test can
// make any single step fail or stop there as a crash would.
class FileSteps {
public:
    virtual ~FileSteps() = default;
    virtual int open(const char *path, int flags, mode_t mode);
    virtual ssize_t write(int fd, const void *data, size_t size);
    virtual int fsync(int fd);
    virtual int fchmod(int fd, mode_t mode);
    virtual int close(int fd);
    virtual int rename(const char *from, const char *to);
    virtual int unlink(const char *path);
};

// Puts steps in place of the real system calls (nullptr restores them); returns the previous.
FileSteps *SetFileSteps(FileSteps *steps);

// The format itself, on a file's content.
namespace ProfileText {

// Values are read up to this many characters.
inline constexpr qsizetype MaxValueLength = 2047;

std::optional<QString> value(const QByteArray &content, QStringView section, QStringView key);
// The content with the key set to value; nullopt when the section or key is no name that can
// be written (empty, a line break, a "]" in a section, "=" in a key or a key that would read as
// a header or comment). Line breaks in the value become blanks.
std::optional<QByteArray> withValue(const QByteArray &content, QStringView section, QStringView key,
                                    QStringView value);

} // namespace ProfileText

// nullopt when the file, section or key is missing (an unreadable file counts as missing).
std::optional<QString> ReadProfileValue(const QString &path, const QString &section,
                                        const QString &key);
QString ReadProfileString(const QString &path, const QString &section, const QString &key,
                          const QString &fallback);

// Creates the file and the section when missing. Returns false, leaving the file as it was,
// when the file cannot be read or replaced.
bool WriteProfileString(const QString &path, const QString &section, const QString &key,
                        const QString &value);

// Writes content to a new file beside path, flushes it to disk and renames it over path, so
// that at every moment path holds either its old or its new content. A file that exists keeps
// its permissions; a read-only one is not replaced.
bool ReplaceFileAtomically(const QString &path, const QByteArray &content);
