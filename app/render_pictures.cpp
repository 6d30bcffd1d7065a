// Renders the window's SVG pictures into PNGs at build time, so that the program starts
// without loading the SVG renderer or drawing outlines.
//   render_pictures button SVG OUT-BASE WIDTH HEIGHT
//       OUT-BASE-black-x1.png ... OUT-BASE-white-x2.png: the picture at WIDTH x HEIGHT for the
//       screen's usual ratios (1, 1.5, 2), inside an outline in black and in white
//   render_pictures icon SVG OUT-BASE SIZE...   OUT-BASE-SIZE.png, plain
#include "platform/picture_files.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

namespace {

// The picture inside an outline of the given colour, width pixels wide.
QImage outlined(const QImage &picture, const QColor &outline, int width) {
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    for (int y = 0; y < source.height(); ++y) {
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            int alpha = 0;
            for (int dy = -width; dy <= width; ++dy) {
                const int sy = y + dy;
                if (sy < 0 || sy >= source.height())
                    continue;
                const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(sy));
                for (int dx = -width; dx <= width; ++dx) {
                    const int sx = x + dx;
                    if (sx >= 0 && sx < source.width() && dx * dx + dy * dy <= width * width + 1)
                        alpha = std::max(alpha, qAlpha(line[sx]));
                }
            }
            out[x] = qPremultiply(qRgba(outline.red(), outline.green(), outline.blue(), alpha));
        }
    }
    QPainter painter(&result);
    painter.drawImage(0, 0, source);
    return result;
}

bool save(const QImage &image, const QString &file) {
    if (image.isNull() || !image.save(file, "PNG")) {
        std::fprintf(stderr, "render_pictures: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

int button(const QStringList &args) {
    const QIcon source(args.at(2));
    const QSize size(args.at(4).toInt(), args.at(5).toInt());
    if (source.isNull() || size.isEmpty()) {
        std::fprintf(stderr, "render_pictures: cannot read %s\n", qPrintable(args.at(2)));
        return 1;
    }
    for (const qreal ratio : PictureRatios) {
        const QImage image = source.pixmap(size, ratio).toImage();
        for (const bool black : {true, false}) {
            const QImage drawn =
                outlined(image, black ? Qt::black : Qt::white, int(std::lround(ratio)));
            if (!save(drawn, PictureFile(args.at(3), black, ratio)))
                return 1;
        }
    }
    return 0;
}

int icon(const QStringList &args) {
    const QIcon source(args.at(2));
    for (qsizetype i = 4; i < args.size(); ++i) {
        const int size = args.at(i).toInt();
        if (source.isNull() || size <= 0)
            return 2;
        if (!save(source.pixmap(QSize(size, size)).toImage(),
                  args.at(3) + QStringLiteral("-%1.png").arg(size)))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[]) {
    // Rendering needs no screen; a build machine may have none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() == 6 && args.at(1) == QLatin1String("button"))
        return button(args);
    if (args.size() >= 5 && args.at(1) == QLatin1String("icon"))
        return icon(args);
    std::fprintf(stderr, "usage: %s button SVG OUT-BASE WIDTH HEIGHT | icon SVG OUT-BASE SIZE...\n",
                 argv[0]);
    return 2;
}
