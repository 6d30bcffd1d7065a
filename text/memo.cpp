#include "text/memo.h"

#include <QGuiApplication>

#include <algorithm>

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent), m_fontColor(clBlue), m_color(clWindow) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true); // Tab moves on to the next control; Return breaks the line
    UpdateSelectionColours();
}

void TMemo::SetFontColor(TColor color) {
    m_fontColor = color;
    UpdateSelectionColours();
}

void TMemo::SetColor(TColor color) {
    m_color = color;
    UpdateSelectionColours();
}

void TMemo::SetSel(qint64 start, qint64 end) {
    // The document counts one more position than the plain text has: its last block's end.
    const qint64 last = std::max(0, document()->characterCount() - 1);
    QTextCursor cursor = textCursor();
    cursor.setPosition(int(std::clamp<qint64>(start, 0, last)));
    cursor.setPosition(int(std::clamp<qint64>(end, 0, last)), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void TMemo::GetSel(int &start, int &end) const {
    const QTextCursor cursor = textCursor();
    start = cursor.selectionStart();
    end = cursor.selectionEnd();
}

void TMemo::ScrollCaret() {
    ensureCursorVisible();
}

void TMemo::UpdateSelectionColours() {
    if (m_applying)
        return;
    QPalette p = palette();
    const QColor text = ColorToQColor(m_fontColor);
    const QColor base = ColorToQColor(m_color);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Base, base);
    }
    // The box draws its selection in the inactive colours whenever it lacks the keyboard focus,
    // which is also the case while its window is inactive.
    const bool shown = window()->focusWidget() == this;
    const QPalette app = QGuiApplication::palette();
    p.setColor(QPalette::Active, QPalette::Highlight,
               app.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Active, QPalette::HighlightedText,
               app.color(QPalette::Active, QPalette::HighlightedText));
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               shown ? app.color(QPalette::Active, QPalette::Highlight) : base);
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               shown ? app.color(QPalette::Active, QPalette::HighlightedText) : text);
    if (p == palette() && p.resolveMask() == palette().resolveMask())
        return;
    m_applying = true;
    setPalette(p);
    m_applying = false;
}

void TMemo::changeEvent(QEvent *event) {
    QPlainTextEdit::changeEvent(event);
    switch (event->type()) {
    case QEvent::ActivationChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::ParentChange:
        UpdateSelectionColours();
        break;
    default:
        break;
    }
}

void TMemo::focusInEvent(QFocusEvent *event) {
    QPlainTextEdit::focusInEvent(event);
    UpdateSelectionColours();
}

void TMemo::focusOutEvent(QFocusEvent *event) {
    QPlainTextEdit::focusOutEvent(event);
    UpdateSelectionColours();
}

void TMemo::paintEvent(QPaintEvent *event) {
    // The focus widget of an inactive window can change without telling the box.
    UpdateSelectionColours();
    QPlainTextEdit::paintEvent(event);
}
