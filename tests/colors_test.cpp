// Colour values: plain 0x00BBGGRR values and the system colours named by negative values.
#include "platform/colors.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

struct PlainCase {
    TColor value;
    QColor expected;
};

TEST(Colors, PlainValuesHoldRedInTheLowByte) {
    const PlainCase cases[] = {
        {clBlack, QColor(0, 0, 0)},
        {clWhite, QColor(255, 255, 255)},
        {0x0000FF, QColor(255, 0, 0)},
        {0x00FF00, QColor(0, 255, 0)},
        {clBlue, QColor(0, 0, 255)},
        {0x123456, QColor(0x56, 0x34, 0x12)},
        {0x01123456,
         QColor(0x56, 0x34, 0x12)}, // a top byte other than a system colour's is ignored
    };
    for (const PlainCase &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ColorToQColor(c.value), c.expected);
        EXPECT_EQ(QColorToColor(c.expected), c.value & 0xFFFFFF);
    }
}

TEST(Colors, QColorToColorDropsAlphaAndConvertsOtherSpecs) {
    EXPECT_EQ(QColorToColor(QColor(10, 20, 30, 7)), 0x1E140A);
    EXPECT_EQ(QColorToColor(QColor::fromHsv(240, 255, 255)), clBlue);
    EXPECT_EQ(QColorToColor(QColor(Qt::white)), clWhite);
}

// A palette in which every entry has its own colour, so that each lookup shows its entry.
QPalette distinctPalette() {
    QPalette palette;
    int n = 1;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (int role = 0; role < QPalette::NColorRoles; ++role, ++n)
            palette.setColor(group, QPalette::ColorRole(role), QColor(n, 255 - n, (n * 7) % 256));
    return palette;
}

struct SystemCase {
    TColor value;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

TEST(Colors, SystemColoursTakeTheMatchingPaletteEntry) {
    const SystemCase cases[] = {
        {clScrollBar, QPalette::Active, QPalette::Button},
        {clActiveCaption, QPalette::Active, QPalette::Highlight},
        {clMenu, QPalette::Active, QPalette::Base},
        {clWindow, QPalette::Active, QPalette::Base},
        {clWindowFrame, QPalette::Active, QPalette::Shadow},
        {clMenuText, QPalette::Active, QPalette::WindowText},
        {clWindowText, QPalette::Active, QPalette::Text},
        {clCaptionText, QPalette::Active, QPalette::HighlightedText},
        {clHighlight, QPalette::Active, QPalette::Highlight},
        {clHighlightText, QPalette::Active, QPalette::HighlightedText},
        {clBtnFace, QPalette::Active, QPalette::Button},
        {clBtnShadow, QPalette::Active, QPalette::Dark},
        {clGrayText, QPalette::Disabled, QPalette::Text},
        {clBtnText, QPalette::Active, QPalette::ButtonText},
        {clBtnHighlight, QPalette::Active, QPalette::Light},
        {cl3DDkShadow, QPalette::Active, QPalette::Shadow},
        {cl3DLight, QPalette::Active, QPalette::Midlight},
        {clInfoText, QPalette::Active, QPalette::ToolTipText},
        {clInfoBk, QPalette::Active, QPalette::ToolTipBase},
        {clHotLight, QPalette::Active, QPalette::Link},
        {clMenuHighlight, QPalette::Active, QPalette::Highlight},
        {clMenuBar, QPalette::Active, QPalette::Window},
    };
    const QPalette palette = distinctPalette();
    for (const SystemCase &c : cases) {
        SCOPED_TRACE(c.value & 0xFF);
        EXPECT_EQ(ColorToQColor(c.value, palette), palette.color(c.group, c.role));
    }
}

TEST(Colors, EveryKnownSystemIndexGivesAnOpaqueColour) {
    QPalette palette = distinctPalette();
    for (int role = 0; role < QPalette::NColorRoles; ++role)
        palette.setColor(QPalette::ColorRole(role), QColor(1, 2, 3, 0));
    for (int index = 0; index <= 30; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(ColorToQColor(SystemColor(index), palette).alpha(), 255);
    }
}

TEST(Colors, IndicesWithoutASystemColourGiveBlack) {
    const QPalette palette = distinctPalette();
    for (TColor value : {SystemColor(25), SystemColor(31), SystemColor(200), TColor(-1)}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(ColorToQColor(value, palette), QColor(0, 0, 0));
    }
}

TEST(Colors, SystemColoursFollowTheApplicationPalette) {
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Base, QColor(12, 34, 56));
    QApplication::setPalette(palette);
    EXPECT_EQ(ColorToQColor(clWindow), QColor(12, 34, 56));
    EXPECT_EQ(ColorToRGB(clWindow), 0x38220C);
    EXPECT_EQ(ColorToRGB(0x123456), 0x123456);
    QApplication::setPalette(saved);
}

TEST(Colors, SystemColourValuesCarryTheTopByte) {
    EXPECT_EQ(quint32(clWindow), 0xFF000005u);
    EXPECT_EQ(quint32(clWindowText), 0xFF000008u);
    EXPECT_EQ(quint32(clBtnFace), 0xFF00000Fu);
    EXPECT_EQ(quint32(clHighlight), 0xFF00000Du);
    EXPECT_LT(clWindow, 0);
}

} // namespace
