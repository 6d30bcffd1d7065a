// Commands from outside: the socket of the running Kavix, its command-line client, and the
// reader of the selected text.
#include "app/form1.h"
#include "app/remote_control.h"
#include "app/remote_options.h"
#include "platform/exception.h"
#include "platform/x11_primary_selection.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/reading_control.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/xclip_owner.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ClientRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The server lives in this process, so the client runs as its own process while we keep the
// event loop going.
ClientRun runClient(const QString &socketPath, const QStringList &arguments,
                    const QByteArray &input = {}) {
    QProcess process;
    process.start(QStringLiteral(REMOTE_CLIENT_PATH),
                  arguments + QStringList{QStringLiteral("--socket"), socketPath});
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// A server with callbacks that write down what they were asked.
class RemoteControlTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("kavix-test.socket"));
    QStringList calls;
    QString selectionError; // what the selection read answers
    RemoteCommands commands{
        [this](const std::function<void(const QString &)> &done) {
            calls << QStringLiteral("readSelection");
            done(selectionError);
        },
        [this] { calls << QStringLiteral("readClipboard"); },
        [this] { calls << QStringLiteral("pause"); },
        [this] { calls << QStringLiteral("stop"); },
        [this] { calls << QStringLiteral("show"); },
        [this](const QString &text) { calls << QStringLiteral("speak:") + text; },
        [this] { calls << QStringLiteral("shellHello"); },
        [this](const QString &text) { calls << QStringLiteral("shellClipboard:") + text; },
        [this](const QString &text) { calls << QStringLiteral("shellSelection:") + text; },
        [this] { calls << QStringLiteral("next"); },
        [this] { calls << QStringLiteral("previous"); }};
    RemoteControl server{commands};

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(server.listen(path), RemoteControl::ListenResult::Listening)
            << server.errorString().toStdString();
    }
};

struct CommandRow {
    QStringList arguments;
    QByteArray input;
    QString call;
};

TEST_F(RemoteControlTest, EachCommandFromAClientProcessReachesItsCallback) {
    const QString unicode = QStringLiteral("Grüße, 世界 — ٱلسلام");
    const CommandRow rows[] = {
        {{"--read-selection"}, {}, "readSelection"},
        {{"--read-clipboard"}, {}, "readClipboard"},
        {{"--pause"}, {}, "pause"},
        {{"--stop"}, {}, "stop"},
        {{"--next"}, {}, "next"},
        {{"--previous"}, {}, "previous"},
        {{"--show"}, {}, "show"},
        {{"--speak", "some text"}, {}, "speak:some text"},
        {{"--speak", unicode}, {}, "speak:" + unicode},
        {{"--speak", ""}, {}, "speak:"},
        {{"--speak", "-"},
         "text from a pipe\nsecond line\n",
         "speak:text from a pipe\nsecond line\n"},
        {{"--speak", "-"}, unicode.toUtf8(), "speak:" + unicode},
    };
    for (const CommandRow &row : rows) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        calls.clear();
        const ClientRun run = runClient(path, row.arguments, row.input);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QString());
        // The client returns once its request is taken; the command runs from the event loop.
        EXPECT_TRUE(WaitUntil([&] { return !calls.isEmpty(); }));
        EXPECT_EQ(calls, QStringList{row.call});
    }
}

TEST_F(RemoteControlTest, ASecondKavixFindsTheFirstAndLeavesItsSocketAlone) {
    RemoteControl second{commands};
    EXPECT_EQ(second.listen(path), RemoteControl::ListenResult::AnotherKavixRuns);
    // What the second start then does: bring the first one forward.
    const ClientRun run = runClient(path, {QStringLiteral("--show")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return calls.contains(QStringLiteral("show")); }));
}

TEST(RemoteClient, WithNoKavixRunningTheReadCommandsStartOneAndTheOthersFail) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kavix-test.socket"));
    struct Row {
        QStringList arguments;
        int exitCode;
        QString out;
        QString err;
    };
    const Row rows[] = {
        {{"--pause"}, 1, "", "kavix: Kavix is not running\n"},
        {{"--stop"}, 1, "", "kavix: Kavix is not running\n"},
        {{"--next"}, 1, "", "kavix: Kavix is not running\n"},
        {{"--read-selection"}, 3, "start Kavix\n", ""},
        {{"--read-clipboard"}, 3, "start Kavix\n", ""},
        {{"--speak", "hello"}, 3, "start Kavix\n", ""},
        {{"--pause", "--stop"},
         1,
         "",
         "kavix: give only one of --read-selection, --read-clipboard, --pause, --stop, --next, "
         "--previous and --speak\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        const ClientRun run = runClient(path, row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
    }
}

// A socket file with nobody behind it, as a crashed Kavix leaves it.
bool leaveStaleSocket(const QString &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

TEST(RemoteControlStale, ASocketLeftByACrashIsReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kavix-test.socket"));
    ASSERT_TRUE(leaveStaleSocket(path));
    EXPECT_EQ(runClient(path, {QStringLiteral("--stop")}).err,
              QStringLiteral("kavix: Kavix is not running\n"));

    QStringList calls;
    RemoteCommands commands;
    commands.stop = [&] { calls << QStringLiteral("stop"); };
    RemoteControl server{commands};
    ASSERT_EQ(server.listen(path), RemoteControl::ListenResult::Listening)
        << server.errorString().toStdString();
    EXPECT_EQ(runClient(path, {QStringLiteral("--stop")}).exitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return !calls.isEmpty(); }));
}

TEST_F(RemoteControlTest, AnotherUsersRequestIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    // As if the folder and socket had lost their protection: the uid check still holds.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0711);
    ::chmod(QFile::encodeName(path).constData(), 0777);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: this process was forked from a threaded one.
        ::close(pipeFds[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(3);
        const char request[] = "pause\n";
        if (::write(fd, request, sizeof request - 1) < 0)
            ::_exit(4);
        char reply[256];
        ssize_t n;
        while ((n = ::read(fd, reply, sizeof reply)) > 0) {
            if (::write(pipeFds[1], reply, size_t(n)) < 0)
                ::_exit(5);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    QByteArray reply;
    int status = -1;
    EXPECT_TRUE(WaitUntil([&] {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            reply.append(buffer, n);
        return ::waitpid(child, &status, WNOHANG) == child;
    }));
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        reply.append(buffer, n);
    ::close(pipeFds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(reply, "error: refused: the request comes from another user\n");
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, QStringList{});
}

// A raw client that sends bytes and collects whatever comes back until the server closes.
struct RawClient {
    QLocalSocket socket;
    QByteArray reply;
    explicit RawClient(const QString &path) {
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] { reply += socket.readAll(); });
        socket.connectToServer(path);
    }
    bool closed() const { return socket.state() == QLocalSocket::UnconnectedState; }
};

TEST_F(RemoteControlTest, BadRequestsAreRefusedAndRunNothing) {
    server.setTimeLimit(200);
    struct Row {
        const char *what;
        QByteArray request;
        QByteArray reply;
    };
    const Row rows[] = {
        {"garbage", "hello\n", "error: not a Kavix request\n"},
        {"binary garbage", QByteArray("\x00\xff\x01\n", 4), "error: not a Kavix request\n"},
        {"an argument too many", "pause now\n", "error: not a Kavix request\n"},
        {"a size that is no number", "speak abc\n", "error: not a Kavix request\n"},
        {"a negative size", "speak -1\n", "error: not a Kavix request\n"},
        {"a size with a sign", "speak +1\n", "error: not a Kavix request\n"},
        {"an empty line", "\n", "error: not a Kavix request\n"},
        {"a text over the limit", "speak " + QByteArray::number(MaxSpeakBytes + 1) + '\n',
         "error: the text is longer than 32 MiB\n"},
        {"a size of many digits", "speak 99999999999999999999999\n",
         "error: not a Kavix request\n"},
        {"a line without end", QByteArray(5000, 'x'), "error: the request line is too long\n"},
        {"a long line with an end", QByteArray(2000, 'x') + '\n',
         "error: the request line is too long\n"},
        {"data after the command", "pause\nstop\n", "error: unexpected data after the request\n"},
        {"more text than announced", "speak 2\nabc", "error: unexpected data after the request\n"},
        {"text that is not UTF-8", "speak 2\n\xff\xfe", "error: the text is not UTF-8\n"},
        {"nothing at all", "", "error: the request was not complete in time\n"},
        {"half a command", "pau", "error: the request was not complete in time\n"},
        {"half a text", "speak 10\nhalf", "error: the request was not complete in time\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RawClient client(path);
        ASSERT_TRUE(client.socket.waitForConnected(5000));
        client.socket.write(row.request);
        EXPECT_TRUE(WaitUntil([&] { return client.closed(); }));
        EXPECT_EQ(client.reply, row.reply);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, QStringList{});
}

TEST_F(RemoteControlTest, ReadSelectionFailsWhenNoSelectionCouldBeRead) {
    selectionError = QStringLiteral("no text is selected");
    const ClientRun run = runClient(path, {QStringLiteral("--read-selection")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, QStringLiteral("kavix: no text is selected\n"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("readSelection")});
}

// What Kavix's GNOME Shell extension sends, as it sends it.
TEST_F(RemoteControlTest, TheShellExtensionsMessagesReachTheirCallbacks) {
    const QByteArray unicode = QStringLiteral("Grüße, 世界").toUtf8();
    const std::pair<QByteArray, QString> rows[] = {
        {"shell-hello\n", "shellHello"},
        {"shell-clipboard 5\nhello", "shellClipboard:hello"},
        {"shell-clipboard 0\n", "shellClipboard:"},
        {"shell-selection " + QByteArray::number(unicode.size()) + '\n' + unicode,
         "shellSelection:" + QString::fromUtf8(unicode)},
    };
    for (const auto &[request, call] : rows) {
        SCOPED_TRACE(request.toStdString());
        calls.clear();
        RawClient client(path);
        ASSERT_TRUE(client.socket.waitForConnected(5000));
        client.socket.write(request);
        EXPECT_TRUE(WaitUntil([&] { return client.closed(); }));
        EXPECT_EQ(client.reply, "ok\n");
        EXPECT_TRUE(WaitUntil([&] { return !calls.isEmpty(); }));
        EXPECT_EQ(calls, QStringList{call});
    }
}

TEST_F(RemoteControlTest, TheLongestTextIsTaken) {
    RawClient client(path);
    const QByteArray text(MaxSpeakBytes, 'a');
    QSignalSpy closed(&client.socket, &QLocalSocket::disconnected);
    client.socket.write("speak " + QByteArray::number(text.size()) + '\n' + text);
    // Run by the event loop, not polled: 32 MiB would take many polls.
    EXPECT_TRUE(closed.wait(20000));
    EXPECT_EQ(client.reply, "ok\n");
    ASSERT_TRUE(WaitUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls.front().size(), QStringLiteral("speak:").size() + text.size());
}

TEST_F(RemoteControlTest, AHalfSentRequestDoesNotHoldUpOthers) {
    RawClient silent(path);
    silent.socket.write("speak 100\nonly a part");
    ASSERT_TRUE(silent.socket.waitForBytesWritten(5000));
    // The default limit of seconds is still running for the silent one while this is served.
    RawClient prompt(path);
    prompt.socket.write("stop\n");
    EXPECT_TRUE(WaitUntil([&] { return prompt.closed(); }));
    EXPECT_EQ(prompt.reply, "ok\n");
    EXPECT_TRUE(WaitUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, QStringList{QStringLiteral("stop")});
    EXPECT_FALSE(silent.closed());
}

TEST_F(RemoteControlTest, ClientsBeyondTheLimitAreRefusedUntilOthersLeave) {
    server.setMaxClients(4);
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 4; ++i)
        waiting.push_back(std::make_unique<RawClient>(path));
    ASSERT_TRUE(WaitUntil([&] { return server.waitingClients() == 4; }));

    RawClient extra(path);
    extra.socket.write("stop\n");
    EXPECT_TRUE(WaitUntil([&] { return extra.closed(); }));
    EXPECT_EQ(extra.reply, "error: too many requests at once, try again\n");

    waiting.clear();
    ASSERT_TRUE(WaitUntil([&] { return server.waitingClients() == 0; }));
    RawClient later(path);
    later.socket.write("stop\n");
    EXPECT_TRUE(WaitUntil([&] { return later.closed(); }));
    EXPECT_EQ(later.reply, "ok\n");
    EXPECT_TRUE(WaitUntil([&] { return calls == QStringList{QStringLiteral("stop")}; }));
}

TEST_F(RemoteControlTest, WhileIdleClientsHoldEveryPlaceTheClientPrintsTheRefusal) {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(std::make_unique<RawClient>(path));
    ASSERT_TRUE(WaitUntil([&] {
        return server.waitingClients() == RemoteControl::DefaultMaxClients &&
               std::count_if(idle.begin(), idle.end(), [](auto &c) { return c->closed(); }) ==
                   20 - RemoteControl::DefaultMaxClients;
    }));
    // The refusal comes at once and the server closes: a long text is still being written then.
    const CommandRow rows[] = {
        {{"--stop"}, {}, {}},
        {{"--speak", "-"}, QByteArray(1024 * 1024, 't'), {}},
    };
    for (const CommandRow &row : rows) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        const ClientRun run = runClient(path, row.arguments, row.input);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, QString());
        EXPECT_EQ(run.err.toStdString(), "kavix: too many requests at once, try again\n");
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, QStringList{});
}

// A client on plain system calls, so that the descriptors of this process are only the
// server's and those the test holds.
struct PlainClient {
    int fd = -1;
    QByteArray reply;

    explicit PlainClient(const QString &path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~PlainClient() { close(); }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    bool send(const QByteArray &data) const {
        return ::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) == data.size();
    }
    // Takes at most max bytes of what has come; true once the server has closed.
    bool readSome(qint64 max) {
        QByteArray piece(qsizetype(max), Qt::Uninitialized);
        const ssize_t n = ::read(fd, piece.data(), size_t(max));
        if (n > 0)
            reply.append(piece.constData(), n);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    }
};

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

TEST_F(RemoteControlTest, AnAnswerLargerThanTheSocketHoldsReachesASlowReaderWhole) {
    // The socket holds a few hundred kilobytes; the rest waits in the server.
    selectionError = QString(2 * 1024 * 1024, QLatin1Char('e'));
    PlainClient client(path);
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(client.send("read-selection\n"));
    ASSERT_TRUE(WaitUntil([&] { return !calls.isEmpty(); })); // answered, nothing read yet
    EXPECT_TRUE(WaitUntil([&] { return client.readSome(16 * 1024); }, 30000));
    EXPECT_EQ(client.reply, "error: " + selectionError.toUtf8() + '\n');
}

// Clients that go at every point, many times over: each is dropped, and none leaves a
// descriptor open.
TEST_F(RemoteControlTest, ClientsThatGoAtAnyPointLeaveNoDescriptorBehind) {
    struct Row {
        const char *what;
        QByteArray request;
        bool endRequest; // shut for writing after the request
        bool readReply;
        QByteArray reply;
    };
    const Row rows[] = {
        {"connects and closes at once", "", false, false, {}},
        {"half a request, then gone", "pau", false, false, {}},
        {"gone before its answer", "stop\n", false, false, {}},
        {"reads its answer", "stop\n", false, true, "ok\n"},
        {"ends its side, reads its answer", "stop\n", true, true, "ok\n"},
        {"refused, reads why", "hello\n", false, true, "error: not a Kavix request\n"},
        {"gone while its command runs", "read-selection\n", false, false, {}},
    };
    constexpr int Rounds = 10;
    const int before = openDescriptors();
    for (int round = 0; round < Rounds; ++round) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            PlainClient client(path);
            ASSERT_GE(client.fd, 0);
            if (!row.request.isEmpty()) {
                ASSERT_TRUE(client.send(row.request));
            }
            if (row.endRequest)
                ::shutdown(client.fd, SHUT_WR);
            if (row.readReply) {
                EXPECT_TRUE(WaitUntil([&] { return client.readSome(1024); }));
                EXPECT_EQ(client.reply, row.reply);
            }
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return calls.size() == 4 * Rounds; }));
    EXPECT_EQ(calls.count(QStringLiteral("stop")), 3 * Rounds);
    EXPECT_EQ(calls.count(QStringLiteral("readSelection")), Rounds);
    EXPECT_TRUE(WaitUntil([&] { return openDescriptors() == before; }))
        << openDescriptors() << " open, " << before << " before";
    EXPECT_EQ(server.waitingClients(), 0);
    // And the next one is served as ever.
    PlainClient next(path);
    ASSERT_TRUE(next.send("pause\n"));
    EXPECT_TRUE(WaitUntil([&] { return next.readSome(1024); }));
    EXPECT_EQ(next.reply, "ok\n");
}

TEST(RemoteControlListen, NoDescriptorOrSocketFileIsLeftOnAnyWayOut) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kavix-test.socket"));
    const int before = openDescriptors();
    {
        RemoteControl first{{}};
        ASSERT_EQ(first.listen(path), RemoteControl::ListenResult::Listening);
        RemoteControl second{{}};
        EXPECT_EQ(second.listen(path), RemoteControl::ListenResult::AnotherKavixRuns);
        for (const QString &unusable : {dir.filePath(QStringLiteral("missing/kavix.socket")),
                                        dir.filePath(QString(200, QLatin1Char('x')))}) {
            RemoteControl failed{{}};
            EXPECT_EQ(failed.listen(unusable), RemoteControl::ListenResult::Failed);
            EXPECT_FALSE(failed.errorString().isEmpty());
        }
    }
    EXPECT_FALSE(QFileInfo::exists(path)); // it goes with its server
    EXPECT_EQ(openDescriptors(), before);
}

TEST(RemoteControlNesting, ACommandArrivingWhileOneRunsWaitsForIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kavix-test.socket"));
    QStringList calls;
    int depth = 0;
    int deepest = 0;
    std::unique_ptr<RawClient> second;
    RemoteCommands commands;
    commands.stop = [&] { calls << QStringLiteral("stop"); };
    commands.speak = [&](const QString &) {
        // Pumps events, as the Speak command does, while another request comes in.
        deepest = std::max(deepest, ++depth);
        calls << QStringLiteral("speak");
        second = std::make_unique<RawClient>(path);
        second->socket.write("stop\n");
        WaitUntil([&] { return second->closed(); });
        --depth;
    };
    RemoteControl server{commands};
    ASSERT_EQ(server.listen(path), RemoteControl::ListenResult::Listening);
    RawClient first(path);
    first.socket.write("speak 5\nhello");
    ASSERT_TRUE(WaitUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("speak"), QStringLiteral("stop")}));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(second->reply, "ok\n");
}

TEST(RemoteOptions, SpeakInputStopsAtTheLimitAndWantsUtf8) {
    struct Row {
        const char *what;
        QByteArray input;
        bool ok;
        QString error;
    };
    const Row rows[] = {
        {"text that just fits", QByteArray(MaxSpeakBytes, 'b'), true, {}},
        {"one byte more", QByteArray(MaxSpeakBytes + 1, 'b'), false,
         "the text to speak is longer than 32 MiB"},
        {"latin-1", "caf\xe9", false, "the text to speak is not UTF-8"},
        {"nothing", "", true, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QBuffer input;
        input.setData(row.input);
        input.open(QIODevice::ReadOnly);
        ParsedCommand command{ParsedCommand::Kind::Speak, {}, true};
        QString error;
        EXPECT_EQ(ReadSpeakInput(command, input, &error), row.ok);
        EXPECT_EQ(error, row.error);
        if (row.ok) {
            EXPECT_EQ(command.speakText.size(), row.input.size());
            EXPECT_FALSE(command.speakFromStdin);
        }
    }
}

TEST(RemoteSocketPath, IsPerDisplayInsideTheRuntimeFolder) {
    QTemporaryDir runtime;
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    ScopedEnvironment wayland("WAYLAND_DISPLAY", "");
    {
        ScopedEnvironment display("DISPLAY", ":117.0");
        EXPECT_EQ(RemoteSocketPath(), runtime.filePath(QStringLiteral("kavix-x11-117.socket")));
    }
    {
        ScopedEnvironment display("DISPLAY", ":118");
        EXPECT_EQ(RemoteSocketPath(), runtime.filePath(QStringLiteral("kavix-x11-118.socket")));
    }
    ScopedEnvironment waylandSet("WAYLAND_DISPLAY", "wayland-1");
    EXPECT_EQ(RemoteSocketPath(),
              runtime.filePath(QStringLiteral("kavix-wayland-wayland-1.socket")));
}

QString privateTmpFolder() {
    return QStringLiteral("/tmp/kavix-%1").arg(::geteuid());
}

// Ours, closed to everybody else, and no link.
bool isPrivate(const QString &path, mode_t type) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
           (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

TEST(RemoteSocketPath, WithoutARuntimeFolderUsesAPrivateOneInTmp) {
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", "");
    const QString path = RemoteSocketPath();
    ASSERT_TRUE(path.startsWith(privateTmpFolder() + QLatin1Char('/'))) << path.toStdString();
    EXPECT_TRUE(isPrivate(privateTmpFolder(), S_IFDIR));
}

// Runtime folders that another user could put a socket into, or that a link makes another.
struct UnsafeRuntime {
    const char *what;
    std::function<QString(const QTemporaryDir &)> make; // the folder to name in XDG_RUNTIME_DIR
};
const UnsafeRuntime UnsafeRuntimes[] = {
    {"world-writable",
     [](const QTemporaryDir &dir) {
         ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
         return dir.path();
     }},
    {"a link to a private folder",
     [](const QTemporaryDir &dir) {
         const QString real = dir.filePath(QStringLiteral("real"));
         ::mkdir(QFile::encodeName(real).constData(), 0700);
         QFile::link(real, dir.filePath(QStringLiteral("link")));
         return dir.filePath(QStringLiteral("link"));
     }},
    {"relative", [](const QTemporaryDir &) { return QStringLiteral("run/user"); }},
};

TEST(RemoteSocketPath, AnUnsafeRuntimeFolderGivesWayToThePrivateOne) {
    for (const UnsafeRuntime &unsafe : UnsafeRuntimes) {
        SCOPED_TRACE(unsafe.what);
        QTemporaryDir dir;
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", QFile::encodeName(unsafe.make(dir)));
        EXPECT_TRUE(RemoteSocketPath().startsWith(privateTmpFolder() + QLatin1Char('/')))
            << RemoteSocketPath().toStdString();
    }
}

// The selected text, as another program holds it.
class PrimarySelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
    }
    X11PrimarySelection reader;

    std::optional<QString> readNow() {
        std::optional<QString> text;
        reader.read([&](const SelectionText &t) { text = t.text; });
        // Never answered from inside read(): the caller goes on first.
        if (text)
            return QStringLiteral("answered synchronously");
        WaitUntil([&] { return text.has_value(); });
        return text;
    }
};

TEST_F(PrimarySelectionTest, ReadsWhatAnotherProgramHasSelected) {
    const QString texts[] = {QStringLiteral("selected words"),
                             QStringLiteral("Grüße, 世界 — ٱلسلام ✓"),
                             QStringLiteral("two\nlines")};
    for (const QString &selected : texts) {
        SCOPED_TRACE(selected.toStdString());
        XclipOwner owner;
        ASSERT_TRUE(owner.start(selected.toUtf8(), QStringLiteral("primary")));
        // xclip takes the selection some time after it starts.
        EXPECT_TRUE(WaitUntil([&] { return readNow() == selected; }));
    }
}

TEST_F(PrimarySelectionTest, ALargeSelectionComesInPieces) {
    // Over what one property holds at once, so the owner sends it incrementally.
    const QByteArray big = QByteArray(3 * 1024 * 1024, 'w');
    XclipOwner owner;
    ASSERT_TRUE(owner.start(big, QStringLiteral("primary")));
    EXPECT_TRUE(WaitUntil([&] { return readNow() == QString::fromLatin1(big); }, 20000));
}

// Over the bound, the selection is refused with that reason, not taken for no selection.
TEST_F(PrimarySelectionTest, ASelectionOverTheBoundIsSaidToBeTooLong) {
    XclipOwner owner;
    ASSERT_TRUE(
        owner.start(QByteArray(ClipboardSource::MaxTextBytes + 1, 'w'), QStringLiteral("primary")));
    std::optional<SelectionText> result;
    // Until xclip owns the selection, nothing is selected.
    EXPECT_TRUE(WaitUntil(
        [&] {
            result.reset();
            reader.read([&](const SelectionText &t) { result = t; });
            WaitUntil([&] { return result.has_value(); }, 20000);
            return result && result->error != SelectionReader::nothingSelected();
        },
        30000));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, SelectionReader::tooLong());
    EXPECT_TRUE(result->text.isEmpty());
}

TEST_F(PrimarySelectionTest, AFrozenOwnerGivesNothingAndTheNextReadWorks) {
    reader.setTimeout(300);
    XclipOwner owner;
    ASSERT_TRUE(owner.start("frozen", QStringLiteral("primary")));
    ASSERT_TRUE(WaitUntil([&] { return readNow() == QStringLiteral("frozen"); }));
    ::kill(pid_t(owner.pid()), SIGSTOP);
    std::optional<QString> first, second;
    reader.read([&](const SelectionText &t) { first = t.text; });
    reader.read([&](const SelectionText &t) { second = t.text; }); // asked while the first waits
    EXPECT_TRUE(WaitUntil([&] { return first && second; }));
    EXPECT_EQ(first, QString());
    EXPECT_EQ(second, QString());
    ::kill(pid_t(owner.pid()), SIGCONT);
    // The reader is not stuck on the old owner: the next one is heard.
    XclipOwner next;
    ASSERT_TRUE(next.start("thawed", QStringLiteral("primary")));
    EXPECT_TRUE(WaitUntil([&] { return readNow() == QStringLiteral("thawed"); }));
}

// --- against the window, speaking through espeak-ng ---------------------------------------

// Stands between a client and the server and passes the request on in pieces of the given
// sizes (the last one repeated), one piece a pause; the answer goes back as it comes.
class SlowRelay : public QObject {
public:
    SlowRelay(const QString &path, const QString &serverPath, std::vector<qint64> pieces,
              int pauseMs)
        : m_serverPath(serverPath), m_pieces(std::move(pieces)) {
        m_tick.setInterval(pauseMs);
        connect(&m_tick, &QTimer::timeout, this, &SlowRelay::passOnePiece);
        connect(&m_listener, &QLocalServer::newConnection, this, &SlowRelay::accept);
        m_listener.listen(path);
    }
    bool listening() const { return m_listener.isListening(); }
    int piecesPassed() const { return m_passed; }

private:
    void accept() {
        m_client.reset(m_listener.nextPendingConnection());
        m_client->setParent(nullptr);
        // Holds the client back: it writes only as fast as we pass its bytes on.
        m_client->setReadBufferSize(m_pieces.back());
        m_server = std::make_unique<QLocalSocket>();
        connect(m_server.get(), &QLocalSocket::readyRead, this,
                [this] { m_client->write(m_server->readAll()); });
        connect(m_server.get(), &QLocalSocket::disconnected, this, [this] {
            m_tick.stop();
            m_client->disconnectFromServer();
        });
        m_server->connectToServer(m_serverPath);
        m_tick.start();
    }
    void passOnePiece() {
        const qint64 size = m_pieces[std::min<size_t>(size_t(m_passed), m_pieces.size() - 1)];
        const QByteArray piece = m_client->read(size);
        if (piece.isEmpty())
            return;
        m_server->write(piece);
        ++m_passed;
    }

    QString m_serverPath;
    std::vector<qint64> m_pieces;
    QLocalServer m_listener;
    QTimer m_tick;
    std::unique_ptr<QLocalSocket> m_client;
    std::unique_ptr<QLocalSocket> m_server;
    int m_passed = 0;
};

// Sentences of mixed scripts, repeated to about size bytes of UTF-8.
QString sentencesOf(qsizetype size) {
    const QString sentence = QStringLiteral("Grüße aus Québec, ein Satz — τέλος. ");
    const qsizetype bytes = sentence.toUtf8().size();
    return sentence.repeated(std::max<qsizetype>(1, size / bytes));
}

class RunningKavixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto output = std::make_unique<NullAudioOutput>();
        output->onWrite = [this](const int16_t *, qint64 count) { samples += count; };
        m_output = output.get();
        try {
            m_engine = InProcessEngine::create(std::move(output));
        } catch (const Exception &e) {
            GTEST_SKIP() << "espeak-ng is not usable here: " << e.message().toStdString();
        }
        m_fixture = std::make_unique<FormFixture>(m_engine);
        form().CheckBox1->SetChecked(false); // only the commands read aloud
        form().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
        m_server = std::make_unique<RemoteControl>(form().remoteCommands());
        ASSERT_EQ(m_server->listen(path), RemoteControl::ListenResult::Listening);
        ErrorRecorder::take();
    }
    void TearDown() override {
        m_server.reset();
        m_fixture.reset(); // the window goes before the engine it speaks to
        m_engine.reset();
        EXPECT_EQ(ErrorRecorder::take(), QStringList{});
    }

    TForm1 &form() { return m_fixture->form(); }
    bool speaking() { return m_engine->Status()->RunningState() == SRSEIsSpeaking; }
    void send(const QStringList &arguments, const QByteArray &input = {}) {
        const ClientRun run = runClient(clientPath, arguments, input);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
    // The command puts the text into the text box, hands it to the engine and its first audio
    // reaches the output.
    bool speaks(const QStringList &arguments, const QString &text, const QByteArray &input = {}) {
        const qint64 before = samples;
        send(arguments, input);
        return WaitUntil(
            [&] { return form().Memo1->toPlainText() == text && samples > before && speaking(); },
            20000);
    }
    bool onX11() const { return QGuiApplication::platformName() == QLatin1String("xcb"); }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("kavix-test.socket"));
    QString clientPath = path; // where the commands go in
    qint64 samples = 0;
    NullAudioOutput *m_output = nullptr;
    std::unique_ptr<RemoteControl> m_server;

private:
    std::shared_ptr<InProcessEngine> m_engine;
    std::unique_ptr<FormFixture> m_fixture;
};

TEST_F(RunningKavixTest, SpeakPauseAndStopFromTheCommandLine) {
    const QString text = QStringLiteral("Hello from the command line, read by the running Kavix.");
    EXPECT_TRUE(speaks({QStringLiteral("--speak"), text}, text));

    send({QStringLiteral("--pause")});
    EXPECT_TRUE(WaitUntil([&] { return form().SpeedButton2->text() == QStringLiteral("Resume"); }));
    EXPECT_EQ(form().Reading().SpeechPaused, 1);
    send({QStringLiteral("--pause")}); // toggles back
    EXPECT_TRUE(WaitUntil([&] { return form().SpeedButton2->text() == QStringLiteral("Pause"); }));
    EXPECT_EQ(form().Reading().SpeechPaused, 0);

    send({QStringLiteral("--stop")});
    EXPECT_TRUE(WaitUntil(
        [&] {
            m_output->playAll();
            return !speaking() && form().SpeedButton4->isEnabled();
        },
        20000));
}

TEST_F(RunningKavixTest, SpeakFromStandardInputReplacesTheText) {
    form().Memo1->setPlainText(QStringLiteral("what was there"));
    const QString text = QStringLiteral("Piped in: Grüße aus der Shell.\nZweite Zeile.");
    EXPECT_TRUE(speaks({QStringLiteral("--speak"), QStringLiteral("-")}, text, text.toUtf8()));
}

TEST_F(RunningKavixTest, ALongTextFromStandardInputArrivingInPiecesIsReadWhole) {
    // Each pause well inside the limit, all of them together beyond it.
    constexpr int LimitMs = 1500;
    constexpr int PauseMs = 200;
    m_server->setTimeLimit(LimitMs);
    struct Row {
        qsizetype size;
        std::vector<qint64> pieces; // the first ones cut the request line
    };
    const Row rows[] = {
        {2 * 1024, {3, 5, 200}},
        {100 * 1024, {8, 7001, 9 * 1024}},
        {4 * 1024 * 1024, {1, 333333, 400 * 1024}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        const QString text = sentencesOf(row.size);
        SlowRelay relay(dir.filePath(QStringLiteral("relay.socket")), path, row.pieces, PauseMs);
        ASSERT_TRUE(relay.listening());
        clientPath = dir.filePath(QStringLiteral("relay.socket"));
        EXPECT_TRUE(speaks({QStringLiteral("--speak"), QStringLiteral("-")}, text, text.toUtf8()));
        EXPECT_GT(relay.piecesPassed() * PauseMs, LimitMs);
        QTest::mouseClick(form().SpeedButton3, Qt::LeftButton); // Stop, for the next text
        EXPECT_TRUE(WaitUntil([&] {
            m_output->playAll();
            return !speaking();
        }));
    }
}

TEST_F(RunningKavixTest, ReadSelectionSpeaksTheTextSelectedInAnotherProgram) {
    if (!onX11())
        GTEST_SKIP() << "needs an X server";
    const QString text = QStringLiteral("Selected with the mouse, never copied.");
    XclipOwner owner;
    ASSERT_TRUE(owner.start(text.toUtf8(), QStringLiteral("primary")));
    // Until xclip, just started, owns the selection.
    X11PrimarySelection selection;
    ASSERT_TRUE(WaitUntil([&] {
        std::optional<QString> seen;
        selection.read([&](const SelectionText &t) { seen = t.text; });
        WaitUntil([&] { return seen.has_value(); });
        return seen == text;
    }));
    EXPECT_TRUE(speaks({QStringLiteral("--read-selection")}, text));
}

TEST_F(RunningKavixTest, ReadClipboardSpeaksTheCopiedTextThoughAutoReadIsOff) {
    if (!onX11())
        GTEST_SKIP() << "needs an X server";
    const QString text = QStringLiteral("Copied, and read on request.");
    XclipOwner owner;
    ASSERT_TRUE(owner.start(text.toUtf8()));
    ASSERT_TRUE(WaitUntil([&] { return form().Memo1->toPlainText() == text; }));
    EXPECT_FALSE(speaking());
    EXPECT_TRUE(speaks({QStringLiteral("--read-clipboard")}, text));
}

TEST_F(RunningKavixTest, ShowBringsTheWindowBack) {
    form().hide();
    send({QStringLiteral("--show")});
    EXPECT_TRUE(WaitUntil([&] { return form().isVisible(); }));
}

// --- the program itself ------------------------------------------------------------------

// kavix run with its socket in a folder of the test's.
class KavixProgramTest : public ::testing::Test {
protected:
    QTemporaryDir runtime;
    ScopedEnvironment xdg{"XDG_RUNTIME_DIR", runtime.path().toUtf8()};
    // Where Qt in the program makes a runtime folder of its own when the one it is given is
    // unsafe: one of the test's, gone with it.
    QTemporaryDir temporary;

    QProcess *start(const QStringList &arguments) {
        auto *process = new QProcess;
        m_processes.emplace_back(process);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        process->setProcessEnvironment(environment);
        process->setProgram(QStringLiteral(KAVIX_PATH));
        process->setArguments(arguments);
        process->start();
        process->waitForStarted(5000);
        return process;
    }
    static void stop(QProcess *process) {
        process->kill();
        process->waitForFinished(5000);
    }
    // Until the started Kavix takes a command on its socket, or ends.
    static bool answers(QProcess *kavix, const QString &path) {
        return WaitUntil(
            [&] {
                return runClient(path, {QStringLiteral("--stop")}).exitCode == 0 ||
                       kavix->state() == QProcess::NotRunning;
            },
            20000);
    }
    // Killed, a Kavix leaves its socket and its lock.
    static void forgetSocket(const QString &path) {
        QLocalServer::removeServer(path);
        QFile::remove(path + QStringLiteral(".lock"));
    }
    static bool finished(QProcess *process) {
        return WaitUntil([&] { return process->state() == QProcess::NotRunning; }, 20000);
    }
    ~KavixProgramTest() override {
        for (auto &process : m_processes) {
            process->kill(); // never closed: it would write its settings beside the program
            process->waitForFinished(5000);
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(KavixProgramTest, ASecondStartBringsTheFirstForwardAndEnds) {
    QStringList calls;
    RemoteCommands commands;
    commands.show = [&] { calls << QStringLiteral("show"); };
    RemoteControl first{commands};
    ASSERT_EQ(first.listen(), RemoteControl::ListenResult::Listening);
    QProcess *second = start({});
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return calls == QStringList{QStringLiteral("show")}; }));
}

TEST_F(KavixProgramTest, WithAnUnsafeRuntimeFolderKavixListensInItsPrivateOne) {
    for (const UnsafeRuntime &unsafe : UnsafeRuntimes) {
        SCOPED_TRACE(unsafe.what);
        QTemporaryDir dir;
        const QString folder = unsafe.make(dir);
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", QFile::encodeName(folder));
        const QString path = RemoteSocketPath();
        ASSERT_TRUE(path.startsWith(privateTmpFolder() + QLatin1Char('/')));
        if (runClient(path, {QStringLiteral("--show")}).exitCode == 0)
            GTEST_SKIP() << "a Kavix of this user runs on this display already";
        QProcess *kavix = start({});
        EXPECT_TRUE(answers(kavix, path)) << kavix->readAllStandardError().toStdString();
        EXPECT_EQ(kavix->state(), QProcess::Running);
        EXPECT_TRUE(isPrivate(privateTmpFolder(), S_IFDIR));
        EXPECT_TRUE(isPrivate(path, S_IFSOCK));
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                         QDir::NoDotAndDotDot),
                  QStringList());
        stop(kavix);
        forgetSocket(path); // not ours to keep in a folder the test did not make
    }
}

// Fonts and voices are read on threads while Qt starts, except where Qt takes a launcher's startup
// token out of the environment meanwhile: either way the window comes up and answers.
TEST_F(KavixProgramTest, StartedWithOrWithoutALaunchersTokenItComesUpAndAnswers) {
    for (const char *token : {"", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        SCOPED_TRACE(token);
        std::optional<ScopedEnvironment> given;
        if (*token)
            given.emplace(token, "kavix-test-start_TIME0");
        const QString path = RemoteSocketPath();
        QProcess *kavix = start({});
        EXPECT_TRUE(answers(kavix, path)) << kavix->readAllStandardError().toStdString();
        EXPECT_EQ(kavix->state(), QProcess::Running) << kavix->readAllStandardError().toStdString();
        stop(kavix);
        forgetSocket(path);
    }
}

TEST_F(KavixProgramTest, WithoutARunningKavixPauseFailsAndReadStartsOne) {
    QProcess *pause = start({QStringLiteral("--pause")});
    ASSERT_TRUE(finished(pause));
    EXPECT_EQ(pause->exitCode(), 1);
    EXPECT_TRUE(pause->readAllStandardError().endsWith("kavix: Kavix is not running\n"));

    QProcess *kavix = start({QStringLiteral("--read-clipboard")});
    // The new Kavix listens: a command reaches it.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return runClient(RemoteSocketPath(), {QStringLiteral("--stop")}).exitCode == 0 ||
                   kavix->state() == QProcess::NotRunning;
        },
        20000));
    EXPECT_EQ(kavix->state(), QProcess::Running) << kavix->readAllStandardError().toStdString();
}

} // namespace
