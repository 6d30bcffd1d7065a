#pragma once

#include "platform/window_messages.h"

#include <functional>

class TMemo;
class TCheckBox;

// Keeps the window in the clipboard viewer chain and fills the text box with every text copied
// anywhere, starting the Speak command when auto-read is checked.
class ClipboardWatcher {
public:
    struct Window {
        std::function<HWND()> handle;
        std::function<void()> speak;  // the Speak command, for a copy that has just arrived
        std::function<void()> filled; // the box holds a copy that has just arrived; optional
    };

    ClipboardWatcher(TMemo *memo, TCheckBox *autoRead, Window window);

    void join();
    void leave();
    void drawClipboard(TMessage &message);
    void changeChain(TMessage &message);

    HWND NextClipboardViewer = 0;

private:
    TMemo *m_memo;
    TCheckBox *m_autoRead;
    Window m_window;
};
