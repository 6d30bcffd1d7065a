#pragma once

#include "platform/window_messages.h"

// The clipboard viewer chain. A viewer joins at the head and gets the previous head back;
// every change of the real clipboard (X11 CLIPBOARD) is sent to the head as WM_DRAWCLIPBOARD,
// and each viewer passes it on to the one it got back.
//
// A new viewer receives WM_DRAWCLIPBOARD before SetClipboardViewer returns.
HWND SetClipboardViewer(HWND newViewer);
// Removes a viewer: the head is sent WM_CHANGECBCHAIN(remove, next).
bool ChangeClipboardChain(HWND remove, HWND next);

// Does the clipboard offer text? (Stands in for IsClipboardFormatAvailable(CF_TEXT).)
bool ClipboardHasText();
