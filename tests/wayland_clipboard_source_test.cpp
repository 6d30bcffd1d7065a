// The Wayland clipboard source against a real compositor (a headless sway, started by
// scripts/wayland-test-session.sh): copies made by other programs while the source runs, owners
// that never answer, copies marked secret, and connections that end.
#include "platform/wayland/pipe_transfer.h"
#include "platform/wayland/wayland_clipboard_source.h"
#include "tests/support/test_support.h"
#include "tests/support/wayland_copies.h"
#include "tests/support/wayland_offering_client.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What each changed() said: the text, or nothing for a change without text.
using Change = std::optional<QString>;

class ChangeRecorder {
public:
    explicit ChangeRecorder(WaylandClipboardSource &source) {
        QObject::connect(&source, &ClipboardSource::changed, &source, [this, &source] {
            changes.push_back(source.hasText() ? Change(source.text()) : std::nullopt);
        });
    }
    std::vector<Change> changes;
};

QByteArray waylandTestDisplay() {
    return qgetenv("KAVIX_WAYLAND_DISPLAY");
}

class WaylandClipboardSourceTest : public testing::Test {
protected:
    void SetUp() override {
        m_display = waylandTestDisplay();
        if (m_display.isEmpty())
            GTEST_SKIP() << "no Wayland test session (KAVIX_WAYLAND_DISPLAY, from "
                            "scripts/wayland-test-session.sh)";
        if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
            GTEST_SKIP() << "wl-copy is not installed";
    }

    void TearDown() override { EndWaylandCopies(m_copies, environment()); }

    // A source on the test compositor that has heard the selection of the moment.
    std::unique_ptr<WaylandClipboardSource> startSource() {
        auto source = std::make_unique<WaylandClipboardSource>(nullptr, m_display);
        EXPECT_TRUE(source->start());
        EXPECT_TRUE(WaitUntil([&] { return source->isWatching(); }));
        EXPECT_NE(source->protocolName(), nullptr);
        return source;
    }

    // Copies data the way a program of the desktop does: wl-copy, fed on its input, owning the
    // clipboard until the next copy.
    void copy(const QByteArray &data, const QStringList &arguments = {}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->start(QStringLiteral("wl-copy"), QStringList{"--foreground"} + arguments);
        ASSERT_TRUE(process->waitForStarted());
        process->write(data);
        process->closeWriteChannel();
        m_copies.push_back(std::move(process));
    }

    // What wl-paste reads from the compositor, running the event loop while it waits.
    QByteArray paste(const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("wl-paste"), QStringList{"--no-newline"} + arguments);
        if (!WaitUntil([&] { return process.state() == QProcess::NotRunning; })) {
            process.kill();
            process.waitForFinished();
        }
        return process.readAllStandardOutput();
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(m_display));
        if (!environment.contains(QStringLiteral("XDG_RUNTIME_DIR")))
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        return environment;
    }

    QByteArray m_display;
    QTemporaryDir m_runtime;
    std::vector<std::unique_ptr<QProcess>> m_copies;
};

QByteArray megabyteOfText() {
    QByteArray text;
    text.reserve(1 << 20);
    for (int line = 0; text.size() < (1 << 20); ++line)
        text +=
            "Line " + QByteArray::number(line) + ": the quick brown fox jumps over. Ünïcödé ✓\n";
    text.truncate(1 << 20);
    while (text.back() & 0x80) // end on a whole character
        text.chop(1);
    return text;
}

TEST_F(WaylandClipboardSourceTest, ReadsEachCopyExactly) {
    const std::vector<QByteArray> texts = {
        "Hello, world",
        "Grüße aus Köln\nпривет, мир\r\n日本語のテキスト 🙂\n\ttabbed line\n",
        megabyteOfText(),
    };
    auto source = startSource();
    ChangeRecorder recorder(*source);
    for (const QByteArray &text : texts) {
        const size_t before = recorder.changes.size();
        copy(text);
        ASSERT_TRUE(WaitUntil([&] { return recorder.changes.size() > before; }, 30000))
            << "no change for a copy of " << text.size() << " bytes";
        ASSERT_TRUE(recorder.changes.back().has_value());
        EXPECT_EQ(*recorder.changes.back(), QString::fromUtf8(text));
        EXPECT_TRUE(source->hasText());
    }
    EXPECT_EQ(recorder.changes.size(), texts.size());
}

TEST_F(WaylandClipboardSourceTest, TwentyCopiesInARowAreTwentyChanges) {
    auto source = startSource();
    ChangeRecorder recorder(*source);
    std::vector<Change> expected;
    for (int i = 0; i < 20; ++i) {
        const QString text = QStringLiteral("copy number %1 of twenty").arg(i + 1);
        expected.push_back(text);
        copy(text.toUtf8());
        ASSERT_TRUE(WaitUntil([&] { return recorder.changes.size() == expected.size(); }))
            << "copy " << i + 1;
    }
    EXPECT_EQ(recorder.changes, expected);
}

TEST_F(WaylandClipboardSourceTest, TheSelectionOfTheMomentIsReadButNotAChange) {
    {
        auto earlier = startSource(); // sees the copy land before the source under test starts
        ChangeRecorder landed(*earlier);
        copy("copied before the start");
        ASSERT_TRUE(WaitUntil([&] { return !landed.changes.empty(); }));
    }
    auto source = startSource();
    ChangeRecorder recorder(*source);
    ASSERT_TRUE(WaitUntil([&] { return source->text() == u"copied before the start"; }));
    copy("copied after the start");
    ASSERT_TRUE(WaitUntil([&] { return !recorder.changes.empty(); }));
    EXPECT_EQ(recorder.changes, std::vector<Change>{QStringLiteral("copied after the start")});
}

TEST_F(WaylandClipboardSourceTest, CopiesWithoutTextOrMarkedSecretHaveNoText) {
    struct Case {
        const char *name;
        WaylandOfferingClient::Items items;
        Change expected;
    };
    const std::vector<Case> cases = {
        {"marked secret by a password manager",
         {{"text/plain;charset=utf-8", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
         std::nullopt},
        {"secret marker offered first",
         {{"x-kde-passwordManagerHint", "secret"}, {"UTF8_STRING", "hunter2"}},
         std::nullopt},
        {"marker with another value",
         {{"text/plain;charset=utf-8", "shown"}, {"x-kde-passwordManagerHint", "public"}},
         QStringLiteral("shown")},
        {"a picture", {{"image/png", "\x89PNG\r\n"}}, std::nullopt},
        {"only UTF8_STRING", {{"UTF8_STRING", "x11 style"}}, QStringLiteral("x11 style")},
        {"only text/plain", {{"text/plain", "plain"}}, QStringLiteral("plain")},
        {"the best of three",
         {{"text/plain", "worse"}, {"UTF8_STRING", "worse"}, {"text/plain;charset=utf-8", "best"}},
         QStringLiteral("best")},
    };
    auto source = startSource();
    ChangeRecorder recorder(*source);
    WaylandOfferingClient client(m_display);
    ASSERT_TRUE(client.isConnected());
    for (const Case &c : cases) {
        // A visible text first, so that a change without text shows.
        copy("visible text");
        ASSERT_TRUE(WaitUntil([&] { return source->text() == u"visible text"; })) << c.name;
        recorder.changes.clear();
        client.offer(c.items);
        ASSERT_TRUE(WaitUntil([&] { return !recorder.changes.empty(); })) << c.name;
        EXPECT_EQ(recorder.changes, std::vector<Change>{c.expected}) << c.name;
        EXPECT_EQ(source->hasText(), c.expected.has_value()) << c.name;
        if (!c.expected) {
            EXPECT_TRUE(source->text().isEmpty()) << c.name;
        }
    }
}

TEST_F(WaylandClipboardSourceTest, AnOwnerThatNeverAnswersLosesItsChangeAndBlocksNothing) {
    auto source = startSource();
    source->setReadTimeout(300);
    ChangeRecorder recorder(*source);
    WaylandOfferingClient client(m_display);
    ASSERT_TRUE(client.isConnected());

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    client.offer({{"text/plain;charset=utf-8", "never sent"}}, /*stall=*/true);
    ASSERT_TRUE(WaitUntil([&] { return client.stalledRequests() == 1; }));
    const int ticksWhenAsked = ticks;
    ASSERT_TRUE(WaitUntil([&] { return !source->isReading(); }));
    EXPECT_GT(ticks, ticksWhenAsked) << "the event loop stood still while the owner was silent";
    EXPECT_TRUE(recorder.changes.empty());

    // Late data for the dropped change never shows; the next copy does.
    client.answerStalled("too late");
    copy("the next copy");
    ASSERT_TRUE(WaitUntil([&] { return !recorder.changes.empty(); }));
    EXPECT_EQ(recorder.changes, std::vector<Change>{QStringLiteral("the next copy")});
}

struct EndlessAnswer {
    const char *name;
    QByteArray chunk;
    int intervalMs;
    int transferLimitMs;
    ClipboardSource::DropReason reason;
};

// Owners that never end their answer: one writes as fast as it is read, the other trickles, each
// write well within the time an owner has to answer. Each costs its own copy only: the text
// before stays, the event loop keeps its turns, and the next copy is read as usual.
TEST_F(WaylandClipboardSourceTest, AnEndlessAnswerIsDroppedAndCostsNothingElse) {
    const std::vector<EndlessAnswer> answers = {
        {"as fast as it is read", QByteArray(65536, 'a'), 0, 1000 * 1000,
         ClipboardSource::DropReason::TooLarge},
        {"a trickle", "ab", 20, 300, ClipboardSource::DropReason::TooLong},
    };
    for (const EndlessAnswer &endless : answers) {
        SCOPED_TRACE(endless.name);
        auto source = startSource();
        source->setTransferLimit(endless.transferLimitMs);
        ChangeRecorder recorder(*source);
        copy("the text before");
        ASSERT_TRUE(WaitUntil([&] { return recorder.changes.size() == 1; }));
        QSignalSpy dropped(source.get(), &ClipboardSource::dropped);
        WaylandOfferingClient client(m_display);
        ASSERT_TRUE(client.isConnected());

        int turnsWhileReading = 0;
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout,
                         [&] { turnsWhileReading += source->isReading(); });
        turns.start(0);
        client.offer({{"text/plain;charset=utf-8", "never ends"}}, /*stall=*/true);
        ASSERT_TRUE(WaitUntil([&] { return client.stalledRequests() == 1; }));
        client.feedStalledForever(endless.chunk, endless.intervalMs);
        ASSERT_TRUE(WaitUntil([&] { return !dropped.isEmpty(); }, 60000));
        turns.stop();
        EXPECT_EQ(dropped.size(), 1);
        EXPECT_EQ(dropped.first().first().value<ClipboardSource::DropReason>(), endless.reason);
        EXPECT_GT(turnsWhileReading, 1);
        EXPECT_EQ(recorder.changes.size(), 1u);
        EXPECT_EQ(source->text(), QStringLiteral("the text before"));
        EXPECT_FALSE(source->isReading());

        copy("the next copy");
        ASSERT_TRUE(WaitUntil([&] { return recorder.changes.size() == 2; }));
        EXPECT_EQ(recorder.changes.back(), Change(QStringLiteral("the next copy")));
    }
}

TEST_F(WaylandClipboardSourceTest, ANewerCopyOvertakesAnAnswerStillComing) {
    auto source = startSource();
    ChangeRecorder recorder(*source);
    WaylandOfferingClient client(m_display);
    ASSERT_TRUE(client.isConnected());
    client.offer({{"text/plain;charset=utf-8", "older"}}, /*stall=*/true);
    ASSERT_TRUE(WaitUntil([&] { return client.stalledRequests() == 1; }));
    copy("newer");
    ASSERT_TRUE(WaitUntil([&] { return !recorder.changes.empty(); }));
    client.answerStalled("older");
    copy("newest");
    ASSERT_TRUE(WaitUntil([&] { return recorder.changes.size() == 2; }));
    EXPECT_EQ(recorder.changes,
              (std::vector<Change>{QStringLiteral("newer"), QStringLiteral("newest")}));
}

TEST_F(WaylandClipboardSourceTest, MouseSelectionsAreNotCopies) {
    auto source = startSource();
    ChangeRecorder recorder(*source);
    copy("selected with the mouse", {"--primary"});
    // The compositor holds the primary selection once wl-paste reads it back; the event loop
    // runs meanwhile, so a source that took it for a copy would have read it by then.
    ASSERT_TRUE(WaitUntil([&] { return paste({"--primary"}) == "selected with the mouse"; }));
    copy("copied");
    ASSERT_TRUE(WaitUntil([&] { return !recorder.changes.empty(); }));
    EXPECT_EQ(recorder.changes, std::vector<Change>{QStringLiteral("copied")});
}

// Where the compositor is gone or offers no data-control, the source says so once.
TEST(WaylandClipboardSourceEnd, FailsOnceWhenTheConnectionEnds) {
    QTemporaryDir dir;
    QLocalServer compositor; // accepts, then hangs up
    ASSERT_TRUE(compositor.listen(dir.filePath(QStringLiteral("wayland-gone"))));
    QObject::connect(&compositor, &QLocalServer::newConnection, [&] {
        QLocalSocket *client = compositor.nextPendingConnection();
        client->disconnectFromServer();
        client->deleteLater();
    });
    WaylandClipboardSource source(nullptr, compositor.fullServerName().toLocal8Bit());
    QSignalSpy failed(&source, &ClipboardSource::failed);
    QSignalSpy changed(&source, &ClipboardSource::changed);
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(WaitUntil([&] { return failed.size() > 0; }));
    EXPECT_FALSE(source.isActive());
    EXPECT_FALSE(source.start());
    QCoreApplication::processEvents();
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(changed.size(), 0);
}

TEST(WaylandClipboardSourceEnd, FailsOnceWithoutDataControl) {
    const QByteArray weston = qgetenv("KAVIX_WESTON_DISPLAY");
    if (weston.isEmpty())
        GTEST_SKIP() << "no weston test session (KAVIX_WESTON_DISPLAY)";
    WaylandClipboardSource source(nullptr, weston);
    QSignalSpy failed(&source, &ClipboardSource::failed);
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(WaitUntil([&] { return failed.size() > 0; }));
    EXPECT_EQ(source.protocolName(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(failed.size(), 1);
}

TEST(WaylandClipboardSourceEnd, NoCompositorMeansNoStartAndNoSignal) {
    QTemporaryDir dir;
    WaylandClipboardSource source(nullptr,
                                  dir.filePath(QStringLiteral("nobody-here")).toLocal8Bit());
    QSignalSpy failed(&source, &ClipboardSource::failed);
    EXPECT_FALSE(source.start());
    EXPECT_FALSE(source.isActive());
    QCoreApplication::processEvents();
    EXPECT_EQ(failed.size(), 0);
}

// The program at the other end of a transfer, on a thread of its own: it writes its bytes, then
// closes, stays silent until the reader closes, or trickles on for as long as it is read.
class Writer {
public:
    enum class Then { Close, StaySilent, WriteOn };

    Writer(QByteArray bytes, Then then) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_readEnd = fds[0];
        fcntl(m_readEnd, F_SETFL, O_NONBLOCK);
        m_thread = std::thread([fd = fds[1], bytes = std::move(bytes), then] {
            const auto send = [fd](const QByteArray &what) {
                for (qsizetype at = 0; at < what.size();) {
                    const ssize_t n =
                        ::send(fd, what.constData() + at, size_t(what.size() - at), MSG_NOSIGNAL);
                    if (n <= 0)
                        return false; // the reader closed
                    at += n;
                }
                return true;
            };
            bool open = send(bytes);
            if (then == Then::WriteOn) {
                while (open) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    open = send("more");
                }
            } else if (then == Then::StaySilent) {
                char c;
                while (open && ::recv(fd, &c, 1, 0) > 0) {
                }
            }
            close(fd);
        });
    }
    ~Writer() { m_thread.join(); }
    int readEnd() const { return m_readEnd; }

private:
    int m_readEnd = -1;
    std::thread m_thread;
};

QByteArray bytesOf(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

TEST(PipeTransfer, EndsWhenTheWriterEndsOrGoesBeyondABound) {
    using End = PipeTransfer::End;
    constexpr qsizetype Max = 300 * 1024; // several reads, and more than one pipe's worth
    struct Row {
        const char *what;
        qsizetype bytes;
        Writer::Then then;
        PipeTransfer::Limits limits;
        End end;
    };
    const Row rows[] = {
        {"nothing", 0, Writer::Then::Close, {Max, 5000, 60000}, End::Complete},
        {"exactly the limit", Max, Writer::Then::Close, {Max, 5000, 60000}, End::Complete},
        {"one byte more", Max + 1, Writer::Then::Close, {Max, 5000, 60000}, End::TooLarge},
        {"a writer gone silent", 10, Writer::Then::StaySilent, {Max, 50, 60000}, End::Silent},
        {"a writer that never ends", 0, Writer::Then::WriteOn, {Max, 5000, 300}, End::TooLong},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QByteArray written = bytesOf(row.bytes);
        Writer writer(written, row.then);
        PipeTransfer transfer;
        std::optional<End> end;
        QByteArray received;
        transfer.start(writer.readEnd(), row.limits, [&](End how, QByteArray bytes, int) {
            end = how;
            received = std::move(bytes);
        });
        ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 20000));
        EXPECT_EQ(*end, row.end);
        EXPECT_FALSE(transfer.isRunning());
        EXPECT_TRUE(received == (row.end == End::Complete ? written : QByteArray()));
    }
}

// However fast the bytes come, the event loop turns at least once for every MaxBytesPerTurn
// read. A file stands for the fastest writer: it never makes the reader wait.
TEST(PipeTransfer, AWriterAsFastAsTheReaderLetsTheEventLoopTurn) {
    constexpr qsizetype Size = 8 * PipeTransfer::MaxBytesPerTurn;
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("fast")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray written = bytesOf(Size);
    ASSERT_EQ(file.write(written), Size);
    file.close();
    PipeTransfer transfer;
    QByteArray received;
    int turns = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] { turns += transfer.isRunning(); });
    turn.start(0);
    transfer.start(open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK),
                   {Size, 5000, 60000},
                   [&](PipeTransfer::End, QByteArray bytes, int) { received = std::move(bytes); });
    ASSERT_TRUE(WaitUntil([&] { return !transfer.isRunning(); }, 20000));
    EXPECT_TRUE(received == written);
    EXPECT_GE(turns, Size / PipeTransfer::MaxBytesPerTurn - 1);
}

} // namespace
