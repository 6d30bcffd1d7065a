#pragma once

#include "platform/clipboard_source.h"
#include "platform/selection_reader.h"

#include <QString>

#include <memory>

// Where this session's clipboard changes and selected text come from, chosen once at start-up,
// before QApplication exists (the choice may set Qt's platform). Every source and reader the
// program uses is made here, from the choice in force.

enum class ClipboardRoute {
    Wayland,       // the compositor's data-control protocol: every copy, focused or not
    X11,           // the X server's CLIPBOARD selection (through XWayland on a Wayland desktop)
    GnomeShell,    // Kavix's GNOME Shell extension, which hands every copy over
    FocusFallback, // Qt's clipboard, read when Kavix's window gains the focus
};

// Where --read-selection takes the selected text from.
enum class SelectionRoute {
    Wayland,    // data-control's primary selection
    X11,        // the X server's PRIMARY selection
    GnomeShell, // the extension's latest selection, else X11's PRIMARY where there is a display
    None,       // nothing this desktop lets us read
};

// What the choice depends on.
struct ClipboardSessionFacts {
    bool waylandSession = false; // WAYLAND_DISPLAY is set
    bool dataControl = false;    // ... and its compositor offers data-control and a seat
    bool x11Display = false;     // DISPLAY is set
    QString chosenPlatform;      // the platform the user asked Qt for; empty: Qt chooses
    bool waylandDesktop = false; // the desktop is a Wayland one (XDG_SESSION_TYPE), whether or
                                 // not WAYLAND_DISPLAY reached us
    bool gnome = false;          // XDG_CURRENT_DESKTOP names GNOME
};

struct ClipboardSessionChoice {
    ClipboardRoute route = ClipboardRoute::FocusFallback;
    SelectionRoute selection = SelectionRoute::None;
    bool runQtOnXcb = false; // set QT_QPA_PLATFORM=xcb before QApplication is made
    QString notice;          // told to the user once; empty when every copy is seen

    bool operator==(const ClipboardSessionChoice &) const = default;
};

ClipboardSessionChoice ChooseClipboardSession(const ClipboardSessionFacts &facts);
// The next source when the Wayland one has failed (lost connection, device taken away): the X11
// source (on a connection of its own, whatever platform Qt runs on) where there is an X
// display, else the focus fallback.
ClipboardSessionChoice ChooseAfterWaylandFailure(const ClipboardSessionFacts &facts);

// The notices, plain text in full sentences.
QString XWaylandClipboardNotice();
QString NativeWaylandClipboardNotice();
QString GnomeShellExtensionNotice();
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
// when there is none. On GNOME it is told only while the extension has not been heard from.
QString TakeClipboardSessionNotice();
// Forgets the choice (tests).
void ResetClipboardSession();

// The started source for route, or the next one that starts (Qt's own clipboard last); null
// when not even that can run. Where Qt draws on no desktop (offscreen), Qt's clipboard only.
std::unique_ptr<ClipboardSource> MakeClipboardSource(ClipboardRoute route);
// What the first MakeClipboardSource for this session's route can have ready beforehand: the
// X connection of the X11 route. Start-up only, before any source is made.
void PrepareClipboardSource();
// The source that takes over when failed stopped working.
std::unique_ptr<ClipboardSource> MakeClipboardSourceAfter(const ClipboardSource *failed);
// The reader of the selected text for the choice in force.
std::unique_ptr<SelectionReader> MakeSelectionReader();
