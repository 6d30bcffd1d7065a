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
// A long text goes into the document a slice at a time, from the event loop, so that the window
// keeps answering while megabytes arrive; toPlainText() gives the whole of it from the start,
// without a copy, and an edit or a position beyond what is placed places the rest first.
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

    // The text, character for character as it was given, paragraph breaks as "\n". For a text
    // given whole and not edited since, this is that string itself, shared.
    QString toPlainText() const;
    void setPlainText(const QString &text); // the caret at the start
    void clear();
    // At the caret, in place of the selection; the caret ends after it (for a long text filling
    // an empty box: once it is all placed, unless a selection was set meanwhile).
    void insertPlainText(const QString &text);
    // Holds the first part of a long text while the rest is still being placed.
    QTextDocument *document() const { return m_document; }
    // A long text is still being placed in document().
    bool isPlacing() const { return m_placed < m_text.size(); }
    // Places what is left of the text at once.
    void finishPlacing();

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

    // For the box's accessibility interface: the text's length, the text between two positions
    // (clamped to the text), the caret, where a position is drawn and which position a point
    // falls on (both in viewport coordinates).
    int textLength() const { return lastPosition(); }
    QString textBetween(int from, int to) const;
    int caretPosition() const { return m_position; }
    QRect positionRect(int position);
    int positionAt(QPoint viewportPoint);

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
    void beginPlacing(const QString &text, bool caretAtEnd);
    qsizetype sliceEnd() const; // where the next slice of m_text ends
    void placeSlice();
    void forgetText();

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

    // The text as toPlainText() gives it, while the document holds it unedited or is being filled
    // with it; null after an edit.
    QString m_text;
    qsizetype m_placed = 0;      // how much of m_text the document holds
    qsizetype m_sinceBreak = 0;  // characters placed since the document's last paragraph break
    bool m_caretFollows = false; // the caret goes after the text once it is all placed
    bool m_placingSlice = false; // the document change under way is a slice being placed
    qint64 m_rangeHeight = 0;    // the height the scroll bar's range was set for
    struct Painted {
        int end = -1; // the text drawn last ends here, at that scroll and height
        qint64 scroll = 0;
        int height = 0;
    } m_painted;
    QBasicTimer m_placing;
    std::vector<QAction *> m_menuActions;
};
