#pragma once

#include <QColor>
#include <QPalette>

using TColor = qint32; // 0x00BBGGRR; a negative value names a system colour by its low byte

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBlue = 0xFF0000;

// System colours: the top byte 0xFF, the system colour index in the low byte.
constexpr TColor SystemColor(int index) {
    return TColor(0xFF000000u | unsigned(index & 0xFF));
}
constexpr TColor clScrollBar = SystemColor(0);
constexpr TColor clBackground = SystemColor(1);
constexpr TColor clActiveCaption = SystemColor(2);
constexpr TColor clInactiveCaption = SystemColor(3);
constexpr TColor clMenu = SystemColor(4);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowFrame = SystemColor(6);
constexpr TColor clMenuText = SystemColor(7);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clCaptionText = SystemColor(9);
constexpr TColor clActiveBorder = SystemColor(10);
constexpr TColor clInactiveBorder = SystemColor(11);
constexpr TColor clAppWorkSpace = SystemColor(12);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clInactiveCaptionText = SystemColor(19);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor cl3DDkShadow = SystemColor(21);
constexpr TColor cl3DLight = SystemColor(22);
constexpr TColor clInfoText = SystemColor(23);
constexpr TColor clInfoBk = SystemColor(24);
constexpr TColor clHotLight = SystemColor(26);
constexpr TColor clGradientActiveCaption = SystemColor(27);
constexpr TColor clGradientInactiveCaption = SystemColor(28);
constexpr TColor clMenuHighlight = SystemColor(29);
constexpr TColor clMenuBar = SystemColor(30);

// A system colour is looked up in the given palette (the application's by default) each time,
// so it follows the desktop's colours. An index without a system colour gives black, as the
// platform's colour lookup does. Plain values keep only their low 24 bits.
QColor ColorToQColor(TColor color);
QColor ColorToQColor(TColor color, const QPalette &palette);
// The plain value of a colour: system colours resolved to what they show now.
TColor ColorToRGB(TColor color);
// Plain colours only: what the dialogs return. Alpha is dropped.
TColor QColorToColor(const QColor &color);
