#include "platform/clipboard_chain.h"

#include "platform/clipboard_session.h"

#include <QGuiApplication>

#include <cstdio>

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

// A source that stops working hands over to the next one the session has.
void sourceFailed(ClipboardSource *failed) {
    if (failed != source.get())
        return;
    source.release()->deleteLater(); // it is still emitting
    SetClipboardSource(MakeClipboardSourceAfter(failed));
}

// One line for each copy given up for its size or its time; an owner that merely went quiet is
// not worth a word. The text box keeps what it had.
void reportDrop(ClipboardSource::DropReason reason) {
    if (reason == ClipboardSource::DropReason::TooLarge)
        std::fprintf(stderr,
                     "kavix: the copied text is over %lld MiB and was not read; the previous "
                     "text stays\n",
                     static_cast<long long>(ClipboardSource::MaxTextBytes >> 20));
    else if (reason == ClipboardSource::DropReason::TooLong)
        std::fprintf(stderr,
                     "kavix: the copied text took over %d s to arrive and was not read; "
                     "the previous text stays\n",
                     ClipboardSource::DefaultTransferLimitMs / 1000);
}

void watchClipboard() {
    if (!source && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        SetClipboardSource(MakeClipboardSource(CurrentClipboardSession().route));
}

} // namespace

void SetClipboardSource(std::unique_ptr<ClipboardSource> next) {
    source = std::move(next);
    if (!source)
        return;
    ClipboardSource *current = source.get();
    QObject::connect(current, &ClipboardSource::changed, current, notifyHead);
    QObject::connect(current, &ClipboardSource::failed, current,
                     [current] { sourceFailed(current); });
    QObject::connect(current, &ClipboardSource::dropped, current, reportDrop);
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
