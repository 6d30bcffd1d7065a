#include "platform/clipboard_session.h"

#include "platform/gnome_shell_clipboard_source.h"
#include "platform/qt_clipboard_source.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/wayland_clipboard_source.h"
#include "platform/wayland/wayland_primary_selection.h"
#include "platform/x11_clipboard_source.h"
#include "platform/x11_primary_selection.h"
#include "platform/x11_secret_mark.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QStringList>

#include <cstring>
#include <optional>

namespace {

ClipboardSessionChoice x11Choice(const ClipboardSessionFacts &facts) {
    ClipboardSessionChoice choice;
    choice.route = ClipboardRoute::X11;
    choice.selection = SelectionRoute::X11;
    choice.runQtOnXcb = facts.waylandSession && facts.chosenPlatform.isEmpty();
    if (facts.waylandSession)
        choice.notice = XWaylandClipboardNotice();
    else if (facts.waylandDesktop)
        // Only DISPLAY reached us on a Wayland desktop: Kavix could do better natively.
        choice.notice =
            facts.dataControl ? NativeWaylandClipboardNotice() : XWaylandClipboardNotice();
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
        choice.selection = SelectionRoute::Wayland;
        return choice;
    }
    // mutter offers no data-control: the shell extension hands the copies over. Until it is
    // heard from, XWayland's copies still come, so Qt goes there as before.
    if (facts.gnome && (facts.waylandSession || facts.waylandDesktop)) {
        ClipboardSessionChoice choice;
        choice.route = ClipboardRoute::GnomeShell;
        choice.selection = SelectionRoute::GnomeShell;
        choice.runQtOnXcb =
            facts.waylandSession && facts.x11Display && facts.chosenPlatform.isEmpty();
        choice.notice = GnomeShellExtensionNotice();
        return choice;
    }
    // A Wayland desktop without data-control: XWayland hears copies in the background. Qt goes
    // there too, unless the user put it on a platform of their choice.
    if (facts.x11Display)
        return x11Choice(facts);
    return focusFallback();
}

ClipboardSessionChoice ChooseAfterWaylandFailure(const ClipboardSessionFacts &facts) {
    if (!facts.x11Display)
        return focusFallback();
    ClipboardSessionChoice choice = x11Choice(facts);
    choice.runQtOnXcb = false; // too late: QApplication exists
    return choice;
}

QString XWaylandClipboardNotice() {
    return QStringLiteral(
        "This desktop does not let programs watch the clipboard in the background, so Kavix "
        "watches it through XWayland. Copies made in X11 programs always reach it. A copy made "
        "in a Wayland program can reach it late or not at all, so that Kavix shows and reads "
        "the text copied before it. When that happens, copy again, or bind the command "
        "kavix --read-clipboard to a key.");
}

QString NativeWaylandClipboardNotice() {
    return QStringLiteral(
        "Kavix runs through XWayland, so copies made in Wayland programs can miss it. This "
        "desktop lets Kavix hear every copy when it runs as a Wayland program: start Kavix "
        "with WAYLAND_DISPLAY set, as the desktop sets it for the programs it starts.");
}

QString GnomeShellExtensionNotice() {
    return QStringLiteral(
               "On GNOME, Kavix hears the copies of every program through its GNOME Shell "
               "extension, which is not enabled. Enable it once with the command "
               "gnome-extensions enable %1 and copy again.")
        .arg(QLatin1String(GnomeShellClipboardSource::ExtensionUuid));
}

QString FocusFallbackClipboardNotice() {
    return QStringLiteral("Kavix sees copies only while its window is active. Click Kavix after "
                          "copying, or bind the command kavix --read-clipboard to a key.");
}

ClipboardSessionFacts ReadClipboardSessionFacts(int argc, char **argv, int probeTimeoutMs) {
    ClipboardSessionFacts facts;
    facts.waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    facts.x11Display = !qEnvironmentVariableIsEmpty("DISPLAY");
    facts.chosenPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
    facts.waylandDesktop = facts.waylandSession ||
                           qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    facts.gnome = desktops.contains(QLatin1String("GNOME"), Qt::CaseInsensitive);
    for (int i = 1; i + 1 < argc; ++i) {
        // Qt takes "--platform" as well as "-platform".
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            facts.chosenPlatform = QString::fromLocal8Bit(argv[i + 1]);
    }
    // Without WAYLAND_DISPLAY the probe tries the desktop's usual socket, wayland-0.
    if (facts.waylandDesktop)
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
    if (s.choice.route == ClipboardRoute::GnomeShell && ShellExtensionAnswered())
        return QString(); // the extension is at work
    s.noticeTaken = true;
    return s.choice.notice;
}

void ResetClipboardSession() {
    session().reset();
}

namespace {

// Where Qt draws nothing on the desktop, nothing of the desktop's clipboard is watched.
bool onDesktop() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

std::unique_ptr<ClipboardSource> started(std::unique_ptr<ClipboardSource> source) {
    return source->start() ? std::move(source) : nullptr;
}

std::unique_ptr<ClipboardSource> x11Source() {
    return started(std::make_unique<X11ClipboardSource>());
}

std::unique_ptr<ClipboardSource> qtSource(ClipboardRoute route) {
    auto qt = std::make_unique<QtClipboardSource>();
    // Where nothing else tells of changes, the clipboard is read whenever a window of ours
    // becomes active.
    qt->setReadOnActivation(route == ClipboardRoute::FocusFallback);
    return started(std::move(qt));
}

// The X11 PRIMARY selection, whose reader answers an empty text for every failure.
class X11SelectionReader final : public SelectionReader {
public:
    void read(std::function<void(const SelectionText &)> done) override {
        m_primary.read(std::move(done));
    }

private:
    X11PrimarySelection m_primary;
};

// The selection the shell extension told of last; X11's PRIMARY until it has spoken.
class ShellSelectionReader final : public SelectionReader {
public:
    void read(std::function<void(const SelectionText &)> done) override {
        if (!ShellExtensionAnswered() && !qEnvironmentVariableIsEmpty("DISPLAY"))
            return m_x11.read(std::move(done));
        const std::optional<QString> selection = ShellSelection();
        SelectionText result;
        if (!ShellExtensionAnswered())
            result.error = notOffered();
        else if (!selection || selection->isEmpty())
            result.error = nothingSelected();
        else
            result.text = *selection;
        QMetaObject::invokeMethod(
            this, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
    }

private:
    X11SelectionReader m_x11;
};

class NoSelectionReader final : public SelectionReader {
public:
    void read(std::function<void(const SelectionText &)> done) override {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done)] {
                done({{}, notOffered()});
            },
            Qt::QueuedConnection);
    }
};

} // namespace

void PrepareClipboardSource() {
    if (onDesktop() && CurrentClipboardSession().route == ClipboardRoute::X11)
        X11ClipboardSource::prepare();
}

std::unique_ptr<ClipboardSource> MakeClipboardSource(ClipboardRoute route) {
    if (onDesktop()) {
        if (route == ClipboardRoute::Wayland) {
            auto wayland = std::make_unique<WaylandClipboardSource>();
            if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
                // A copy from XWayland may have lost its secret mark on the way.
                auto *mark = new X11SecretMark(wayland.get());
                wayland->setSecretCheck(
                    [mark](std::function<void(bool)> answer) { mark->check(std::move(answer)); });
            }
            if (wayland->start())
                return wayland;
            route = ClipboardSessionWaylandFailed().route;
        }
        if (route == ClipboardRoute::GnomeShell) {
            std::unique_ptr<ClipboardSource> fallback;
            if (!qEnvironmentVariableIsEmpty("DISPLAY"))
                fallback = std::make_unique<X11ClipboardSource>();
            return started(std::make_unique<GnomeShellClipboardSource>(std::move(fallback)));
        }
        if (route == ClipboardRoute::X11) {
            if (auto x11 = x11Source())
                return x11;
        }
    }
    return qtSource(route);
}

std::unique_ptr<ClipboardSource> MakeClipboardSourceAfter(const ClipboardSource *failed) {
    const bool wayland = qobject_cast<const WaylandClipboardSource *>(failed) != nullptr;
    return MakeClipboardSource(wayland ? ClipboardSessionWaylandFailed().route
                                       : ClipboardRoute::FocusFallback);
}

std::unique_ptr<SelectionReader> MakeSelectionReader() {
    switch (CurrentClipboardSession().selection) {
    case SelectionRoute::Wayland:
        return std::make_unique<WaylandPrimarySelection>();
    case SelectionRoute::X11:
        return std::make_unique<X11SelectionReader>();
    case SelectionRoute::GnomeShell:
        return std::make_unique<ShellSelectionReader>();
    case SelectionRoute::None:
        break;
    }
    return std::make_unique<NoSelectionReader>();
}
