#include "platform/clipboard_chain.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

HWND chainHead = 0;

void notifyHead() {
    SendMessage(chainHead, WM_DRAWCLIPBOARD, 0, 0);
}

// dataChanged is the CLIPBOARD selection only; the PRIMARY selection changes with every
// mouse selection and is reported by selectionChanged, which we leave alone.
void watchClipboard() {
    static bool watching = false;
    if (watching || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    watching = true;
    QClipboard *clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, notifyHead);
}

} // namespace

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

namespace {
const QMimeData *clipboardData() {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}
} // namespace

bool ClipboardHasText() {
    const QMimeData *data = clipboardData();
    return data && data->hasText();
}

QString ClipboardText() {
    const QMimeData *data = clipboardData();
    return data ? data->text() : QString();
}
