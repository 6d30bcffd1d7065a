#include "platform/clipboard_chain.h"

#include <QMap>

namespace {
struct Windows {
    QMap<HWND, WindowProc> procs;
    HWND next = 1;
};
Windows &windows() {
    static Windows w;
    return w;
}
HWND head = 0;
} // namespace

HWND CreateWindowHandle(WindowProc proc) {
    HWND h = windows().next++;
    windows().procs.insert(h, std::move(proc));
    return h;
}

void DestroyWindowHandle(HWND window) { windows().procs.remove(window); }

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto it = windows().procs.find(window);
    if (it == windows().procs.end())
        return 0;
    WindowProc proc = it.value();
    TMessage m{msg, wParam, lParam, 0};
    proc(m);
    return m.Result;
}

HWND SetClipboardViewer(HWND newViewer) {
    HWND previous = head;
    head = newViewer;
    SendMessage(newViewer, WM_DRAWCLIPBOARD, 0, 0);
    return previous;
}

bool ChangeClipboardChain(HWND remove, HWND next) {
    if (head == remove) {
        head = next;
        return true;
    }
    SendMessage(head, WM_CHANGECBCHAIN, remove, LPARAM(next));
    return true;
}

bool ClipboardHasText() { return false; }
