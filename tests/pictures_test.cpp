// Every picture of the window stands out from the button face behind it, in a light and in a
// dark palette: measured on the pictures as they are drawn.
#include "app/form1.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

QPalette darkPalette() {
    QPalette p;
    const QColor face(53, 53, 53);
    for (auto role : {QPalette::Window, QPalette::Button})
        p.setColor(role, face);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(role, QColor(238, 238, 238));
    p.setColor(QPalette::Base, QColor(42, 42, 42));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    return p;
}

struct Outline {
    double share; // of the picture's edge that reaches 3:1 against every face behind it
    double worst; // the edge's lowest contrast
};

// The picture's edge: its opaque pixels next to a transparent one or to the border, each drawn
// over the face as the button draws it.
Outline measure(const QImage &picture, const QList<QColor> &faces) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    auto alpha = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
            return 0;
        return qAlpha(image.pixel(x, y));
    };
    int edge = 0;
    int standing = 0;
    double worst = 21;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (alpha(x, y) < 128)
                continue;
            if (alpha(x - 1, y) >= 128 && alpha(x + 1, y) >= 128 && alpha(x, y - 1) >= 128 &&
                alpha(x, y + 1) >= 128)
                continue;
            ++edge;
            const QColor pixel = QColor::fromRgba(image.pixel(x, y));
            double contrast = 21;
            for (const QColor &face : faces) {
                const double a = pixel.alphaF();
                const QColor drawn =
                    QColor::fromRgbF(float(pixel.redF() * a + face.redF() * (1 - a)),
                                     float(pixel.greenF() * a + face.greenF() * (1 - a)),
                                     float(pixel.blueF() * a + face.blueF() * (1 - a)));
                contrast = std::min(contrast, ContrastRatio(drawn, face));
            }
            worst = std::min(worst, contrast);
            standing += contrast >= 3.0;
        }
    }
    return {edge ? double(standing) / edge : 0.0, worst};
}

class PicturesTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { m_saved = QApplication::palette(); }
    void TearDown() override { QApplication::setPalette(m_saved); }
    FormFixture fixture;
    TForm1 &form = fixture.form();

private:
    QPalette m_saved;
};

TEST_P(PicturesTest, EveryPictureStandsOutFromTheButtonFace) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(
        QString(GetParam()) == QLatin1String("dark") ? darkPalette() : fusion->standardPalette());
    const auto buttons = form.findChildren<TSpeedButton *>();
    ASSERT_EQ(buttons.size(), 9);
    for (TSpeedButton *button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QPalette &palette = button->palette();
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage picture = button->icon().pixmap(button->iconSize(), ratio).toImage();
            ASSERT_FALSE(picture.isNull());
            // Drawn at build time for the size shown: never scaled, so never blurred.
            const QSize shown = button->iconSize() * ratio;
            EXPECT_TRUE(picture.width() == shown.width() || picture.height() == shown.height())
                << "at " << ratio << "x: " << picture.width() << "x" << picture.height();
            const Outline outline = measure(
                picture, {palette.color(QPalette::Button), palette.color(QPalette::Window)});
            EXPECT_GE(outline.share, 0.95) << "at " << ratio << "x, lowest " << outline.worst;
        }
    }
}

double meanSaturation(const QImage &image) {
    double sum = 0;
    int counted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor pixel = image.pixelColor(x, y); pixel.alpha() > 128) {
                sum += pixel.hsvSaturationF();
                ++counted;
            }
    return counted ? sum / counted : 0.0;
}

TEST_P(PicturesTest, DisabledPictureIsGreyedAtEveryRatio) {
    for (TSpeedButton *button : form.findChildren<TSpeedButton *>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage normal = button->icon().pixmap(button->iconSize(), ratio).toImage();
            const QImage greyed =
                button->icon().pixmap(button->iconSize(), ratio, QIcon::Disabled).toImage();
            ASSERT_FALSE(greyed.isNull());
            EXPECT_EQ(greyed.size(), normal.size()) << "at " << ratio << "x";
            EXPECT_LT(meanSaturation(greyed), meanSaturation(normal) / 2) << "at " << ratio << "x";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, PicturesTest, ::testing::Values("light", "dark"));

bool mapped(const char *library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// The window's pictures are PNGs read as such: Qt's image plugins (and the SVG and JPEG libraries
// behind them) load only when an image of theirs is wanted.
TEST(PictureLoading, ImagePluginsStayUnloadedUntilAnImageNeedsThem) {
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.repaint(); // every picture drawn at least once
    for (const char *library : {"libQt6Svg", "imageformats/libqsvg", "imageformats/libqjpeg"})
        EXPECT_FALSE(mapped(library)) << library;
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("svg"));
    EXPECT_TRUE(mapped("imageformats/libqsvg"));
}

} // namespace
