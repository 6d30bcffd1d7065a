#include "platform/clipboard_chain.h"

#include "platform/qt_clipboard_source.h"
#include "platform/x11_clipboard_source.h"

#include <QGuiApplication>

namespace {

HWND chainHead = 0;
std::unique_ptr<ClipboardSource> source;
int delivering = 0;   // changes being delivered to the head, nested
bool pending = false; // a change came while one was being delivered
quint64 delivered = 0;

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
        ++delivered;
        SendMessage(chainHead, WM_DRAWCLIPBOARD, 0, 0);
    } while (pending);
}

// On X11 the selection is read on a connection of our own, never waiting on its owner; Qt's
// own clipboard is the fallback where that cannot run.
std::unique_ptr<ClipboardSource> sessionSource() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto x11 = std::make_unique<X11ClipboardSource>();
        if (x11->start())
            return x11;
    }
    auto qt = std::make_unique<QtClipboardSource>();
    if (qt->start())
        return qt;
    return nullptr;
}

void watchClipboard() {
    if (!source && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        SetClipboardSource(sessionSource());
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

quint64 ClipboardChangesDelivered() {
    return delivered;
}

bool ClipboardHasText() {
    return source && source->hasText();
}

QString ClipboardText() {
    return source ? source->text() : QString();
}
