#pragma once

#include "platform/colors.h"

#include <QPlainTextEdit>

// The text box: a multi-line, word-wrapping, editable box without a length limit of its own.
// It keeps its colours as colour values so that system colours survive a save.
//
// Selection: drawn while the box is its window's focus widget, in the active selection colours
// even while the window is inactive, so a highlight shows while the user works in another
// program; hidden while another control of the window holds the focus.
class TMemo : public QPlainTextEdit {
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

protected:
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    TColor m_fontColor;
    TColor m_color;
    bool m_applying = false;
};
