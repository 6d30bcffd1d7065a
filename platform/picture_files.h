#pragma once

#include <QString>

// The button pictures are drawn at build time (app/render_pictures.cpp) for these ratios of
// device pixels to pixels, each inside an outline in black and one in white.
inline constexpr double PictureRatios[] = {1.0, 1.5, 2.0};

// base: the picture's name with its folder, as ":/pictures/speak".
inline QString PictureFile(const QString &base, bool blackOutline, double ratio) {
    return base + (blackOutline ? QStringLiteral("-black-x") : QStringLiteral("-white-x")) +
           QString::number(ratio) + QStringLiteral(".png");
}
