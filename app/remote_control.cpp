#include "app/remote_control.h"

#include "app/local_server.h"
#include "app/start_lock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

struct RequestName {
    const char *word;
    ParsedCommand::Kind kind;
};
constexpr RequestName RequestNames[] = {
    {"read-selection", ParsedCommand::Kind::ReadSelection},
    {"read-clipboard", ParsedCommand::Kind::ReadClipboard},
    {"pause", ParsedCommand::Kind::Pause},
    {"stop", ParsedCommand::Kind::Stop},
    {"next", ParsedCommand::Kind::Next},
    {"previous", ParsedCommand::Kind::Previous},
    {"show", ParsedCommand::Kind::Show},
    {"speak", ParsedCommand::Kind::Speak},
    {"shell-hello", ParsedCommand::Kind::ShellHello},
    {"shell-clipboard", ParsedCommand::Kind::ShellClipboard},
    {"shell-selection", ParsedCommand::Kind::ShellSelection},
};

// Requests whose line gives the length of the UTF-8 text that follows it.
bool carriesText(ParsedCommand::Kind kind) {
    return kind == ParsedCommand::Kind::Speak || kind == ParsedCommand::Kind::ShellClipboard ||
           kind == ParsedCommand::Kind::ShellSelection;
}

// The uid at the other end of a connected local socket, or -1.
long peerUid(qintptr descriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return long(credentials.uid);
}

bool peerIsUs(const LocalConnection &socket) {
    return peerUid(socket.descriptor()) == long(::geteuid());
}

// A folder that only we can enter: ours, no link, closed to everybody else. Another user who
// could write there could put a socket at our name first.
bool isPrivateFolder(const QByteArray &path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The session's runtime folder when it is private, else empty.
QString runtimeFolder() {
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(folder))
        return {};
    // Without a trailing "/", which would make lstat follow a link.
    const QString clean = QDir::cleanPath(folder);
    return isPrivateFolder(QFile::encodeName(clean)) ? clean : QString();
}

// A folder for the socket of our own in /tmp; anything else at that name is not used.
QString privateTmpFolder() {
    const QByteArray path = "/tmp/kavix-" + QByteArray::number(::geteuid());
    ::mkdir(path.constData(), 0700);
    return isPrivateFolder(path) ? QString::fromLocal8Bit(path) : QString();
}

QString displayName() {
    QString name;
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString x11 = qEnvironmentVariable("DISPLAY");
    if (!wayland.isEmpty()) {
        name = QStringLiteral("wayland-") + QFileInfo(wayland).fileName();
    } else if (!x11.isEmpty()) {
        // ":1" and ":1.0" are the same display; the screen number is dropped.
        QString display = x11;
        const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
        const qsizetype dot = display.indexOf(QLatin1Char('.'), colon + 1);
        if (colon >= 0 && dot > colon)
            display.truncate(dot);
        name = QStringLiteral("x11") + display.replace(QLatin1Char(':'), QLatin1Char('-'));
    } else {
        name = QStringLiteral("nodisplay");
    }
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    }
    return name;
}

QByteArray requestFor(const ParsedCommand &command) {
    for (const RequestName &name : RequestNames) {
        if (name.kind != command.kind)
            continue;
        QByteArray request = name.word;
        if (command.kind == ParsedCommand::Kind::Speak) {
            const QByteArray text = command.speakText.toUtf8();
            return request + ' ' + QByteArray::number(text.size()) + '\n' + text;
        }
        return request + '\n';
    }
    return {};
}

bool startsKavix(ParsedCommand::Kind kind) {
    return kind == ParsedCommand::Kind::ReadSelection ||
           kind == ParsedCommand::Kind::ReadClipboard || kind == ParsedCommand::Kind::Speak;
}

void printError(const QString &message) {
    std::fprintf(stderr, "kavix: %s\n", message.toLocal8Bit().constData());
}

// The client's end of the socket. Plain system calls rather than QLocalSocket: a write that
// fails because Kavix has answered and closed must not take the answer away with it.
struct ClientSocket {
    int fd = -1;
    ClientSocket() = default;
    explicit ClientSocket(int descriptor) : fd(descriptor) {}
    ClientSocket(const ClientSocket &) = delete;
    ClientSocket &operator=(const ClientSocket &) = delete;
    ClientSocket(ClientSocket &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    ~ClientSocket() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Waits for fd to be ready for events until the deadline; false when it is not.
bool waitFor(int fd, short events, const QDeadlineTimer &deadline, short *revents = nullptr) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, int(qMin<qint64>(deadline.remainingTime(), 1 << 30)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (revents)
            *revents = entry.revents;
        return ready > 0;
    }
}

// Connected to the server at path, or fd -1 when nobody listens there; then *failure, when
// given, tells why (ENOENT and ECONNREFUSED: no server). A server whose queue of connections is
// full is tried again until the time is up.
ClientSocket connectTo(const QString &path, int timeoutMs, int *failure = nullptr) {
    int ignored = 0;
    int &error = failure ? *failure : ignored;
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path) {
        error = ENAMETOOLONG;
        return {};
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        ClientSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (socket.fd < 0) {
            error = errno;
            return {};
        }
        if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return socket;
        error = errno;
        if (error == EINPROGRESS) {
            socklen_t size = sizeof error;
            if (!waitFor(socket.fd, POLLOUT, deadline))
                error = ETIMEDOUT;
            else if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            if (error == 0)
                return socket;
            return {};
        }
        if ((error != EAGAIN && error != EINTR) || deadline.hasExpired())
            return {};
        QThread::msleep(10);
    }
}

// Sends the request and returns the server's answer up to its line end, as far as it came.
// The answer is read while the request is still being written, and after a write that failed:
// a refusal comes before the server closes. The time limit runs from the last byte that moved.
QByteArray exchange(int fd, const QByteArray &request, int timeoutMs) {
    constexpr qsizetype MaxReply = 4096;
    QByteArray reply;
    qsizetype written = 0;
    bool writing = true;
    QDeadlineTimer deadline(timeoutMs);
    while (!reply.contains('\n') && reply.size() < MaxReply) {
        short revents = 0;
        if (!waitFor(fd, short(POLLIN | (writing ? POLLOUT : 0)), deadline, &revents))
            break;
        if (writing && (revents & POLLOUT)) {
            const ssize_t n = ::send(fd, request.constData() + written,
                                     size_t(request.size() - written), MSG_NOSIGNAL);
            if (n > 0) {
                written += n;
                writing = written < request.size();
                deadline.setRemainingTime(timeoutMs);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                writing = false; // closed by the server: what it said is still there to read
            }
        }
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[1024];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                reply.append(buffer, n);
                deadline.setRemainingTime(timeoutMs);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break; // the end: nothing more will come
            }
        }
    }
    const qsizetype end = reply.indexOf('\n');
    return end < 0 ? reply : reply.left(end + 1);
}

} // namespace

QString RemoteSocketPath() {
    QString folder = runtimeFolder();
    if (folder.isEmpty())
        folder = privateTmpFolder();
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/kavix-") + displayName() + QStringLiteral(".socket");
}

void RunCommandLocally(const ParsedCommand &command, const RemoteCommands &commands,
                       std::function<void(const QString &error)> done) {
    if (!done)
        done = [](const QString &) {};
    if (command.kind == ParsedCommand::Kind::ReadSelection && commands.readSelection)
        return commands.readSelection(std::move(done));
    done(QString());
    auto call = [](const std::function<void()> &f) {
        if (f)
            f();
    };
    auto give = [&command](const std::function<void(QString)> &f) {
        if (f)
            f(command.speakText);
    };
    switch (command.kind) {
    case ParsedCommand::Kind::ReadSelection:
        return;
    case ParsedCommand::Kind::ReadClipboard:
        return call(commands.readClipboard);
    case ParsedCommand::Kind::Pause:
        return call(commands.pause);
    case ParsedCommand::Kind::Stop:
        return call(commands.stop);
    case ParsedCommand::Kind::Next:
        return call(commands.next);
    case ParsedCommand::Kind::Previous:
        return call(commands.previous);
    case ParsedCommand::Kind::Show:
        return call(commands.show);
    case ParsedCommand::Kind::Speak:
        return give(commands.speak);
    case ParsedCommand::Kind::ShellHello:
        return call(commands.shellHello);
    case ParsedCommand::Kind::ShellClipboard:
        return give(commands.shellClipboard);
    case ParsedCommand::Kind::ShellSelection:
        return give(commands.shellSelection);
    case ParsedCommand::Kind::None:
        return;
    }
}

RemoteControl::RemoteControl(RemoteCommands commands, QObject *parent)
    : QObject(parent), m_commands(std::move(commands)), m_server(new LocalServer(this)) {
    connect(m_server, &LocalServer::newConnection, this, &RemoteControl::acceptClient);
}

RemoteControl::~RemoteControl() {
    // The sockets die with the server, after our members: they must not call back into us.
    for (Client &client : m_clients)
        client.socket->disconnect(this);
    delete m_server;
}

RemoteControl::ListenResult RemoteControl::listen(const QString &path) {
    if (path.isEmpty()) {
        m_error = QStringLiteral("no private folder for Kavix's socket");
        return ListenResult::Failed;
    }
    // Two copies starting at once must not both find no Kavix and both listen.
    const StartLock lock(path + QStringLiteral(".lock"), 2000);

    // At start-up, before any window: a Kavix that is there accepts at once, even when busy.
    int failure = 0;
    if (connectTo(path, 1000, &failure).fd >= 0)
        return ListenResult::AnotherKavixRuns;
    // Nobody listens behind a socket file left by a crash: it is replaced.
    if (failure == ECONNREFUSED || failure == ENOENT)
        QFile::remove(path);

    if (!m_server->listen(path)) {
        m_error = m_server->errorString();
        return ListenResult::Failed;
    }
    return ListenResult::Listening;
}

int RemoteControl::waitingClients() const {
    int count = 0;
    for (const Client &client : m_clients)
        count += client.done ? 0 : 1;
    return count;
}

void RemoteControl::acceptClient(LocalConnection *socket) {
    const bool roomForMore = waitingClients() < m_maxClients;
    Client &client = m_clients.emplace_back();
    client.socket = socket;
    client.timer = new QTimer(socket);
    client.timer->setSingleShot(true);
    connect(socket, &LocalConnection::disconnected, this, [this, socket] { dropClient(socket); });
    // Also what comes after the answer is read (and thrown away), so that the end is seen.
    connect(socket, &LocalConnection::readyRead, this, [this, &client] { readRequest(client); });
    // An answer that the client takes, however slowly, is not cut off.
    connect(socket, &LocalConnection::bytesWritten, client.timer, qOverload<>(&QTimer::start));
    connect(client.timer, &QTimer::timeout, this, [this, &client] {
        if (client.done)
            client.socket->abort(); // it never took our answer, or never left
        else if (client.running)
            answer(client, "error: the command was not done in time\n");
        else
            answer(client, "error: the request was not complete in time\n");
    });
    client.timer->start(m_timeLimitMs);
    if (!peerIsUs(*socket)) {
        answer(client, "error: refused: the request comes from another user\n");
        return;
    }
    if (!roomForMore) {
        answer(client, "error: too many requests at once, try again\n");
        return;
    }
    readRequest(client);
}

// Takes "<command>" or "speak <n>" off the front of the buffer.
bool RemoteControl::takeRequestLine(Client &client) {
    const qsizetype end = client.buffer.indexOf('\n');
    if (end < 0 || end > MaxRequestLine) {
        if (end > MaxRequestLine || client.buffer.size() > MaxRequestLine)
            answer(client, "error: the request line is too long\n");
        return false;
    }
    const QByteArray line = client.buffer.left(end);
    client.buffer.remove(0, end + 1);
    const qsizetype space = line.indexOf(' ');
    const QByteArray word = space < 0 ? line : line.left(space);
    const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);
    for (const RequestName &name : RequestNames) {
        if (word != name.word)
            continue;
        client.command.kind = name.kind;
        if (!carriesText(name.kind)) {
            if (space >= 0)
                break;
            client.haveLine = true;
            return true;
        }
        bool ok = false;
        client.payloadSize = argument.toLongLong(&ok);
        const bool digitsOnly =
            !argument.isEmpty() && std::all_of(argument.begin(), argument.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
        if (!ok || !digitsOnly)
            break;
        if (client.payloadSize > MaxSpeakBytes) {
            answer(client, "error: the text is longer than " +
                               ClipboardSource::maxTextSize().toUtf8() + '\n');
            return false;
        }
        client.haveLine = true;
        return true;
    }
    answer(client, "error: not a Kavix request\n");
    return false;
}

void RemoteControl::readRequest(Client &client) {
    if (client.done) {
        QByteArray ignored; // whatever comes after the answer is not looked at
        client.socket->readInto(ignored, 64 * 1024);
        return;
    }
    // The time limit runs from the last byte that came, so that a long text may take its time.
    client.timer->start(m_timeLimitMs);
    // Only as much as the request may still need: the rest stays in the socket.
    if (!client.haveLine) {
        client.socket->readInto(client.buffer, MaxRequestLine + 2 - client.buffer.size());
        if (!takeRequestLine(client))
            return;
    }
    // One byte more than announced tells a request with data after it.
    client.socket->readInto(client.buffer,
                            qMax<qint64>(0, client.payloadSize + 1 - client.buffer.size()));
    if (client.buffer.size() < client.payloadSize)
        return; // the rest of the text is still on its way
    if (client.buffer.size() > client.payloadSize) {
        answer(client, "error: unexpected data after the request\n");
        return;
    }
    if (carriesText(client.command.kind)) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        client.command.speakText = decoder(client.buffer);
        if (decoder.hasError()) {
            answer(client, "error: the text is not UTF-8\n");
            return;
        }
    }
    client.buffer.clear();
    accept(client);
}

void RemoteControl::accept(Client &client) {
    if (m_queue.size() >= MaxQueuedCommands) {
        answer(client, "error: too many requests at once, try again\n");
        return;
    }
    if (client.command.kind == ParsedCommand::Kind::ReadSelection) {
        // Answered once the selection has been read, or has failed to be.
        client.running = true;
        client.timer->start(m_timeLimitMs);
        m_queue.push_back({std::move(client.command), client.socket});
    } else {
        m_queue.push_back({std::move(client.command), nullptr});
        answer(client, "ok\n");
    }
    // Never from inside the socket's signal: a command may pump events, and so read the next
    // client; queued commands run one after another from the event loop.
    QMetaObject::invokeMethod(this, &RemoteControl::runQueued, Qt::QueuedConnection);
}

void RemoteControl::answer(Client &client, const QByteArray &reply) {
    if (!client.socket->isOpen())
        return; // gone already, dropped from the event loop
    client.done = true;
    client.buffer.clear();
    client.socket->write(reply);
    emit answered(QString::fromUtf8(reply.trimmed()));
    // A client that does not read its answer is dropped when its time is up again.
    client.timer->start(m_timeLimitMs);
    client.socket->closeWhenWritten();
}

void RemoteControl::dropClient(LocalConnection *socket) {
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->socket == socket) {
            it->timer->stop();
            it->timer->disconnect(this);
            m_clients.erase(it);
            break;
        }
    }
    socket->disconnect(this);
    socket->deleteLater();
}

void RemoteControl::runQueued() {
    // Inside a command's event pumping, the outer run takes the rest of the queue.
    if (m_running)
        return;
    m_running = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_running};
    while (!m_queue.empty()) {
        const Queued queued = std::move(m_queue.front());
        m_queue.pop_front();
        if (!queued.answerTo) {
            RunCommandLocally(queued.command, m_commands);
            continue;
        }
        // The client may be gone by the time the command is done.
        QPointer<RemoteControl> self(this);
        QPointer<LocalConnection> socket(queued.answerTo);
        RunCommandLocally(queued.command, m_commands, [self, socket](const QString &error) {
            if (!self || !socket)
                return;
            Client *client = self->clientOf(socket);
            if (client && !client->done)
                self->answer(*client, error.isEmpty() ? QByteArray("ok\n")
                                                      : "error: " + error.toUtf8() + '\n');
        });
    }
}

RemoteControl::Client *RemoteControl::clientOf(const LocalConnection *socket) {
    for (Client &client : m_clients) {
        if (client.socket == socket)
            return &client;
    }
    return nullptr;
}

int RunRemoteCommand(const ParsedCommand &command, const QString &path, int timeoutMs) {
    const QByteArray request = requestFor(command);
    if (request.isEmpty())
        return 0;
    const ClientSocket socket = connectTo(path, timeoutMs);
    if (socket.fd < 0) {
        if (startsKavix(command.kind))
            return StartKavixAndRun;
        printError(QStringLiteral("Kavix is not running"));
        return 1;
    }
    // The text is not handed to whoever managed to put a socket at our name.
    if (peerUid(socket.fd) != long(::geteuid())) {
        printError(QStringLiteral("the Kavix socket belongs to another user"));
        return 1;
    }
    const QByteArray replyLine = exchange(socket.fd, request, timeoutMs);
    const QString reply = QString::fromUtf8(replyLine.trimmed());
    if (replyLine.endsWith('\n') && reply == QLatin1String("ok"))
        return 0;
    if (replyLine.endsWith('\n') && reply.startsWith(QLatin1String("error: ")))
        printError(reply.mid(7));
    else
        printError(QStringLiteral("Kavix did not answer"));
    return 1;
}
