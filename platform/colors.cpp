#include "platform/colors.h"

#include <QGuiApplication>

QColor ColorToQColor(TColor color) {
    if (color < 0) {
        const QPalette palette = QGuiApplication::palette();
        switch (color & 0xFF) {
        case 5: return palette.color(QPalette::Base);
        case 8: return palette.color(QPalette::Text);
        case 13: return palette.color(QPalette::Highlight);
        case 15: return palette.color(QPalette::Button);
        default: return palette.color(QPalette::Window);
        }
    }
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TColor QColorToColor(const QColor &color) {
    return TColor(color.red() | (color.green() << 8) | (color.blue() << 16));
}
