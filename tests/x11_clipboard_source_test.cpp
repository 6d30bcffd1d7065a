// The X11 clipboard source against a real X server and real other programs: xclip, and
// x11_selection_owner where a case needs several targets, small incremental chunks, a storm of
// changes or an owner that never answers. What Qt's own clipboard reads for the same owner is
// the reference for the text.
#include "platform/x11_clipboard_source.h"
#include "tests/support/test_support.h"
#include "tests/support/xclip_owner.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

bool onX11() {
    return qgetenv("QT_QPA_PLATFORM") != "offscreen" && !qEnvironmentVariableIsEmpty("DISPLAY") &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

// x11_selection_owner as another process, owning the CLIPBOARD as long as this lives.
class SelectionOwner {
public:
    // Returns once the program owns the selection.
    bool start(const QStringList &args) {
        m_process.start(QStringLiteral(X11_SELECTION_OWNER), args);
        return m_process.waitForStarted(5000) && readLine(5000) == "owned";
    }
    QByteArray readLine(int timeoutMs) {
        WaitUntil([this] { return m_process.canReadLine() || !isRunning(); }, timeoutMs);
        return m_process.readLine().trimmed();
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    void resume() { ::kill(pid_t(m_process.processId()), SIGCONT); }
    bool waitForExit() { return m_process.waitForFinished(5000); }
    // Like XclipOwner, waits until its going has been seen, so that it reaches no later test.
    ~SelectionOwner() {
        if (!isRunning())
            return;
        QSignalSpy gone(QGuiApplication::clipboard(), &QClipboard::dataChanged);
        resume();
        m_process.kill();
        m_process.waitForFinished(5000);
        if (gone.isEmpty())
            gone.wait(2000);
    }

private:
    QProcess m_process;
};

class X11ClipboardSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!onX11())
            GTEST_SKIP() << "needs a real X server";
        ASSERT_TRUE(source.start());
    }

    // Runs step (which makes one change) and waits until both this source and Qt's clipboard
    // have seen it.
    template <typename Step> bool change(Step &&step) {
        const qsizetype ours = changes.size(), qts = qtChanges.size();
        if (!step())
            return false;
        return WaitUntil([&] { return changes.size() > ours && qtChanges.size() > qts; }, 10000);
    }

    // x11_selection_owner's arguments offering these targets; long values go through files,
    // as a command line takes only so much.
    QStringList targetArgs(const QList<std::pair<QString, QByteArray>> &targets) {
        QStringList args;
        for (const auto &[name, value] : targets) {
            if (value.size() < 4096) {
                args << QStringLiteral("--target-hex") << name
                     << QString::fromLatin1(value.toHex());
                continue;
            }
            QFile file(m_files.filePath(QString::number(++m_fileCount)));
            if (!file.open(QIODevice::WriteOnly) || file.write(value) != value.size())
                ADD_FAILURE() << "cannot write " << qPrintable(file.fileName());
            args << QStringLiteral("--target-file") << name << file.fileName();
        }
        return args;
    }

    X11ClipboardSource source;
    QSignalSpy changes{&source, &X11ClipboardSource::changed};
    QSignalSpy dropped{&source, &X11ClipboardSource::dropped};
    QSignalSpy failures{&source, &X11ClipboardSource::failed};
    QSignalSpy qtChanges{QGuiApplication::clipboard(), &QClipboard::dataChanged};

private:
    QTemporaryDir m_files;
    int m_fileCount = 0;
};

QByteArray bigText(qsizetype bytes) {
    // Numbered lines up to a megabyte, then the same again: quick to make at any size.
    QByteArray text;
    for (int i = 0; text.size() < std::min<qsizetype>(bytes, 1 << 20); ++i)
        text += "Zeile " + QByteArray::number(i) + ": Grüße, ça va — ✓ the quick brown fox\n";
    text = text.repeated(int(bytes / text.size()) + 1);
    text.truncate(bytes);
    return text;
}

// A copy and the text Qt reads for it; expected (where given) says it in plain words too.
struct Copy {
    const char *name;
    std::optional<QByteArray> xclipTarget;            // a copy made by xclip with -t ...
    QList<std::pair<QString, QByteArray>> ownTargets; // ... or by x11_selection_owner
    QByteArray content = {};                          // what xclip is given
    std::optional<QString> expected = {};
    QStringList extraArgs = {};
};

TEST_F(X11ClipboardSourceTest, TextArrivesAsQtReadsIt) {
    const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
    const QByteArray large = bigText(2 * 1024 * 1024);
    const QByteArray medium = bigText(300 * 1024);
    const std::vector<Copy> copies = {
        {"plain", QByteArray(), {}, "Hello, world", QStringLiteral("Hello, world")},
        {"non-ASCII, LF",
         QByteArray(),
         {},
         "Grüße\nzweite Zeile — ✓ 日本語\n",
         QStringLiteral("Grüße\nzweite Zeile — ✓ 日本語\n")},
        {"CRLF kept", QByteArray(), {}, "one\r\ntwo\r\n", QStringLiteral("one\r\ntwo\r\n")},
        {"UTF8_STRING", "UTF8_STRING", {}, "naïve café", QStringLiteral("naïve café")},
        {"STRING is Latin-1", "STRING", {}, "caf\xe9", QStringLiteral("café")},
        {"text/plain is UTF-8", "text/plain", {}, "naïve\n", QStringLiteral("naïve\n")},
        {"2 MB, incremental", QByteArray(), {}, large, QString::fromUtf8(large)},
        {"300 KB in 4 KB chunks",
         std::nullopt,
         {{QStringLiteral("UTF8_STRING"), medium}},
         {},
         QString::fromUtf8(medium),
         {QStringLiteral("--incr-chunk"), QStringLiteral("4096")}},
        {"chunks that split characters, ending in half a character",
         std::nullopt,
         {{QStringLiteral("UTF8_STRING"), medium + "\xe2\x82"}},
         {},
         std::nullopt,
         {QStringLiteral("--incr-chunk"), QStringLiteral("4093")}},
        {"chunks of Latin-1 ending in a NUL",
         std::nullopt,
         {{QStringLiteral("STRING"), QByteArray(300 * 1024, '\xe9') + QByteArray(1, '\0')}},
         {},
         QString(300 * 1024, QChar(0xe9)),
         {QStringLiteral("--incr-chunk"), QStringLiteral("4096")}},
        {"charset=utf-8 comes first",
         std::nullopt,
         {{QStringLiteral("UTF8_STRING"), "u"},
          {QStringLiteral("STRING"), "s"},
          {QStringLiteral("TEXT"), "t"},
          {QStringLiteral("text/plain"), "p"},
          {utf8, "c"}}},
        {"then UTF8_STRING",
         std::nullopt,
         {{QStringLiteral("text/plain"), "p"},
          {QStringLiteral("TEXT"), "t"},
          {QStringLiteral("STRING"), "s"},
          {QStringLiteral("UTF8_STRING"), "u"}}},
        {"then STRING",
         std::nullopt,
         {{QStringLiteral("text/plain"), "p"},
          {QStringLiteral("TEXT"), "t"},
          {QStringLiteral("STRING"), "s"}}},
        {"then TEXT",
         std::nullopt,
         {{QStringLiteral("text/plain"), "p"}, {QStringLiteral("TEXT"), "t"}}},
        {"charset=utf-8 alone", std::nullopt, {{utf8, QByteArray("\xc3\xa9\0\0", 4)}}},
        {"one trailing NUL dropped",
         std::nullopt,
         {{QStringLiteral("UTF8_STRING"), QByteArray("a\0b\0\0", 5)}}},
        {"invalid UTF-8",
         std::nullopt,
         {{QStringLiteral("UTF8_STRING"), "\xff"
                                          "a\r\nb"}}},
        {"URL list",
         std::nullopt,
         {{QStringLiteral("text/uri-list"), "file:///a\r\nfile:///b c\r\n"}}},
        {"one URL", std::nullopt, {{QStringLiteral("text/uri-list"), "https://example.org/x"}}},
        {"no text target", std::nullopt, {{QStringLiteral("text/html"), "<b>bold</b>"}}},
    };
    for (const Copy &copy : copies) {
        SCOPED_TRACE(copy.name);
        std::optional<XclipOwner> xclip;
        std::optional<SelectionOwner> owner;
        ASSERT_TRUE(change([&] {
            if (copy.xclipTarget)
                return xclip.emplace().start(copy.content, QStringLiteral("clipboard"),
                                             *copy.xclipTarget);
            return owner.emplace().start(targetArgs(copy.ownTargets) + copy.extraArgs);
        }));
        const QMimeData *qt = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(qt, nullptr);
        EXPECT_EQ(source.hasText(), qt->hasText());
        EXPECT_EQ(source.text(), qt->text());
        if (copy.expected) {
            EXPECT_EQ(source.text(), *copy.expected);
        }
        // The owner's going is a change too: let both see it before the next copy.
        ASSERT_TRUE(change([&] {
            xclip.reset();
            owner.reset();
            return true;
        }));
    }
}

TEST_F(X11ClipboardSourceTest, TheOwnerLeavingIsAChangeWithoutText) {
    std::optional<XclipOwner> xclip;
    ASSERT_TRUE(change([&] { return xclip.emplace().start("going"); }));
    EXPECT_EQ(source.text(), QStringLiteral("going"));
    ASSERT_TRUE(change([&] {
        xclip.reset();
        return true;
    }));
    EXPECT_FALSE(source.hasText());
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText());
}

// The connection made ahead at start-up is the one the next source takes (no other is opened),
// and it watches and reads as a connection of its own would; the source after it connects itself.
TEST_F(X11ClipboardSourceTest, APreparedConnectionIsTakenByTheNextStartAndReads) {
    const auto descriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    X11ClipboardSource::prepare();
    X11ClipboardSource::prepare(); // once is enough
    const auto afterPrepare = descriptors();
    X11ClipboardSource prepared;
    ASSERT_TRUE(prepared.start());
    EXPECT_EQ(descriptors(), afterPrepare);
    X11ClipboardSource fresh;
    ASSERT_TRUE(fresh.start());
    EXPECT_EQ(descriptors(), afterPrepare + 1);

    XclipOwner xclip;
    ASSERT_TRUE(change([&] { return xclip.start("through the prepared connection"); }));
    for (const X11ClipboardSource *reader : {&prepared, &fresh})
        EXPECT_TRUE(WaitUntil(
            [&] { return reader->text() == QStringLiteral("through the prepared connection"); }));
}

// A copy made in this program's own window: Qt answers from the same event loop that this source
// waits in, so only a read that never blocks sees it.
TEST_F(X11ClipboardSourceTest, ACopyMadeInThisProcessIsRead) {
    // Qt takes the selection with the time of the last event it saw; a shown window gives it a
    // fresh one, or the server could ignore the request as older than the last owner's.
    QWindow window;
    window.resize(10, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(change([] {
        QGuiApplication::clipboard()->setText(QStringLiteral("copied here — ✓\n"));
        return true;
    }));
    EXPECT_TRUE(source.hasText());
    EXPECT_EQ(source.text(), QStringLiteral("copied here — ✓\n"));
    ASSERT_TRUE(change([] {
        QGuiApplication::clipboard()->clear();
        return true;
    }));
}

TEST_F(X11ClipboardSourceTest, PrimaryChangesGiveNothing) {
    XclipOwner primary;
    QSignalSpy qtPrimary(QGuiApplication::clipboard(), &QClipboard::selectionChanged);
    ASSERT_TRUE(primary.start("selected with the mouse", QStringLiteral("primary")));
    // Once Qt has heard of it, so would we have: the server told every client at once.
    ASSERT_TRUE(WaitUntil([&] { return !qtPrimary.isEmpty(); }));
    XclipOwner clipboard;
    ASSERT_TRUE(change([&] { return clipboard.start("copied"); }));
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(source.text(), QStringLiteral("copied"));
}

struct Marker {
    const char *name;
    QByteArray value;
    bool secret;
};

TEST_F(X11ClipboardSourceTest, ACopyMarkedSecretHasNoText) {
    const std::vector<Marker> markers = {
        {"secret", "secret", true},
        {"secret, NUL-terminated", QByteArray("secret\0", 7), true},
        {"another value", "public", false},
    };
    for (const Marker &marker : markers) {
        SCOPED_TRACE(marker.name);
        std::optional<XclipOwner> before;
        ASSERT_TRUE(change([&] { return before.emplace().start("an earlier copy"); }));
        ASSERT_TRUE(source.hasText());
        std::optional<SelectionOwner> passwords;
        ASSERT_TRUE(change([&] {
            before.reset(); // its going is a change of its own, seen before the next
            return true;
        }));
        ASSERT_TRUE(change([&] {
            return passwords.emplace().start(
                targetArgs({{QStringLiteral("UTF8_STRING"), "hunter2"},
                            {QStringLiteral("x-kde-passwordManagerHint"), marker.value}}));
        }));
        EXPECT_EQ(source.hasText(), !marker.secret);
        EXPECT_EQ(source.text(), marker.secret ? QString() : QStringLiteral("hunter2"));
        ASSERT_TRUE(change([&] {
            passwords.reset();
            return true;
        }));
    }
}

// The owner takes the selection and stops (SIGSTOP) before it has seen our request.
TEST_F(X11ClipboardSourceTest, AFrozenOwnerCostsTheWindowNothing) {
    source.setTimeout(1000);
    SelectionOwner frozen;
    ASSERT_TRUE(frozen.start({QStringLiteral("--freeze"), QStringLiteral("--target"),
                              QStringLiteral("UTF8_STRING"), QStringLiteral("never read")}));
    ASSERT_TRUE(WaitUntil([&] { return source.isReading(); }));

    // The event loop goes on while the read waits for the owner.
    std::optional<bool> readingWhenHandled;
    QTimer::singleShot(0, [&] { readingWhenHandled = source.isReading(); });
    ASSERT_TRUE(WaitUntil([&] { return readingWhenHandled.has_value(); }, 200));
    EXPECT_TRUE(*readingWhenHandled);

    // After the timeout the change is dropped, and the next copy is read as usual.
    ASSERT_TRUE(WaitUntil([&] { return !dropped.isEmpty(); }));
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_FALSE(source.isReading());
    XclipOwner live;
    ASSERT_TRUE(live.start("alive"));
    ASSERT_TRUE(WaitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(source.text(), QStringLiteral("alive"));
    EXPECT_EQ(dropped.size(), 1);
    frozen.resume(); // it has lost the selection: woken, it leaves
    EXPECT_TRUE(frozen.waitForExit());
}

qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

struct EndlessOwner {
    const char *name;
    QStringList args;
    int transferLimitMs;
    ClipboardSource::DropReason reason;
};

// Owners that never end their incremental transfer: one sends as fast as it is read, the other
// trickles a few bytes at a time, each well within the owner's time to answer. Each costs its own
// copy only: the text before it stays, memory stays bounded, the event loop keeps its turns, and
// the next copy is read as usual.
TEST_F(X11ClipboardSourceTest, AnEndlessTransferIsDroppedAndCostsNothingElse) {
    const std::vector<EndlessOwner> owners = {
        {"as fast as it is read",
         {QStringLiteral("--incr-chunk"), QStringLiteral("262144")},
         // Past its size the rest is taken and thrown away until then; the size is reached
         // at 4 MiB a second, a small part of the speed even a sanitizer build reads at.
         int(ClipboardSource::MaxTextBytes >> 20) * 1000 / 4,
         ClipboardSource::DropReason::TooLarge},
        {"a trickle",
         {QStringLiteral("--incr-chunk"), QStringLiteral("16"), QStringLiteral("--incr-interval"),
          QStringLiteral("20")},
         300,
         ClipboardSource::DropReason::TooLong},
    };
    for (const EndlessOwner &endless : owners) {
        SCOPED_TRACE(endless.name);
        source.setTransferLimit(endless.transferLimitMs);
        dropped.clear();
        std::optional<XclipOwner> before;
        ASSERT_TRUE(change([&] { return before.emplace().start("the text before"); }));
        const qsizetype changesBefore = changes.size();
        const qint64 rssBefore = residentKb();

        int turnsWhileReading = 0;
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout,
                         [&] { turnsWhileReading += source.isReading(); });
        turns.start(0);
        SelectionOwner owner;
        ASSERT_TRUE(
            owner.start(QStringList{QStringLiteral("--incr-endless"), QStringLiteral("--target"),
                                    QStringLiteral("UTF8_STRING"), QStringLiteral("ab")} +
                        endless.args));
        ASSERT_TRUE(WaitUntil([&] { return !dropped.isEmpty(); }, 60000));
        turns.stop();
        EXPECT_EQ(dropped.size(), 1);
        EXPECT_EQ(dropped.first().first().value<ClipboardSource::DropReason>(), endless.reason);
        EXPECT_GT(turnsWhileReading, 1);
        // Some room for the allocator; a transfer without a bound grows by gigabytes.
        EXPECT_LT(residentKb() - rssBefore, 256 * 1024);
        EXPECT_EQ(changes.size(), changesBefore);
        EXPECT_EQ(source.text(), QStringLiteral("the text before"));
        ASSERT_TRUE(WaitUntil([&] { return !source.isReading(); }, 2 * endless.transferLimitMs));
        EXPECT_LT(residentKb() - rssBefore, 256 * 1024);

        XclipOwner next; // takes the selection from the endless owner, which then leaves
        ASSERT_TRUE(next.start("the next copy"));
        ASSERT_TRUE(WaitUntil([&] { return source.text() == QStringLiteral("the next copy"); }));
        EXPECT_EQ(dropped.size(), 1);
    }
}

// The longest text taken, a whole book: the figure the rest of Kavix holds to as well. The time
// limit is set far off, so that only the size is under test here.
TEST_F(X11ClipboardSourceTest, ACopyOfTheLongestTextArrivesWhole) {
    source.setTransferLimit(120000);
    const QByteArray longest = bigText(ClipboardSource::MaxTextBytes);
    XclipOwner owner;
    ASSERT_TRUE(owner.start(longest));
    QElapsedTimer took; // from xclip holding the whole text
    took.start();
    ASSERT_TRUE(WaitUntil([&] { return !changes.isEmpty() || !dropped.isEmpty(); }, 120000));
    std::printf("%lld MiB arrived in %lld ms\n", static_cast<long long>(longest.size() >> 20),
                static_cast<long long>(took.elapsed()));
    EXPECT_TRUE(dropped.isEmpty());
    EXPECT_TRUE(source.text() == QString::fromUtf8(longest));
}

// xclip serves one transfer at a time: a copy too large to keep is still taken to its end, so
// that the owner goes on to serve the next program that pastes.
TEST_F(X11ClipboardSourceTest, ACopyTooLargeIsDroppedAndItsOwnerServesOthersAfterwards) {
    const QByteArray huge(ClipboardSource::MaxTextBytes + 1024, 'x');
    XclipOwner owner;
    ASSERT_TRUE(owner.start(huge));
    ASSERT_TRUE(WaitUntil([&] { return !dropped.isEmpty(); }, 60000));
    EXPECT_EQ(dropped.first().first().value<ClipboardSource::DropReason>(),
              ClipboardSource::DropReason::TooLarge);
    EXPECT_TRUE(changes.isEmpty());
    QProcess paste;
    QSignalSpy pasted(&paste, &QProcess::finished);
    paste.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // Run by the event loop, not polled: so much output would take many polls.
    ASSERT_TRUE(pasted.wait(60000));
    EXPECT_EQ(paste.readAllStandardOutput().size(), huge.size());
    EXPECT_EQ(dropped.size(), 1);
}

// A newer copy replaces a read still waiting on its owner; the old owner's late answer, arriving
// while the newer change is still being read, is never taken for the newer owner's.
TEST_F(X11ClipboardSourceTest, ANewerCopySupersedesAReadStillWaiting) {
    source.setTimeout(60000);
    QStringList texts;
    QObject::connect(&source, &ClipboardSource::changed, [&] { texts << source.text(); });
    auto frozenOwner = [](const char *text) {
        return QStringList{QStringLiteral("--freeze"), QStringLiteral("--target"),
                           QStringLiteral("UTF8_STRING"), QString::fromUtf8(text)};
    };
    SelectionOwner older;
    ASSERT_TRUE(older.start(frozenOwner("older copy")));
    ASSERT_TRUE(WaitUntil([&] { return source.changesSeen() == 1 && source.isReading(); }));
    SelectionOwner newer;
    ASSERT_TRUE(newer.start(frozenOwner("newer copy")));
    ASSERT_TRUE(WaitUntil([&] { return source.changesSeen() == 2; }));

    // Woken, the older owner answers the request it was sent, sees that it lost the selection
    // and leaves; only then does the newer one answer.
    older.resume();
    ASSERT_TRUE(older.waitForExit());
    newer.resume();
    ASSERT_TRUE(WaitUntil([&] { return !texts.isEmpty(); }));
    EXPECT_EQ(texts, QStringList{QStringLiteral("newer copy")});
    EXPECT_TRUE(source.hasText());
    EXPECT_TRUE(dropped.isEmpty());
}

// An XWayland bridge that serves one request at a time offers a copy anew while it still
// answers our first request: the read of the new offer waits for that answer, so no request of
// ours is lost to the bridge and the copy comes without waiting for the timeout.
TEST_F(X11ClipboardSourceTest, AnOwnerAnsweringOneRequestAtATimeIsNeverAskedTwice) {
    source.setTimeout(60000); // a lost request would show as a test that never ends
    QStringList texts;
    QObject::connect(&source, &ClipboardSource::changed, [&] { texts << source.text(); });
    SelectionOwner bridge;
    ASSERT_TRUE(bridge.start({QStringLiteral("--one-request-at-a-time"), QStringLiteral("--target"),
                              QStringLiteral("UTF8_STRING"), QStringLiteral("bridged copy")}));
    ASSERT_TRUE(WaitUntil([&] { return source.changesSeen() >= 2 && !texts.isEmpty(); }, 10000));
    EXPECT_EQ(texts.last(), QStringLiteral("bridged copy"));
    EXPECT_TRUE(dropped.isEmpty());
    EXPECT_NE(bridge.readLine(200), "overlap");
}

// Another program takes the selection as fast as the server lets it, for two seconds.
TEST_F(X11ClipboardSourceTest, AStormEndsWithItsLastText) {
    // The window's own timers keep running while the storm lasts.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    SelectionOwner storm;
    ASSERT_TRUE(
        storm.start({QStringLiteral("--storm"), QStringLiteral("2"), QStringLiteral("--target"),
                     QStringLiteral("UTF8_STRING"), QStringLiteral("storm")}));
    const QByteArray done = storm.readLine(30000);
    ASSERT_TRUE(done.startsWith("done ")) << done.constData();
    const long count = done.mid(5).toLong();
    EXPECT_GT(ticks, 1);
    ASSERT_GT(count, 100);
    const QString last = QStringLiteral("storm %1").arg(count);
    ASSERT_TRUE(WaitUntil([&] { return source.text() == last; }, 30000))
        << qPrintable(source.text());
    EXPECT_TRUE(source.hasText());
    // Each change is read or superseded: never more announcements than changes.
    EXPECT_GE(changes.size(), 1);
    EXPECT_LE(changes.size(), count);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(X11ClipboardSourceTest, ALostConnectionFailsOnceAndGoesQuiet) {
    // The server closes the connection of the client that made this window, as xkill does.
    QProcess killer;
    killer.start(QStringLiteral(X11_SELECTION_OWNER),
                 {QStringLiteral("--kill-client"), QString::number(source.windowId())});
    ASSERT_TRUE(killer.waitForFinished(5000));
    ASSERT_TRUE(WaitUntil([&] { return !failures.isEmpty(); }));

    XclipOwner after;
    ASSERT_TRUE(after.start("after the loss"));
    ASSERT_TRUE(WaitUntil([&] { return !qtChanges.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(failures.size(), 1);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_FALSE(source.isReading());
}

} // namespace
