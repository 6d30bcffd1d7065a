#include "platform/colors.h"

#include <QGuiApplication>

namespace {

struct SystemRole {
    int index;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

using P = QPalette;

// Each system colour index and the palette entry that plays its part on this desktop.
constexpr SystemRole SystemRoles[] = {
    {0, P::Active, P::Button},           // scroll bar
    {1, P::Active, P::Dark},             // desktop
    {2, P::Active, P::Highlight},        // active caption
    {3, P::Active, P::Mid},              // inactive caption
    {4, P::Active, P::Base},             // menu
    {5, P::Active, P::Base},             // window
    {6, P::Active, P::Shadow},           // window frame
    {7, P::Active, P::WindowText},       // menu text
    {8, P::Active, P::Text},             // window text
    {9, P::Active, P::HighlightedText},  // caption text
    {10, P::Active, P::Window},          // active border
    {11, P::Active, P::Window},          // inactive border
    {12, P::Active, P::Mid},             // application workspace
    {13, P::Active, P::Highlight},       // highlight
    {14, P::Active, P::HighlightedText}, // highlight text
    {15, P::Active, P::Button},          // button face
    {16, P::Active, P::Dark},            // button shadow
    {17, P::Disabled, P::Text},          // grey text
    {18, P::Active, P::ButtonText},      // button text
    {19, P::Disabled, P::WindowText},    // inactive caption text
    {20, P::Active, P::Light},           // button highlight
    {21, P::Active, P::Shadow},          // 3D dark shadow
    {22, P::Active, P::Midlight},        // 3D light
    {23, P::Active, P::ToolTipText},     // tooltip text
    {24, P::Active, P::ToolTipBase},     // tooltip background
    {26, P::Active, P::Link},            // hot-tracked item
    {27, P::Active, P::Highlight},       // active caption gradient
    {28, P::Active, P::Mid},             // inactive caption gradient
    {29, P::Active, P::Highlight},       // menu highlight
    {30, P::Active, P::Window},          // menu bar
};

const SystemRole *systemRole(int index) {
    for (const SystemRole &entry : SystemRoles)
        if (entry.index == index)
            return &entry;
    return nullptr;
}

} // namespace

QColor ColorToQColor(TColor color) {
    return ColorToQColor(color, QGuiApplication::palette());
}

QColor ColorToQColor(TColor color, const QPalette &palette) {
    if (color < 0) {
        const SystemRole *entry = systemRole(color & 0xFF);
        if (!entry)
            return QColor(0, 0, 0);
        QColor c = palette.color(entry->group, entry->role);
        c.setAlpha(255);
        return c;
    }
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TColor ColorToRGB(TColor color) {
    return color < 0 ? QColorToColor(ColorToQColor(color)) : color;
}

TColor QColorToColor(const QColor &color) {
    const QColor rgb = color.toRgb();
    return TColor(rgb.red() | (rgb.green() << 8) | (rgb.blue() << 16));
}
