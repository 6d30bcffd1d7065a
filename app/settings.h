#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// The settings file beside the executable: its extension, when the name after the last "/" has
// one, replaced by ".ini", else ".ini" appended.
QString SettingsPathFor(const QString &executablePath);
QString SettingsFilePath();
// Tests keep their settings in a folder of their own; an empty path restores the real one.
void SetSettingsPathForTesting(const QString &path);

// A font size in points as a pixel height at dpi, rounded to the nearest; nullopt when no font
// can take it (not positive, or a height beyond 32 bits).
std::optional<int> FontPixelsForPoints(qint64 points, double dpi);
int FontPointsForPixels(int pixels, double dpi);

// Where a window whose frame has this size goes when asked to stand at position: there, unless
// that is entirely outside every one of the work areas, then the nearest place inside primary.
QPoint PositionOnSomeScreen(QPoint position, QSize frame, const QList<QRect> &workAreas,
                            const QRect &primary);
