#pragma once

// Things that may stand where a settings file is expected, and a record of a path's state to
// show that nothing touched it.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

struct HostileFile {
    const char *what;
    // Puts it at path; content goes at the start of the ones that are files, so that reading a
    // part of them would show.
    std::function<bool(const QByteArray &path, const QByteArray &content)> make;
    bool rootReadsIt = false; // permission bits do not stop root
};

inline std::vector<HostileFile> HostileFiles() {
    auto fileOf = [](const QByteArray &path, const QByteArray &content, off_t size) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool made = fd >= 0 && ::write(fd, content.constData(), size_t(content.size())) ==
                                         ssize_t(content.size());
        const bool sized = made && (size == 0 || ::ftruncate(fd, size) == 0);
        if (fd >= 0)
            ::close(fd);
        return sized;
    };
    return {
        {"a FIFO", [](const QByteArray &path,
                      const QByteArray &) { return ::mkfifo(path.constData(), 0644) == 0; }},
        {"a link to /dev/zero",
         [](const QByteArray &path, const QByteArray &) {
             return ::symlink("/dev/zero", path.constData()) == 0;
         }},
        {"a file of 100 MB",
         [fileOf](const QByteArray &path, const QByteArray &content) {
             return fileOf(path, content, off_t(100) * 1024 * 1024); // sparse: takes no room
         }},
        {"a folder", [](const QByteArray &path,
                        const QByteArray &) { return ::mkdir(path.constData(), 0755) == 0; }},
        {"a device",
         [](const QByteArray &path, const QByteArray &) {
             // A node of /dev/null's kind where one may be made, else a link to it.
             return ::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0 ||
                    ::symlink("/dev/null", path.constData()) == 0;
         }},
        {"an unreadable file",
         [fileOf](const QByteArray &path, const QByteArray &content) {
             return fileOf(path, content, 0) && ::chmod(path.constData(), 0200) == 0;
         },
         true},
    };
}

// What the path is (not followed), where it leads and what its folder holds.
struct FileSnapshot {
    mode_t mode = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;
    QString linkTarget;
    QStringList folder;

    static FileSnapshot of(const QString &path) {
        FileSnapshot snapshot;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
            snapshot.mode = info.st_mode;
            snapshot.inode = info.st_ino;
            snapshot.size = info.st_size;
            snapshot.modified = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
        }
        snapshot.linkTarget = QFileInfo(path).symLinkTarget();
        snapshot.folder =
            QDir(QFileInfo(path).absolutePath())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return snapshot;
    }
    bool operator==(const FileSnapshot &) const = default;
};
