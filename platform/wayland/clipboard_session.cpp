#include "platform/wayland/clipboard_session.h"

#include "platform/wayland/data_control.h"

#include <QByteArray>

#include <cstring>
#include <optional>

namespace {

ClipboardSessionChoice x11Choice(const ClipboardSessionFacts &facts, bool onWayland) {
    ClipboardSessionChoice choice;
    choice.route = ClipboardRoute::X11;
    choice.runQtOnXcb = onWayland && facts.chosenPlatform.isEmpty();
    if (onWayland)
        choice.notice = XWaylandClipboardNotice();
    return choice;
}

ClipboardSessionChoice focusFallback() {
    ClipboardSessionChoice choice;
    choice.route = ClipboardRoute::FocusFallback;
    choice.notice = FocusFallbackClipboardNotice();
    return choice;
}

} // namespace

ClipboardSessionChoice ChooseClipboardSession(const ClipboardSessionFacts &facts) {
    if (facts.waylandSession && facts.dataControl) {
        ClipboardSessionChoice choice;
        choice.route = ClipboardRoute::Wayland; // works beside Qt on either platform
        return choice;
    }
    // A Wayland desktop without data-control: XWayland hears copies in the background. Qt goes
    // there too, unless the user put it on a platform of their choice.
    if (facts.x11Display)
        return x11Choice(facts, facts.waylandSession);
    return focusFallback();
}

ClipboardSessionChoice ChooseAfterWaylandFailure(const ClipboardSessionFacts &facts) {
    if (!facts.x11Display)
        return focusFallback();
    ClipboardSessionChoice choice = x11Choice(facts, facts.waylandSession);
    choice.runQtOnXcb = false; // too late: QApplication exists
    return choice;
}

QString XWaylandClipboardNotice() {
    return QStringLiteral(
        "This desktop does not let programs watch the clipboard in the background, so Kavix "
        "watches it through XWayland. Copies made in X11 programs always reach it. A copy made "
        "in a Wayland program can reach it late or not at all, so that Kavix shows and reads "
        "the text copied before it: copy again when that happens, or bind `kavix "
        "--read-clipboard` to a key.");
}

QString FocusFallbackClipboardNotice() {
    return QStringLiteral("Kavix sees copies only while its window is active: click Kavix after "
                          "copying, or bind `kavix --read-clipboard` to a key");
}

ClipboardSessionFacts ReadClipboardSessionFacts(int argc, char **argv, int probeTimeoutMs) {
    ClipboardSessionFacts facts;
    facts.waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    facts.x11Display = !qEnvironmentVariableIsEmpty("DISPLAY");
    facts.chosenPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        // Qt takes "--platform" as well as "-platform".
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            facts.chosenPlatform = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (facts.waylandSession)
        facts.dataControl = ProbeDataControl(nullptr, probeTimeoutMs) == DataControlProbe::Offered;
    return facts;
}

namespace {

struct Session {
    ClipboardSessionFacts facts;
    ClipboardSessionChoice choice;
    bool noticeTaken = false;
};

std::optional<Session> &session() {
    static std::optional<Session> current;
    return current;
}

} // namespace

const ClipboardSessionChoice &PrepareClipboardSession(int argc, char **argv) {
    Session s;
    s.facts = ReadClipboardSessionFacts(argc, argv);
    s.choice = ChooseClipboardSession(s.facts);
    if (s.choice.runQtOnXcb)
        qputenv("QT_QPA_PLATFORM", "xcb");
    session() = s;
    return session()->choice;
}

const ClipboardSessionChoice &CurrentClipboardSession() {
    if (!session()) {
        Session s;
        s.facts = ReadClipboardSessionFacts(0, nullptr);
        s.choice = ChooseClipboardSession(s.facts);
        s.choice.runQtOnXcb = false;
        session() = s;
    }
    return session()->choice;
}

const ClipboardSessionChoice &ClipboardSessionWaylandFailed() {
    CurrentClipboardSession();
    Session &s = *session();
    if (s.choice.route == ClipboardRoute::Wayland) {
        s.choice = ChooseAfterWaylandFailure(s.facts);
        s.noticeTaken = false;
    }
    return s.choice;
}

QString TakeClipboardSessionNotice() {
    CurrentClipboardSession();
    Session &s = *session();
    if (s.noticeTaken)
        return QString();
    s.noticeTaken = true;
    return s.choice.notice;
}

void ResetClipboardSession() {
    session().reset();
}
