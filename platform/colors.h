#pragma once

#include <QColor>
#include <QPalette>

using TColor = qint32; // 0x00BBGGRR; a negative value names a system colour by its low byte

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWindow = TColor(0xFF000005);
constexpr TColor clWindowText = TColor(0xFF000008);
constexpr TColor clBtnFace = TColor(0xFF00000F);
constexpr TColor clHighlight = TColor(0xFF00000D);

// System colours map to the matching palette roles of the application's palette.
QColor ColorToQColor(TColor color);
// Plain colours only: what the dialogs return.
TColor QColorToColor(const QColor &color);
