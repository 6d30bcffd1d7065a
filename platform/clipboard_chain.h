#pragma once

#include "platform/clipboard_source.h"
#include "platform/window_messages.h"

#include <QString>

#include <memory>

// The clipboard viewer chain. The chain itself knows only its head: a viewer joins at the head
// and gets the previous head back, and each viewer passes what it receives on to the one it
// got back. Every change of the real clipboard (on X11 the CLIPBOARD selection, never PRIMARY)
// is sent to the head as WM_DRAWCLIPBOARD, whoever made it, this program included.
//
// The clipboard is watched from the first SetClipboardViewer on, through the session's clipboard
// source (Qt's own clipboard unless one was set); a program that never joins never touches it.
// A change that comes while the head is still handling the previous one is delivered after
// that handling, once, however many came meanwhile.

// Where the clipboard's changes come from; replaces the source in use.
void SetClipboardSource(std::unique_ptr<ClipboardSource> source);

// Makes newViewer the head and returns the previous head (0 if none). newViewer receives
// WM_DRAWCLIPBOARD before this returns.
HWND SetClipboardViewer(HWND newViewer);

// Takes remove out of the chain; next is the viewer that followed it. When remove is the head,
// next becomes the head; otherwise the head is sent WM_CHANGECBCHAIN(remove, next) so that the
// viewer before remove can relink. Returns whether a message was sent and handled.
bool ChangeClipboardChain(HWND remove, HWND next);

// The viewer that receives the clipboard's changes first (0 if none).
HWND ClipboardViewerHead();

// How many clipboard changes have been delivered to the head so far.
quint64 ClipboardChangesDelivered();

// Does the latest change offer text? (Stands in for IsClipboardFormatAvailable(CF_TEXT).)
// The source has read it already: this never waits on another program.
bool ClipboardHasText();

// The latest change's text, as a paste would insert it; empty when it could not be read.
QString ClipboardText();
