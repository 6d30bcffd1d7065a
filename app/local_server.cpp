#include "app/local_server.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Enough for every client that connects in a burst; the others are asked to try again.
constexpr int ListenBacklog = 64;
// Taken in one go from a readable socket; more comes with the next round of the event loop.
constexpr qint64 ReadPiece = 256 * 1024;
// Out of descriptors, accepting waits this long before it tries again.
constexpr int AcceptPauseMs = 100;
// Clients accepted in one round of the event loop, so that a flood cannot hold it up.
constexpr int AcceptsPerRound = 64;

QString systemError(const QString &what, int error) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

LocalConnection::LocalConnection(int descriptor, QObject *parent)
    : QObject(parent), m_fd(descriptor),
      m_reader(new QSocketNotifier(descriptor, QSocketNotifier::Read, this)),
      m_writer(new QSocketNotifier(descriptor, QSocketNotifier::Write, this)) {
    m_writer->setEnabled(false);
    connect(m_reader, &QSocketNotifier::activated, this, &LocalConnection::readable);
    connect(m_writer, &QSocketNotifier::activated, this, &LocalConnection::flush);
}

LocalConnection::~LocalConnection() {
    if (m_fd >= 0) {
        m_reader->setEnabled(false);
        m_writer->setEnabled(false);
        ::close(m_fd);
    }
}

qint64 LocalConnection::readInto(QByteArray &buffer, qint64 max) {
    qint64 taken = 0;
    while (m_fd >= 0 && !m_peerEnded && taken < max) {
        const qsizetype start = buffer.size();
        const qint64 piece = std::min(max - taken, ReadPiece);
        buffer.resize(start + qsizetype(piece));
        const ssize_t n = ::read(m_fd, buffer.data() + start, size_t(piece));
        buffer.truncate(start + std::max<qsizetype>(n, 0));
        if (n > 0) {
            taken += n;
            if (n < piece)
                break; // all there was
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // The end, or a broken connection: still readable, so readable() comes back to it
            // from the event loop, never from inside the reader's call.
            m_peerEnded = true;
        } else if (errno == EAGAIN) {
            break;
        }
    }
    return taken;
}

void LocalConnection::readable() {
    if (!m_peerEnded) {
        emit readyRead();
        return;
    }
    // The peer has sent all it will: what we still have to say goes out first.
    m_reader->setEnabled(false);
    m_closing = true;
    finishIfDone();
}

void LocalConnection::write(const QByteArray &data) {
    if (m_fd < 0 || m_closing)
        return;
    m_pending += data;
    flush();
}

void LocalConnection::closeWhenWritten() {
    if (m_fd < 0)
        return;
    m_closing = true;
    finishIfDone();
}

void LocalConnection::abort() {
    if (m_fd >= 0)
        closeNow();
}

void LocalConnection::flush() {
    bool moved = false;
    while (m_fd >= 0 && m_sent < m_pending.size()) {
        // MSG_NOSIGNAL: a client that has gone must not end the program with SIGPIPE.
        const ssize_t n = ::send(m_fd, m_pending.constData() + m_sent,
                                 size_t(m_pending.size() - m_sent), MSG_NOSIGNAL);
        if (n >= 0) {
            m_sent += n;
            moved = true;
        } else if (errno == EAGAIN) {
            m_writer->setEnabled(true);
            break;
        } else if (errno != EINTR) {
            closeNow(); // the client is gone: nobody to say it to
            return;
        }
    }
    if (m_fd < 0)
        return;
    if (m_sent == m_pending.size()) {
        m_pending.clear();
        m_sent = 0;
        m_writer->setEnabled(false);
    }
    if (moved)
        emit bytesWritten();
    finishIfDone();
}

void LocalConnection::finishIfDone() {
    if (m_fd < 0 || !m_closing || m_sent < m_pending.size())
        return;
    if (m_peerEnded) {
        closeNow();
        return;
    }
    // Our end first, and the descriptor once the peer has ended too. A close with the peer's
    // request still unread would reset the connection, and the peer could lose our answer
    // with its next write.
    if (!m_shutDown)
        ::shutdown(m_fd, SHUT_WR);
    m_shutDown = true;
}

void LocalConnection::closeNow() {
    // Unwatched first: a notifier must not outlive the descriptor it watches.
    m_reader->setEnabled(false);
    m_writer->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
    m_sent = 0;
    // From the event loop: the owner may be inside a call of ours, with its client in hand.
    QMetaObject::invokeMethod(this, &LocalConnection::disconnected, Qt::QueuedConnection);
}

LocalServer::LocalServer(QObject *parent) : QObject(parent) {}

LocalServer::~LocalServer() {
    close();
}

bool LocalServer::listen(const QString &path) {
    close();
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path) {
        m_error = QStringLiteral("the socket's path is too long: ") + path;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = systemError(QStringLiteral("cannot make a socket"), errno);
        return false;
    }
    struct stat info {};
    // The folder is closed to others, so nobody connects before the mode is set.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        m_error = systemError(QStringLiteral("cannot listen at ") + path, errno);
        ::close(fd);
        return false;
    }
    if (::chmod(name.constData(), 0600) != 0 || ::lstat(name.constData(), &info) != 0 ||
        ::listen(fd, ListenBacklog) != 0) {
        m_error = systemError(QStringLiteral("cannot listen at ") + path, errno);
        ::unlink(name.constData());
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalServer::acceptClients);
    return true;
}

void LocalServer::close() {
    if (m_fd < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    // Only our own file: another Kavix may have put its socket there since.
    const QByteArray name = QFile::encodeName(m_path);
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
        ::unlink(name.constData());
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

void LocalServer::acceptClients() {
    for (int i = 0; i < AcceptsPerRound && m_fd >= 0; ++i) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            emit newConnection(new LocalConnection(fd, this));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The client stays in the queue; asking again at once would only spin.
            m_notifier->setEnabled(false);
            QTimer::singleShot(AcceptPauseMs, m_notifier,
                               [notifier = m_notifier] { notifier->setEnabled(true); });
        }
        return; // EAGAIN: nobody else waits
    }
}
