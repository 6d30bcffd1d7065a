#pragma once

#include <QString>

// Where this session's clipboard changes come from, chosen once at start-up, before
// QApplication exists (the choice may set Qt's platform).

enum class ClipboardRoute {
    Wayland,       // the compositor's data-control protocol: every copy, focused or not
    X11,           // the X server's CLIPBOARD selection (through XWayland on a Wayland desktop)
    FocusFallback, // Qt's clipboard, read when Kavix's window gains the focus
};

// What the choice depends on.
struct ClipboardSessionFacts {
    bool waylandSession = false; // WAYLAND_DISPLAY is set
    bool dataControl = false;    // ... and its compositor offers data-control and a seat
    bool x11Display = false;     // DISPLAY is set
    QString chosenPlatform;      // the platform the user asked Qt for; empty: Qt chooses
};

struct ClipboardSessionChoice {
    ClipboardRoute route = ClipboardRoute::FocusFallback;
    bool runQtOnXcb = false; // set QT_QPA_PLATFORM=xcb before QApplication is made
    QString notice;          // told to the user once; empty when every copy is seen

    bool operator==(const ClipboardSessionChoice &) const = default;
};

ClipboardSessionChoice ChooseClipboardSession(const ClipboardSessionFacts &facts);
// The next source when the Wayland one has failed (lost connection, device taken away): the X11
// source (on a connection of its own, whatever platform Qt runs on) where there is an X
// display, else the focus fallback.
ClipboardSessionChoice ChooseAfterWaylandFailure(const ClipboardSessionFacts &facts);

QString XWaylandClipboardNotice();
QString FocusFallbackClipboardNotice();

// The facts of this process: its environment, -platform among its arguments, and a probe of the
// compositor that waits at most probeTimeoutMs for it.
ClipboardSessionFacts ReadClipboardSessionFacts(int argc, char **argv, int probeTimeoutMs = 500);

// For main, before QApplication: reads the facts, chooses, and sets QT_QPA_PLATFORM when the
// choice asks for xcb.
const ClipboardSessionChoice &PrepareClipboardSession(int argc, char **argv);
// The choice in force (made from the environment, without touching the platform, when
// PrepareClipboardSession never ran).
const ClipboardSessionChoice &CurrentClipboardSession();
// The Wayland source failed: the choice moves on to the next source.
const ClipboardSessionChoice &ClipboardSessionWaylandFailed();
// The notice of the choice in force the first time it is asked for; empty afterwards, and
// when there is none.
QString TakeClipboardSessionNotice();
// Forgets the choice (tests).
void ResetClipboardSession();
