#include "text/clipboard_watcher.h"

#include "platform/clipboard_chain.h"
#include "platform/controls.h"
#include "text/memo.h"

namespace {

// What a paste does, in one step through the text box's document: the text goes in at the caret
// as plain text and the caret ends up after it.
void pasteClipboard(TMemo *memo) {
    const QString text = ClipboardText();
    if (!text.isEmpty())
        memo->insertPlainText(text);
}

} // namespace

ClipboardWatcher::ClipboardWatcher(TMemo *memo, TCheckBox *autoRead, Window window)
    : m_memo(memo), m_autoRead(autoRead), m_window(std::move(window)) {}

void ClipboardWatcher::join() {
    NextClipboardViewer = SetClipboardViewer(m_window.handle());
}

void ClipboardWatcher::leave() {
    ChangeClipboardChain(m_window.handle(), NextClipboardViewer);
}

void ClipboardWatcher::drawClipboard(TMessage &message) {
    if (ClipboardHasText()) {
        m_memo->clear();
        pasteClipboard(m_memo);
        if (m_window.filled)
            m_window.filled();
        if (m_autoRead->isChecked())
            m_window.speak();
    }
    // Read only now: a change handled inside the Speak command may have relinked the chain.
    if (NextClipboardViewer != 0)
        SendMessage(NextClipboardViewer, WM_DRAWCLIPBOARD, 0, 0);
    message.Result = 0;
}

void ClipboardWatcher::changeChain(TMessage &message) {
    if (WPARAM(message.WParam) == NextClipboardViewer)
        NextClipboardViewer = HWND(message.LParam);
    else if (NextClipboardViewer != 0)
        SendMessage(NextClipboardViewer, WM_CHANGECBCHAIN, message.WParam, message.LParam);
    message.Result = 0;
}
