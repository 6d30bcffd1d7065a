#include "text/memo.h"

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent), m_fontColor(clBlue), m_color(clWindow) {}

void TMemo::SetFontColor(TColor color) { m_fontColor = color; }
void TMemo::SetColor(TColor color) { m_color = color; }
