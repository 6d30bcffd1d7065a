#pragma once

#include "platform/colors.h"

#include <QPlainTextEdit>

// The text box: a multi-line, word-wrapping, editable box without a length limit of its own.
// It keeps its colours as colour values so that system colours survive a save.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent);

    TColor FontColor() const { return m_fontColor; }
    void SetFontColor(TColor color);
    TColor Color() const { return m_color; }
    void SetColor(TColor color);

private:
    TColor m_fontColor;
    TColor m_color;
};
