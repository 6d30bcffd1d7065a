#include "app/form1.h"

#include "platform/clipboard_chain.h"

#include <QTextCursor>

HWND NextClipboardViewer = 0;

namespace {

// What a paste does, without the paste's intermediate copy of the whole text into a document
// fragment, which doubles the time a long text takes: the text goes in at the caret as plain
// text and the caret ends up after it.
void pasteClipboard(TMemo *memo) {
    const QString text = ClipboardText();
    if (text.isEmpty())
        return;
    QTextCursor caret = memo->textCursor();
    caret.insertText(text);
    memo->setTextCursor(caret);
}

} // namespace

void TForm1::JoinClipboardChain() {
    NextClipboardViewer = SetClipboardViewer(Handle());
}

void TForm1::LeaveClipboardChain() {
    ChangeClipboardChain(Handle(), NextClipboardViewer);
}

void TForm1::WMDrawClipboard(TMessage &Message) {
    if (ClipboardHasText()) {
        Memo1->clear();
        pasteClipboard(Memo1);
        if (CheckBox1->isChecked())
            SpeedButton1Click(this);
    }
    // Read only now: a change handled inside the Speak command may have relinked the chain.
    if (NextClipboardViewer != 0)
        SendMessage(NextClipboardViewer, WM_DRAWCLIPBOARD, 0, 0);
    Message.Result = 0;
}

void TForm1::WMChangeCBChain(TMessage &Message) {
    if (WPARAM(Message.WParam) == NextClipboardViewer)
        NextClipboardViewer = HWND(Message.LParam);
    else if (NextClipboardViewer != 0)
        SendMessage(NextClipboardViewer, WM_CHANGECBCHAIN, Message.WParam, Message.LParam);
    Message.Result = 0;
}
