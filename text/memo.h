#pragma once

#include "platform/colors.h"
#include "text/memo_layout.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <vector>

class QAction;

// The text box: a multi-line, word-wrapping, editable box without a length limit of its own.
// It keeps its colours as colour values so that system colours survive a save.
//
// The text lives in a QTextDocument that nothing lays out whole: the box lays out only the
// pieces of text it shows (MemoLayout), so a long paragraph or an unbreakable run costs what is
// on the screen. It offers the part of QPlainTextEdit's interface that Kavix uses.
//
// Selection: drawn while the box is its window's focus widget, in the active selection colours
// even while the window is inactive, so a highlight shows while the user works in another
// program; hidden while another control of the window holds the focus.
class TMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent);

    TColor FontColor() const { return m_fontColor; }
    void SetFontColor(TColor color);
    TColor Color() const { return m_color; }
    void SetColor(TColor color);

    // The edit-control selection calls. Positions count UTF-16 units of toPlainText(), a line
    // break counting one; positions outside the text are clamped to it.
    void SetSel(qint64 start, qint64 end);   // the caret sits at end
    void GetSel(int &start, int &end) const; // start <= end
    void ScrollCaret();

    // Brings the selection colours in line with whether the box is its window's focus widget;
    // needed after setFocus in an inactive window, which sends the box no event.
    void UpdateSelectionColours();

    // The text, character for character as it was given, paragraph breaks as "\n".
    QString toPlainText() const;
    void setPlainText(const QString &text); // the caret at the start
    void clear();
    // At the caret, in place of the selection; the caret ends after it. Filling an empty box
    // costs no more than copying the text in.
    void insertPlainText(const QString &text);
    QTextDocument *document() const { return m_document; }

    // A cursor on document(); its positions are the box's. Building one for a position in a
    // paragraph of megabytes costs a pass over that paragraph: the selection calls above do not.
    QTextCursor textCursor() const;
    void setTextCursor(const QTextCursor &cursor); // also scrolls the caret into view
    QRect cursorRect();                            // the caret, in viewport coordinates
    void ensureCursorVisible();

    bool isReadOnly() const { return false; }
    QPlainTextEdit::LineWrapMode lineWrapMode() const { return QPlainTextEdit::WidgetWidth; }
    int maximumBlockCount() const { return 0; }

    void copy();
    void cut();
    void paste();
    void selectAll();
    void undo();
    void redo();
    // The program's own commands, first in the box's context menu.
    void setMenuActions(std::vector<QAction *> actions) { m_menuActions = std::move(actions); }

    // What the box has laid out so far, for tests of what its layout costs.
    MemoLayout &textLayout() { return m_layout; }

signals:
    void textChanged();
    void cursorPositionChanged();

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void timerEvent(QTimerEvent *event) override;

private:
    void contentsChange(int from, int removed, int added);
    int lastPosition() const;
    int previousCharacter(int position) const;
    void syncWidth();
    void updateScrollRange();
    void settleViewport();
    QPointF toDocument(QPoint viewportPoint) const;
    void moveCaret(int position, bool keepAnchor);
    QTextCursor editCursor() const;
    void releaseParagraphCopies();
    void replaceSelection(const QString &text);
    void removeRange(int from, int to);
    QString selectedText();
    bool hasSelection() const { return m_anchor != m_position; }
    bool handleMove(QKeyEvent *event);
    bool handleEdit(QKeyEvent *event);
    void restartBlink();

    TColor m_fontColor;
    TColor m_color;
    bool m_applying = false;
    QTextDocument *m_document;
    MemoLayout m_layout;
    int m_anchor = 0;
    int m_position = 0;
    qreal m_wantedX = -1; // the caret's x kept across moves up and down
    bool m_selecting = false;
    bool m_caretShown = false;
    QBasicTimer m_blink;
    std::vector<QAction *> m_menuActions;
};
