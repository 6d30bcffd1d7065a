#include "app/start_lock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openLockFile(const QByteArray &name) {
    int fd;
    do
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The holder removes the file as it lets go: a lock taken on a file no longer at the path
// excludes nobody.
bool stillAtPath(int fd, const QByteArray &name) {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::stat(name.constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

StartLock::StartLock(const QString &path, int waitMs) : m_name(QFile::encodeName(path)) {
    // Another start holds it for a few milliseconds at most: short looks, then longer ones.
    const QDeadlineTimer deadline(waitMs);
    int pauseMs = 1;
    for (;;) {
        if (m_fd < 0 && (m_fd = openLockFile(m_name)) < 0)
            return;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            if (stillAtPath(m_fd, m_name)) {
                m_held = true;
                return;
            }
            ::close(m_fd); // taken from a holder that has just let go: the next file is the lock
            m_fd = -1;
            continue;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
            return;
        QThread::msleep(std::min<qint64>(pauseMs, deadline.remainingTime()));
        pauseMs = std::min(pauseMs * 2, 50);
    }
}

StartLock::~StartLock() {
    // Removed while still held, as the lock files of older copies were: one of those finds no
    // file of ours in its way.
    if (m_held)
        ::unlink(m_name.constData());
    if (m_fd >= 0)
        ::close(m_fd); // and the lock with it
}
