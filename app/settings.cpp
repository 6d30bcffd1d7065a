#include "app/settings.h"

#include "app/form1.h"
#include "app/settings_path.h"
#include "platform/ini_file.h"
#include "speech/language_choice.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <limits>

namespace {

QString pathForTesting;

const QString Section = QStringLiteral("Settings");
constexpr qsizetype MaxFaceNameLength = 31;

// The screen's logical resolution; 96 where it reports none.
double pixelsPerInch(const QWidget &window) {
    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 0.0;
    return dpi > 0.0 ? dpi : 96.0;
}

qint64 clampSpan(qint64 start, qint64 length, qint64 areaStart, qint64 areaLength) {
    return std::clamp(start, areaStart, std::max(areaStart, areaStart + areaLength - length));
}

bool overlaps(qint64 start, qint64 length, qint64 areaStart, qint64 areaLength) {
    return start < areaStart + areaLength && areaStart < start + length;
}

} // namespace

QString SettingsPathFor(const QString &executablePath) {
    const qsizetype dot = executablePath.lastIndexOf(u'.');
    if (dot >= 0 && dot > executablePath.lastIndexOf(u'/'))
        return executablePath.left(dot) + QStringLiteral(".ini");
    return executablePath + QStringLiteral(".ini");
}

QString SettingsFilePath() {
    if (!pathForTesting.isEmpty())
        return pathForTesting;
    return LocateSettingsFile(QCoreApplication::applicationFilePath());
}

void SetSettingsPathForTesting(const QString &path) {
    pathForTesting = path;
}

std::optional<int> FontPixelsForPoints(qint64 points, double dpi) {
    if (points <= 0)
        return std::nullopt;
    // In floating point, so that no size can overflow on the way.
    const double pixels = std::round(double(points) * dpi / 72.0);
    if (pixels < 1.0 || pixels > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(pixels);
}

int FontPointsForPixels(int pixels, double dpi) {
    return int(std::lround(double(pixels) * 72.0 / dpi));
}

QPoint PositionOnSomeScreen(QPoint position, QSize frame, const QList<QRect> &workAreas,
                            const QRect &primary) {
    const qint64 w = std::max(frame.width(), 1);
    const qint64 h = std::max(frame.height(), 1);
    for (const QRect &area : workAreas) {
        if (overlaps(position.x(), w, area.x(), area.width()) &&
            overlaps(position.y(), h, area.y(), area.height()))
            return position;
    }
    if (primary.isEmpty())
        return position;
    return QPoint(int(clampSpan(position.x(), w, primary.x(), primary.width())),
                  int(clampSpan(position.y(), h, primary.y(), primary.height())));
}

void TForm1::LoadSettings() {
    const TIniFile SettingsFile(SettingsFilePath());

    CheckBox1->SetChecked(SettingsFile.ReadBool(Section, QStringLiteral("Autoread"), false));
    CheckBox2->SetChecked(SettingsFile.ReadBool(Section, QStringLiteral("Showtext"), true));
    CheckBox3->SetChecked(SettingsFile.ReadBool(Section, QStringLiteral("Highlight"), true));
    CheckBox4->SetChecked(SettingsFile.ReadBool(Section, QStringLiteral("Sentence"), false));
    TrackBar1->SetPosition(SettingsFile.ReadInteger(Section, QStringLiteral("Rate"), 0));
    TrackBar2->SetPosition(SettingsFile.ReadInteger(Section, QStringLiteral("Volume"), 100));

    // For a window, move() places the frame's top left corner.
    move(SettingsFile.ReadInteger(Section, QStringLiteral("Left"), 200), y());
    move(x(), SettingsFile.ReadInteger(Section, QStringLiteral("Top"), 0));
    // A screen that has gone since the last run must not leave the window out of sight.
    QList<QRect> workAreas;
    for (const QScreen *screen : QGuiApplication::screens())
        workAreas.append(screen->availableGeometry());
    const QScreen *primary = QGuiApplication::primaryScreen();
    const QPoint visible = PositionOnSomeScreen(pos(), frameGeometry().size(), workAreas,
                                                primary ? primary->availableGeometry() : QRect());
    if (visible != pos())
        move(visible);

    const QString faceName =
        SettingsFile.ReadString(Section, QStringLiteral("FontName"), QStringLiteral("Arial"));
    if (!faceName.isEmpty()) {
        QFont font = Memo1->font();
        font.setFamily(faceName.left(MaxFaceNameLength));
        Memo1->setFont(font);
    }
    const std::optional<int> pixels = FontPixelsForPoints(
        SettingsFile.ReadInteger(Section, QStringLiteral("FontSize"), 12), pixelsPerInch(*this));
    if (pixels) { // a size no font can take keeps the one it has
        QFont font = Memo1->font();
        font.setPixelSize(*pixels);
        Memo1->setFont(font);
    }
    Memo1->SetFontColor(SettingsFile.ReadInteger(Section, QStringLiteral("FontColor"), clBlack));
    Memo1->SetColor(SettingsFile.ReadInteger(Section, QStringLiteral("BGColor"), clWhite));
    m_languageChoice->load(SettingsFile); // a section of its own

    m_settingsLoaded = true;
}

void TForm1::SaveSettings() {
    // After a start that stopped early the controls hold nothing the user chose.
    if (!m_settingsLoaded)
        return;
    TIniFile SettingsFile(SettingsFilePath());
    SettingsFile.BeginUpdate(); // the twelve keys reach the file together or not at all

    SettingsFile.WriteBool(Section, QStringLiteral("Autoread"), CheckBox1->isChecked());
    SettingsFile.WriteBool(Section, QStringLiteral("Showtext"), CheckBox2->isChecked());
    SettingsFile.WriteBool(Section, QStringLiteral("Highlight"), CheckBox3->isChecked());
    SettingsFile.WriteBool(Section, QStringLiteral("Sentence"), CheckBox4->isChecked());
    SettingsFile.WriteInteger(Section, QStringLiteral("Rate"), TrackBar1->Position());
    SettingsFile.WriteInteger(Section, QStringLiteral("Volume"), TrackBar2->Position());
    SettingsFile.WriteInteger(Section, QStringLiteral("Left"), x());
    SettingsFile.WriteInteger(Section, QStringLiteral("Top"), y());
    const QFont font = Memo1->font();
    SettingsFile.WriteString(Section, QStringLiteral("FontName"), font.family());
    const double dpi = pixelsPerInch(*this);
    // The font dialog gives sizes in points; the height is what the box shows either way.
    const int pixels =
        font.pixelSize() > 0 ? font.pixelSize() : int(std::lround(font.pointSizeF() * dpi / 72.0));
    SettingsFile.WriteInteger(Section, QStringLiteral("FontSize"),
                              FontPointsForPixels(pixels, dpi));
    SettingsFile.WriteInteger(Section, QStringLiteral("FontColor"), Memo1->FontColor());
    SettingsFile.WriteInteger(Section, QStringLiteral("BGColor"), Memo1->Color());
    m_languageChoice->save(SettingsFile);
    SettingsFile.UpdateFile();
}
