#include "platform/clipboard_chain.h"

#include "platform/qt_clipboard_source.h"

namespace {

HWND chainHead = 0;
std::unique_ptr<ClipboardSource> source;
int delivering = 0;   // changes being delivered to the head, nested
bool pending = false; // a change came while one was being delivered

// A change that comes while the head is still handling the last one (its handler may run the
// event loop) is not delivered inside it: once the handling ends, the head gets the latest
// change, once. A burst of changes so costs one handling more, however long it is.
void notifyHead() {
    if (delivering > 0) {
        pending = true;
        return;
    }
    struct Depth {
        Depth() { ++delivering; }
        ~Depth() { --delivering; }
    } depth;
    do {
        pending = false;
        SendMessage(chainHead, WM_DRAWCLIPBOARD, 0, 0);
    } while (pending);
}

void watchClipboard() {
    if (source)
        return;
    auto qt = std::make_unique<QtClipboardSource>();
    if (!qt->start())
        return;
    SetClipboardSource(std::move(qt));
}

} // namespace

void SetClipboardSource(std::unique_ptr<ClipboardSource> next) {
    source = std::move(next);
    if (source)
        QObject::connect(source.get(), &ClipboardSource::changed, source.get(), notifyHead);
}

HWND SetClipboardViewer(HWND newViewer) {
    watchClipboard();
    const HWND previous = chainHead;
    chainHead = newViewer;
    SendMessage(newViewer, WM_DRAWCLIPBOARD, 0, 0);
    return previous;
}

bool ChangeClipboardChain(HWND remove, HWND next) {
    if (remove == chainHead) {
        chainHead = next;
        return true;
    }
    if (!IsWindow(chainHead))
        return false;
    SendMessage(chainHead, WM_CHANGECBCHAIN, remove, LPARAM(next));
    return true;
}

HWND ClipboardViewerHead() {
    return chainHead;
}

bool ClipboardHasText() {
    return source && source->hasText();
}

QString ClipboardText() {
    return source ? source->text() : QString();
}
