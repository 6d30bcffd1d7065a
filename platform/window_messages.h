#pragma once

#include <QtGlobal>

#include <functional>

// Window handles and synchronous messages between the windows of the clipboard chain.
using HWND = quintptr; // 0 is no window
using UINT = unsigned;
using WPARAM = quintptr;
using LPARAM = qintptr;
using LRESULT = qintptr;

constexpr UINT WM_DRAWCLIPBOARD = 0x0308;
constexpr UINT WM_CHANGECBCHAIN = 0x030D;

struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

using WindowProc = std::function<void(TMessage &message)>;

// Gives a window its handle; messages sent to the handle reach proc until it is destroyed.
// Handles are never reused, so a message to a destroyed window goes nowhere.
HWND CreateWindowHandle(WindowProc proc);
void DestroyWindowHandle(HWND window);
bool IsWindow(HWND window);

// Delivers the message to the window's procedure and returns its result once handled;
// 0 when no such window exists. A window may be destroyed while it handles a message.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
