// The choice of clipboard source and selection reader for a session: the decision for each kind
// of desktop and mode, the probe of a real compositor (a headless sway with data-control, a
// headless weston without), and the notice that is told once.
#include "platform/clipboard_session.h"
#include "platform/gnome_shell_clipboard_source.h"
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
    static const char *const routes[] = {"Wayland", "X11", "GnomeShell", "FocusFallback"};
    static const char *const selections[] = {"Wayland", "X11", "GnomeShell", "None"};
    *os << routes[int(c.route)] << ", selection " << selections[int(c.selection)]
        << (c.runQtOnXcb ? ", Qt on xcb" : "") << ", notice \"" << c.notice.toStdString() << '"';
}

namespace {

ClipboardSessionChoice choice(ClipboardRoute route, SelectionRoute selection, bool runQtOnXcb,
                              const QString &notice) {
    ClipboardSessionChoice c;
    c.route = route;
    c.selection = selection;
    c.runQtOnXcb = runQtOnXcb;
    c.notice = notice;
    return c;
}

// Each kind of desktop, and each way Kavix may be started there: {WAYLAND_DISPLAY set,
// data-control offered, DISPLAY set, the platform asked of Qt, a Wayland desktop, GNOME}.
TEST(ClipboardSessionDecision, EachKindOfDesktopAndMode) {
    using R = ClipboardRoute;
    using S = SelectionRoute;
    const QString xwayland = XWaylandClipboardNotice();
    const QString native = NativeWaylandClipboardNotice();
    const QString gnome = GnomeShellExtensionNotice();
    const QString focus = FocusFallbackClipboardNotice();
    struct Case {
        const char *desktop;
        ClipboardSessionFacts facts;
        ClipboardSessionChoice expected;
    };
    const std::vector<Case> cases = {
        {"KDE or wlroots, Qt's own platform",
         {true, true, true, {}, true, false},
         choice(R::Wayland, S::Wayland, false, {})},
        {"KDE or wlroots, Qt put on wayland",
         {true, true, true, "wayland", true, false},
         choice(R::Wayland, S::Wayland, false, {})},
        {"KDE or wlroots, Qt put on xcb: data-control all the same",
         {true, true, true, "xcb", true, false},
         choice(R::Wayland, S::Wayland, false, {})},
        {"wlroots without XWayland",
         {true, true, false, {}, true, false},
         choice(R::Wayland, S::Wayland, false, {})},
        {"KDE or wlroots, started with DISPLAY only: told to run natively",
         {false, true, true, {}, true, false},
         choice(R::X11, S::X11, false, native)},
        {"GNOME: the extension, with Qt on XWayland until it speaks",
         {true, false, true, {}, true, true},
         choice(R::GnomeShell, S::GnomeShell, true, gnome)},
        {"GNOME, the user chose wayland",
         {true, false, true, "wayland", true, true},
         choice(R::GnomeShell, S::GnomeShell, false, gnome)},
        {"GNOME without XWayland",
         {true, false, false, {}, true, true},
         choice(R::GnomeShell, S::GnomeShell, false, gnome)},
        {"GNOME, started with DISPLAY only",
         {false, false, true, {}, true, true},
         choice(R::GnomeShell, S::GnomeShell, false, gnome)},
        {"GNOME on X11", {false, false, true, {}, false, true}, choice(R::X11, S::X11, false, {})},
        {"weston: Qt is moved to XWayland",
         {true, false, true, {}, true, false},
         choice(R::X11, S::X11, true, xwayland)},
        {"weston, the user chose xcb",
         {true, false, true, "xcb", true, false},
         choice(R::X11, S::X11, false, xwayland)},
        {"weston, started with DISPLAY only",
         {false, false, true, {}, true, false},
         choice(R::X11, S::X11, false, xwayland)},
        {"Wayland with neither",
         {true, false, false, {}, true, false},
         choice(R::FocusFallback, S::None, false, focus)},
        {"X11 session", {false, false, true, {}, false, false}, choice(R::X11, S::X11, false, {})},
        {"X11 session, offscreen",
         {false, false, true, "offscreen", false, false},
         choice(R::X11, S::X11, false, {})},
        {"no display at all",
         {false, false, false, {}, false, false},
         choice(R::FocusFallback, S::None, false, focus)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChooseClipboardSession(c.facts), c.expected) << c.desktop;
}

TEST(ClipboardSessionDecision, AfterTheWaylandSourceFailed) {
    EXPECT_EQ(ChooseAfterWaylandFailure({true, true, true, {}, true, false}),
              choice(ClipboardRoute::X11, SelectionRoute::X11, false, XWaylandClipboardNotice()));
    EXPECT_EQ(ChooseAfterWaylandFailure({true, true, false, {}, true, false}),
              choice(ClipboardRoute::FocusFallback, SelectionRoute::None, false,
                     FocusFallbackClipboardNotice()));
}

// The notices are shown as plain text: no markup, whole sentences, and what to do in words a
// user can type.
TEST(ClipboardSessionDecision, TheNoticesArePlainSentencesThatSayWhatToDo) {
    struct Notice {
        QString text;
        const char *says;
    };
    const Notice notices[] = {
        {XWaylandClipboardNotice(), "kavix --read-clipboard"},
        {NativeWaylandClipboardNotice(), "WAYLAND_DISPLAY"},
        {GnomeShellExtensionNotice(), "gnome-extensions enable kavix@kavix.org"},
        {FocusFallbackClipboardNotice(), "kavix --read-clipboard"},
    };
    for (const Notice &n : notices) {
        SCOPED_TRACE(n.text.toStdString());
        EXPECT_TRUE(n.text.contains(QLatin1String(n.says)));
        EXPECT_TRUE(n.text.endsWith(QLatin1Char('.')));
        EXPECT_TRUE(n.text.at(0).isUpper());
        for (const char *markup : {"`", "<", "*", "&"})
            EXPECT_FALSE(n.text.contains(QLatin1String(markup))) << markup;
    }
    EXPECT_EQ(FocusFallbackClipboardNotice(),
              "Kavix sees copies only while its window is active. Click Kavix after copying, or "
              "bind the command kavix --read-clipboard to a key.");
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
    ScopedUnset m_desktop{"XDG_CURRENT_DESKTOP"};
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

// mutter offers no data-control either: weston stands in for it.
TEST_F(WestonSession, OnGnomeTheNoticeWaitsForTheExtension) {
    ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    ScopedEnvironment display("DISPLAY", ":1");
    ResetShellExtensionState();
    char program[] = "kavix";
    char *argv[] = {program, nullptr};
    EXPECT_EQ(PrepareClipboardSession(1, argv).route, ClipboardRoute::GnomeShell);
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb"); // X11's copies arrive until it speaks
    qunsetenv("QT_QPA_PLATFORM");
    ShellExtensionSaidHello();
    EXPECT_EQ(TakeClipboardSessionNotice(), QString());
    ResetShellExtensionState(); // a shell that never answered
    EXPECT_EQ(TakeClipboardSessionNotice(), GnomeShellExtensionNotice());
    EXPECT_EQ(TakeClipboardSessionNotice(), QString());
}

TEST(SwaySession, DataControlKeepsQtsPlatformAndTellsNothing) {
    if (sway().isEmpty())
        GTEST_SKIP() << "no Wayland test session (KAVIX_WAYLAND_DISPLAY)";
    ScopedUnset desktop("XDG_CURRENT_DESKTOP");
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
