#include "app/form1.h"

HWND NextClipboardViewer = 0;

void TForm1::JoinClipboardChain() {}
void TForm1::LeaveClipboardChain() {}
void TForm1::WMDrawClipboard(TMessage &) {}
void TForm1::WMChangeCBChain(TMessage &) {}
