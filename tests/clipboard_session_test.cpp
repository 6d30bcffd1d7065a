// The choice of clipboard source for a session: the decision for each kind of desktop, the probe
// of a real compositor (a headless sway with data-control, a headless weston without), and the
// notice that is told once.
#include "platform/clipboard_session.h"
#include "platform/wayland/data_control.h"
#include "tests/support/test_support.h"

#include <QLocalServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace {

// Unsets an environment variable while it lives.
class ScopedUnset {
public:
    explicit ScopedUnset(const char *name) : m_name(name) {
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
        qunsetenv(name);
    }
    ~ScopedUnset() {
        if (m_saved)
            qputenv(m_name, *m_saved);
    }
    ScopedUnset(const ScopedUnset &) = delete;
    ScopedUnset &operator=(const ScopedUnset &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_saved;
};

} // namespace

// Readable failures.
void PrintTo(const ClipboardSessionChoice &c, std::ostream *os) {
    static const char *const routes[] = {"Wayland", "X11", "FocusFallback"};
    *os << routes[int(c.route)] << (c.runQtOnXcb ? ", Qt on xcb" : "") << ", notice \""
        << c.notice.toStdString() << '"';
}

namespace {

ClipboardSessionChoice choice(ClipboardRoute route, bool runQtOnXcb, const QString &notice) {
    ClipboardSessionChoice c;
    c.route = route;
    c.runQtOnXcb = runQtOnXcb;
    c.notice = notice;
    return c;
}

TEST(ClipboardSessionDecision, EachKindOfDesktop) {
    const QString xwayland = XWaylandClipboardNotice();
    const QString focus = FocusFallbackClipboardNotice();
    struct Case {
        const char *desktop;
        ClipboardSessionFacts facts;
        ClipboardSessionChoice expected;
    };
    const std::vector<Case> cases = {
        {"KDE or wlroots, Qt's own platform",
         {true, true, true, {}},
         choice(ClipboardRoute::Wayland, false, {})},
        {"KDE or wlroots, Qt put on wayland",
         {true, true, true, "wayland"},
         choice(ClipboardRoute::Wayland, false, {})},
        {"wlroots without XWayland",
         {true, true, false, {}},
         choice(ClipboardRoute::Wayland, false, {})},
        {"GNOME: Qt is moved to XWayland",
         {true, false, true, {}},
         choice(ClipboardRoute::X11, true, xwayland)},
        {"GNOME, the user chose xcb",
         {true, false, true, "xcb"},
         choice(ClipboardRoute::X11, false, xwayland)},
        {"GNOME, the user chose wayland: Qt stays there, X11 is read on its own connection",
         {true, false, true, "wayland"},
         choice(ClipboardRoute::X11, false, xwayland)},
        {"Wayland with neither",
         {true, false, false, {}},
         choice(ClipboardRoute::FocusFallback, false, focus)},
        {"X11 session", {false, false, true, {}}, choice(ClipboardRoute::X11, false, {})},
        {"X11 session, offscreen",
         {false, false, true, "offscreen"},
         choice(ClipboardRoute::X11, false, {})},
        {"no display at all",
         {false, false, false, {}},
         choice(ClipboardRoute::FocusFallback, false, focus)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChooseClipboardSession(c.facts), c.expected) << c.desktop;
}

TEST(ClipboardSessionDecision, AfterTheWaylandSourceFailed) {
    EXPECT_EQ(ChooseAfterWaylandFailure({true, true, true, {}}),
              choice(ClipboardRoute::X11, false, XWaylandClipboardNotice()));
    EXPECT_EQ(ChooseAfterWaylandFailure({true, true, false, {}}),
              choice(ClipboardRoute::FocusFallback, false, FocusFallbackClipboardNotice()));
}

TEST(ClipboardSessionDecision, TheFocusNoticeSaysWhatToDo) {
    EXPECT_EQ(FocusFallbackClipboardNotice(),
              "Kavix sees copies only while its window is active: click Kavix after copying, or "
              "bind `kavix --read-clipboard` to a key");
    EXPECT_TRUE(XWaylandClipboardNotice().contains(u"`kavix --read-clipboard`"));
}

QByteArray sway() {
    return qgetenv("KAVIX_WAYLAND_DISPLAY");
}
QByteArray weston() {
    return qgetenv("KAVIX_WESTON_DISPLAY");
}

TEST(DataControlProbe, TellsCompositorsApart) {
    if (sway().isEmpty() || weston().isEmpty())
        GTEST_SKIP() << "no Wayland test session (scripts/wayland-test-session.sh)";
    EXPECT_EQ(ProbeDataControl(sway().constData(), 500), DataControlProbe::Offered);
    EXPECT_EQ(ProbeDataControl(weston().constData(), 500), DataControlProbe::NotOffered);
    QTemporaryDir dir;
    EXPECT_EQ(ProbeDataControl(dir.filePath("none").toLocal8Bit().constData(), 500),
              DataControlProbe::NoCompositor);
}

TEST(DataControlProbe, ACompositorThatNeverAnswersIsGivenUpOn) {
    QTemporaryDir dir;
    QLocalServer silent; // accepts and says nothing
    ASSERT_TRUE(silent.listen(dir.filePath("wayland-silent")));
    EXPECT_EQ(ProbeDataControl(silent.fullServerName().toLocal8Bit().constData(), 50),
              DataControlProbe::NoCompositor);
}

// Start-up in a session of weston, which offers no data-control.
class WestonSession : public testing::Test {
protected:
    void SetUp() override {
        if (weston().isEmpty())
            GTEST_SKIP() << "no weston test session (KAVIX_WESTON_DISPLAY)";
        ResetClipboardSession();
    }
    void TearDown() override { ResetClipboardSession(); }

    ScopedEnvironment m_wayland{"WAYLAND_DISPLAY", weston()};
    ScopedUnset m_platform{"QT_QPA_PLATFORM"};
};

TEST_F(WestonSession, WithoutXWaylandTheFallbackIsToldOnce) {
    ScopedUnset display("DISPLAY");
    char program[] = "kavix";
    char *argv[] = {program, nullptr};
    const ClipboardSessionChoice &chosen = PrepareClipboardSession(1, argv);
    EXPECT_EQ(chosen.route, ClipboardRoute::FocusFallback);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
    EXPECT_EQ(CurrentClipboardSession().route, ClipboardRoute::FocusFallback);
    EXPECT_EQ(TakeClipboardSessionNotice(), FocusFallbackClipboardNotice());
    EXPECT_EQ(TakeClipboardSessionNotice(), QString());
}

TEST_F(WestonSession, WithXWaylandQtIsPutOnXcbUnlessTheUserChose) {
    ScopedEnvironment display("DISPLAY", ":1");
    char program[] = "kavix";
    char *argv[] = {program, nullptr};
    EXPECT_EQ(PrepareClipboardSession(1, argv).route, ClipboardRoute::X11);
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");
    qunsetenv("QT_QPA_PLATFORM");

    char option[] = "-platform", platform[] = "wayland";
    char *chosenArgv[] = {program, option, platform, nullptr};
    EXPECT_EQ(PrepareClipboardSession(3, chosenArgv).route, ClipboardRoute::X11);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
}

TEST(SwaySession, DataControlKeepsQtsPlatformAndTellsNothing) {
    if (sway().isEmpty())
        GTEST_SKIP() << "no Wayland test session (KAVIX_WAYLAND_DISPLAY)";
    ResetClipboardSession();
    ScopedEnvironment wayland("WAYLAND_DISPLAY", sway());
    ScopedUnset platform("QT_QPA_PLATFORM");
    ScopedEnvironment display("DISPLAY", ":1");
    char program[] = "kavix";
    char *argv[] = {program, nullptr};
    EXPECT_EQ(PrepareClipboardSession(1, argv).route, ClipboardRoute::Wayland);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
    EXPECT_EQ(TakeClipboardSessionNotice(), QString());

    // The source failed later: XWayland takes over, told once.
    EXPECT_EQ(ClipboardSessionWaylandFailed().route, ClipboardRoute::X11);
    EXPECT_EQ(TakeClipboardSessionNotice(), XWaylandClipboardNotice());
    EXPECT_EQ(TakeClipboardSessionNotice(), QString());
    ResetClipboardSession();
}

} // namespace
