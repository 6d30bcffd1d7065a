// The clipboard viewer chain: window handles, synchronous messages, joining and leaving, and
// the real clipboard's changes reaching the head of the chain.
#include "platform/clipboard_chain.h"
#include "tests/support/test_support.h"
#include "tests/support/xclip_owner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Received &) const = default;
};

// A viewer that records what it is sent and keeps its link of the chain as a good citizen does.
class TestViewer {
public:
    TestViewer() : m_handle(CreateWindowHandle([this](TMessage &m) { handle(m); })) {}
    ~TestViewer() {
        if (m_joined)
            leave();
        DestroyWindowHandle(m_handle);
    }
    HWND handle() const { return m_handle; }
    HWND next() const { return m_next; }
    void join() {
        m_joined = true;
        m_next = SetClipboardViewer(m_handle);
    }
    void leave() {
        m_joined = false;
        ChangeClipboardChain(m_handle, m_next);
    }
    std::vector<Received> received;

private:
    void handle(TMessage &m) {
        received.push_back({m.Msg, m.WParam, m.LParam});
        if (m.Msg == WM_CHANGECBCHAIN && m.WParam == m_next)
            m_next = HWND(m.LParam);
        else if (m_next)
            SendMessage(m_next, m.Msg, m.WParam, m.LParam);
        m.Result = 0;
    }
    HWND m_handle;
    HWND m_next = 0;
    bool m_joined = false;
};

const Received Draw{WM_DRAWCLIPBOARD, 0, 0};
Received Change(HWND remove, HWND next) {
    return {WM_CHANGECBCHAIN, remove, LPARAM(next)};
}

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Another program owning an X11 selection, as xclip does until it is killed.

class ClipboardChainTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(ClipboardViewerHead(), 0u) << "a test left the chain linked";
    }
};

TEST_F(ClipboardChainTest, SendMessageIsSynchronousAndReturnsTheResult) {
    std::vector<UINT> seen;
    const HWND window = CreateWindowHandle([&](TMessage &m) {
        seen.push_back(m.Msg);
        m.Result = LRESULT(m.WParam) + m.LParam;
    });
    EXPECT_EQ(SendMessage(window, 0x1234, 40, 2), 42);
    EXPECT_EQ(seen, std::vector<UINT>{0x1234});
    DestroyWindowHandle(window);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(SendMessage(window, 0x1234, 40, 2), 0);
    EXPECT_EQ(SendMessage(0, 0x1234, 40, 2), 0);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ClipboardChainTest, AWindowMayDestroyItselfWhileItHandlesAMessage) {
    int calls = 0;
    HWND window = 0;
    window = CreateWindowHandle([&, captured = std::make_shared<int>(7)](TMessage &m) {
        DestroyWindowHandle(window);
        calls += *captured; // the procedure's state outlives its table entry until it returns
        m.Result = 1;
    });
    EXPECT_EQ(SendMessage(window, WM_DRAWCLIPBOARD, 0, 0), 1);
    EXPECT_EQ(calls, 7);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(ClipboardChainTest, HandlesAreNeverReused) {
    const HWND first = CreateWindowHandle([](TMessage &) {});
    DestroyWindowHandle(first);
    const HWND second = CreateWindowHandle([](TMessage &) {});
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first);
    DestroyWindowHandle(second);
}

TEST_F(ClipboardChainTest, JoiningReturnsThePreviousHeadAfterNotifyingTheNewViewer) {
    TestViewer a;
    a.join();
    EXPECT_EQ(a.next(), 0u);
    EXPECT_EQ(a.received, std::vector<Received>{Draw});

    // The new viewer is already the head when its first notification arrives, inside the call.
    std::vector<HWND> headDuringDraw;
    const HWND b = CreateWindowHandle([&](TMessage &m) {
        if (m.Msg == WM_DRAWCLIPBOARD)
            headDuringDraw.push_back(ClipboardViewerHead());
    });
    const HWND bNext = SetClipboardViewer(b);
    EXPECT_EQ(bNext, a.handle());
    EXPECT_EQ(headDuringDraw, std::vector<HWND>{b});
    EXPECT_EQ(a.received.size(), 1u) << "b passed nothing on";

    EXPECT_TRUE(ChangeClipboardChain(b, bNext));
    EXPECT_EQ(ClipboardViewerHead(), a.handle());
    DestroyWindowHandle(b);
    a.leave();
}

TEST_F(ClipboardChainTest, LeavingTellsTheHeadUnlessTheHeadLeaves) {
    TestViewer c, b, a; // the chain will read a -> b -> c
    c.join();
    b.join();
    a.join();
    for (TestViewer *v : {&a, &b, &c})
        v->received.clear();

    c.leave(); // the last viewer: the head is told, and the message walks down to b
    EXPECT_EQ(a.received, std::vector<Received>{Change(c.handle(), 0)});
    EXPECT_EQ(b.received, std::vector<Received>{Change(c.handle(), 0)});
    EXPECT_TRUE(c.received.empty());
    EXPECT_EQ(b.next(), 0u);

    a.leave(); // the head leaves: nobody is told, its next viewer becomes the head
    EXPECT_EQ(ClipboardViewerHead(), b.handle());
    EXPECT_EQ(a.received.size(), 1u);
    EXPECT_EQ(b.received.size(), 1u);
    b.leave();
}

TEST_F(ClipboardChainTest, EveryClipboardChangeIsSentToTheHeadAndPassedDown) {
    TestViewer b, a;
    b.join();
    a.join();
    a.received.clear();
    b.received.clear();

    QGuiApplication::clipboard()->setText(QStringLiteral("copied"));
    ASSERT_TRUE(WaitUntil([&] { return !b.received.empty(); }));
    EXPECT_EQ(a.received, std::vector<Received>{Draw});
    EXPECT_EQ(b.received, std::vector<Received>{Draw});
    EXPECT_TRUE(ClipboardHasText());
    EXPECT_EQ(ClipboardText(), QStringLiteral("copied"));

    // Not text: still a change, and the chain still hears of it.
    auto *picture = new QMimeData;
    picture->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n", 8));
    QGuiApplication::clipboard()->setMimeData(picture);
    ASSERT_TRUE(WaitUntil([&] { return b.received.size() == 2; }));
    EXPECT_EQ(a.received.size(), 2u);
    EXPECT_FALSE(ClipboardHasText());
    EXPECT_EQ(ClipboardText(), QString());

    a.leave();
    b.leave();
}

TEST_F(ClipboardChainTest, NothingIsSentWhenTheChainIsEmpty) {
    // Leaving an empty chain, and a change with nobody watching, touch no window.
    int calls = 0;
    {
        TestViewer once; // the clipboard is watched from the first viewer on
        once.join();
    }
    const HWND stranger = CreateWindowHandle([&](TMessage &) { ++calls; });
    EXPECT_FALSE(ChangeClipboardChain(stranger, 0));
    QGuiApplication::clipboard()->setText(QStringLiteral("unwatched"));
    // Until the change has been read, nothing could have been sent yet; and a change still on
    // its way would reach the next test's viewer.
    ASSERT_TRUE(WaitUntil([] { return ClipboardText() == u"unwatched"; }));
    EXPECT_EQ(calls, 0);
    DestroyWindowHandle(stranger);
}

TEST_F(ClipboardChainTest, ChangesMadeByAnotherProgramReachTheHead) {
    if (!onX11())
        GTEST_SKIP() << "needs an X server (DISPLAY)";
    TestViewer a;
    a.join();
    a.received.clear();
    QSignalSpy selectionChanged(QGuiApplication::clipboard(), &QClipboard::selectionChanged);

    // A mouse selection elsewhere (PRIMARY) is no clipboard change ...
    XclipOwner primary;
    ASSERT_TRUE(primary.start("selected with the mouse", QStringLiteral("primary")));
    ASSERT_TRUE(WaitUntil([&] { return selectionChanged.count() > 0; }));
    // ... a copy (CLIPBOARD) is.
    XclipOwner clipboard;
    ASSERT_TRUE(clipboard.start("copied elsewhere"));
    ASSERT_TRUE(WaitUntil([&] { return !a.received.empty(); }));
    EXPECT_EQ(a.received, std::vector<Received>{Draw});
    EXPECT_TRUE(ClipboardHasText());
    EXPECT_EQ(ClipboardText(), QStringLiteral("copied elsewhere"));
    a.leave();
}

} // namespace
