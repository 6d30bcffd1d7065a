#include "text/memo_accessible.h"

#include "text/memo.h"

namespace {

// How much text around an offset the word, sentence and paragraph look-ups read: enough for
// any text a screen reader speaks at once, and bounded in a paragraph of megabytes.
constexpr int LookAround = 4096;

// A piece of the box's text, given to Qt's own boundary look-ups.
class TextWindow : public QAccessibleTextInterface {
public:
    TextWindow(QString text) : m_text(std::move(text)) {}
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return m_text.mid(start, end - start); }
    int characterCount() const override { return int(m_text.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start, int *end) const override {
        *start = *end = 0;
        return {};
    }

private:
    QString m_text;
};

enum class Look { At, Before, After };

// The box's announcements, made only while an assistive technology listens.
class MemoAnnouncer : public QObject {
public:
    explicit MemoAnnouncer(TMemo *memo) : QObject(memo), m_memo(memo) {
        m_length = memo->textLength();
        connect(memo->document(), &QTextDocument::contentsChange, this, &MemoAnnouncer::changed);
        connect(memo, &TMemo::cursorPositionChanged, this, &MemoAnnouncer::caretMoved);
    }

private:
    void changed(int from, int removed, int added) {
        const int before = m_length;
        m_length = m_memo->textLength();
        if (!QAccessible::isActive())
            return;
        // The document counts its final paragraph break in a change of the whole text.
        removed = std::clamp(removed, 0, std::max(0, before - from));
        added = std::clamp(added, 0, std::max(0, m_length - from));
        // The removed text is gone; its length is what a screen reader needs.
        const QString old(removed, u' ');
        const QString now = m_memo->textBetween(from, from + added);
        if (removed && added) {
            QAccessibleTextUpdateEvent event(m_memo, from, old, now);
            QAccessible::updateAccessibility(&event);
        } else if (removed) {
            QAccessibleTextRemoveEvent event(m_memo, from, old);
            QAccessible::updateAccessibility(&event);
        } else if (added) {
            QAccessibleTextInsertEvent event(m_memo, from, now);
            QAccessible::updateAccessibility(&event);
        }
    }

    void caretMoved() {
        if (!QAccessible::isActive())
            return;
        int start = 0;
        int end = 0;
        m_memo->GetSel(start, end);
        const int caret = m_memo->caretPosition();
        // An empty selection that moves is a caret move only.
        const bool selectionChanged =
            (start != m_start || end != m_end) && (start != end || m_start != m_end);
        m_start = start;
        m_end = end;
        if (selectionChanged) {
            QAccessibleTextSelectionEvent event(m_memo, start, end);
            event.setCursorPosition(caret);
            QAccessible::updateAccessibility(&event);
        }
        if (caret != m_caret) {
            m_caret = caret;
            QAccessibleTextCursorEvent event(m_memo, caret);
            QAccessible::updateAccessibility(&event);
        }
    }

    TMemo *m_memo;
    int m_length = 0;
    int m_start = 0;
    int m_end = 0;
    int m_caret = 0;
};

QAccessibleInterface *memoFactory(const QString &key, QObject *object) {
    if (key == QLatin1String("TMemo") && object && object->isWidgetType())
        return new MemoAccessible(static_cast<TMemo *>(object));
    return nullptr;
}

QString lookUp(const TMemo *memo, int offset, QAccessible::TextBoundaryType type, Look look,
               int *startOffset, int *endOffset) {
    *startOffset = *endOffset = -1;
    const int length = memo->textLength();
    if (offset < 0 || offset > length)
        return {};
    if (type == QAccessible::NoBoundary) {
        *startOffset = 0;
        *endOffset = length;
        return look == Look::At ? memo->toPlainText() : QString();
    }
    const int from = std::max(0, offset - LookAround);
    const int to = std::min(length, offset + LookAround);
    TextWindow window(memo->textBetween(from, to));
    int start = -1;
    int end = -1;
    QString text;
    switch (look) {
    case Look::At:
        text = window.QAccessibleTextInterface::textAtOffset(offset - from, type, &start, &end);
        break;
    case Look::Before:
        text = window.QAccessibleTextInterface::textBeforeOffset(offset - from, type, &start, &end);
        break;
    case Look::After:
        text = window.QAccessibleTextInterface::textAfterOffset(offset - from, type, &start, &end);
        break;
    }
    if (start < 0)
        return {};
    *startOffset = from + start;
    *endOffset = from + end;
    return text;
}

} // namespace

MemoAccessible::MemoAccessible(TMemo *memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

void MemoAccessible::follow(TMemo *memo) {
    static const bool installed = [] {
        QAccessible::installFactory(memoFactory);
        return true;
    }();
    Q_UNUSED(installed);
    new MemoAnnouncer(memo);
}

TMemo *MemoAccessible::memo() const {
    return static_cast<TMemo *>(widget());
}

void *MemoAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString MemoAccessible::text(QAccessible::Text which) const {
    if (which == QAccessible::Value)
        return memo()->toPlainText();
    return QAccessibleWidget::text(which);
}

void MemoAccessible::setText(QAccessible::Text which, const QString &text) {
    if (which == QAccessible::Value)
        memo()->setPlainText(text);
    else
        QAccessibleWidget::setText(which, text);
}

QAccessible::State MemoAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

void MemoAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0)
        memo()->GetSel(*startOffset, *endOffset);
}

int MemoAccessible::selectionCount() const {
    int start = 0;
    int end = 0;
    memo()->GetSel(start, end);
    return start == end ? 0 : 1;
}

void MemoAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void MemoAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        setCursorPosition(memo()->caretPosition());
}

void MemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0)
        return;
    memo()->SetSel(startOffset, endOffset);
    memo()->ScrollCaret();
}

int MemoAccessible::cursorPosition() const {
    return memo()->caretPosition();
}

void MemoAccessible::setCursorPosition(int position) {
    memo()->SetSel(position, position);
    memo()->ScrollCaret();
}

QString MemoAccessible::text(int startOffset, int endOffset) const {
    return memo()->textBetween(startOffset, endOffset);
}

QString MemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const {
    return lookUp(memo(), offset, boundaryType, Look::Before, startOffset, endOffset);
}

QString MemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int *startOffset, int *endOffset) const {
    return lookUp(memo(), offset, boundaryType, Look::After, startOffset, endOffset);
}

QString MemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                     int *startOffset, int *endOffset) const {
    return lookUp(memo(), offset, boundaryType, Look::At, startOffset, endOffset);
}

int MemoAccessible::characterCount() const {
    return memo()->textLength();
}

QRect MemoAccessible::characterRect(int offset) const {
    if (offset < 0 || offset >= characterCount())
        return {};
    const QRect rect = memo()->positionRect(offset);
    return QRect(memo()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int MemoAccessible::offsetAtPoint(const QPoint &point) const {
    const QPoint inside = memo()->viewport()->mapFromGlobal(point);
    if (!memo()->viewport()->rect().contains(inside))
        return -1;
    return memo()->positionAt(inside);
}

void MemoAccessible::scrollToSubstring(int startIndex, int endIndex) {
    // The box scrolls to its caret; the selection is put back afterwards.
    int start = 0;
    int end = 0;
    memo()->GetSel(start, end);
    const int caret = memo()->caretPosition();
    memo()->SetSel(endIndex, startIndex);
    memo()->ScrollCaret();
    memo()->SetSel(caret == start ? end : start, caret);
}

QString MemoAccessible::attributes(int offset, int *startOffset, int *endOffset) const {
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void MemoAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void MemoAccessible::insertText(int offset, const QString &text) {
    replaceText(offset, offset, text);
}

void MemoAccessible::replaceText(int startOffset, int endOffset, const QString &text) {
    if (text.isEmpty()) {
        if (startOffset == endOffset)
            return;
        QTextCursor cursor = memo()->textCursor();
        cursor.setPosition(std::clamp(startOffset, 0, characterCount()));
        cursor.setPosition(std::clamp(endOffset, 0, characterCount()), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        memo()->setTextCursor(cursor);
        return;
    }
    memo()->SetSel(startOffset, endOffset);
    memo()->insertPlainText(text);
}
