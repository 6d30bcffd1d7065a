#include "platform/window_messages.h"

#include <unordered_map>

namespace {

struct WindowTable {
    std::unordered_map<HWND, WindowProc> procs;
    HWND lastHandle = 0;
};

WindowTable &windows() {
    static WindowTable table;
    return table;
}

} // namespace

HWND CreateWindowHandle(WindowProc proc) {
    WindowTable &table = windows();
    const HWND window = ++table.lastHandle;
    table.procs.emplace(window, std::move(proc));
    return window;
}

void DestroyWindowHandle(HWND window) {
    windows().procs.erase(window);
}

bool IsWindow(HWND window) {
    return windows().procs.count(window) != 0;
}

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    const auto it = windows().procs.find(window);
    if (it == windows().procs.end())
        return 0;
    // A copy: the procedure may destroy its window, or create others, while it runs.
    const WindowProc proc = it->second;
    TMessage message{msg, wParam, lParam, 0};
    proc(message);
    return message.Result;
}
