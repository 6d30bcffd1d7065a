#include "platform/dialogs.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSettings>

#include <array>

namespace {

struct NamedColor {
    TColor color;
    const char *name;
};

constexpr std::array<NamedColor, 16> StandardColorNames{{
    {0x000000, QT_TRANSLATE_NOOP("TFontDialog", "Black")},
    {0x000080, QT_TRANSLATE_NOOP("TFontDialog", "Maroon")},
    {0x008000, QT_TRANSLATE_NOOP("TFontDialog", "Green")},
    {0x008080, QT_TRANSLATE_NOOP("TFontDialog", "Olive")},
    {0x800000, QT_TRANSLATE_NOOP("TFontDialog", "Navy")},
    {0x800080, QT_TRANSLATE_NOOP("TFontDialog", "Purple")},
    {0x808000, QT_TRANSLATE_NOOP("TFontDialog", "Teal")},
    {0x808080, QT_TRANSLATE_NOOP("TFontDialog", "Grey")},
    {0xC0C0C0, QT_TRANSLATE_NOOP("TFontDialog", "Silver")},
    {0x0000FF, QT_TRANSLATE_NOOP("TFontDialog", "Red")},
    {0x00FF00, QT_TRANSLATE_NOOP("TFontDialog", "Lime")},
    {0x00FFFF, QT_TRANSLATE_NOOP("TFontDialog", "Yellow")},
    {0xFF0000, QT_TRANSLATE_NOOP("TFontDialog", "Blue")},
    {0xFF00FF, QT_TRANSLATE_NOOP("TFontDialog", "Fuchsia")},
    {0xFFFF00, QT_TRANSLATE_NOOP("TFontDialog", "Aqua")},
    {0xFFFFFF, QT_TRANSLATE_NOOP("TFontDialog", "White")},
}};

QIcon swatch(TColor color) {
    QPixmap pixmap(24, 12);
    pixmap.fill(ColorToQColor(color));
    return QIcon(pixmap);
}

// The colour list, with the kept colour as an extra "Custom" entry when it is not one of the
// standard ones, so that OK without a choice keeps it exactly.
QComboBox *colourList(QWidget *parent, TColor current) {
    auto *list = new QComboBox(parent);
    list->setObjectName(QStringLiteral("FontColorList"));
    for (const NamedColor &entry : StandardColorNames)
        list->addItem(swatch(entry.color), TFontDialog::tr(entry.name), entry.color);
    int index = list->findData(current);
    if (index < 0) {
        list->addItem(swatch(current), TFontDialog::tr("Custom"), current);
        index = list->count() - 1;
    }
    list->setCurrentIndex(index);
    return list;
}

// QFontDialog has no colour list: put ours under its effects check boxes, or below the
// dialog's grid where that group cannot be found.
QComboBox *addColourList(QFontDialog &dialog, TColor current) {
    QWidget *effects = nullptr;
    if (auto *box = dialog.findChild<QCheckBox *>())
        effects = box->parentWidget();
    auto *effectsLayout = effects ? qobject_cast<QBoxLayout *>(effects->layout()) : nullptr;
    QWidget *host = effectsLayout ? effects : &dialog;
    auto *label = new QLabel(TFontDialog::tr("&Colour:"), host);
    QComboBox *list = colourList(host, current);
    label->setBuddy(list);
    if (effectsLayout) {
        effectsLayout->addWidget(label);
        effectsLayout->addWidget(list);
    } else if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
        const int row = grid->rowCount();
        grid->addWidget(label, row, 0);
        grid->addWidget(list, row, 1, 1, std::max(1, grid->columnCount() - 1));
    }

    // Show the colour in the sample text.
    QLineEdit *sample = nullptr;
    for (auto *group : dialog.findChildren<QGroupBox *>()) {
        if (group != effects && (sample = group->findChild<QLineEdit *>()))
            break;
    }
    if (sample) {
        auto paintSample = [sample, list] {
            QPalette p = sample->palette();
            p.setColor(QPalette::Text, ColorToQColor(list->currentData().toInt()));
            sample->setPalette(p);
        };
        paintSample();
        QObject::connect(list, &QComboBox::currentIndexChanged, sample, paintSample);
    }
    return list;
}

// What the user changed between the font the dialog showed and the one it returned.
QFont applyChanges(QFont kept, const QFont &shown, const QFont &chosen) {
    if (chosen.family() != shown.family())
        kept.setFamily(chosen.family());
    if (chosen.pointSize() > 0 && chosen.pointSize() != shown.pointSize())
        kept.setPointSize(chosen.pointSize());
    if (chosen.weight() != shown.weight())
        kept.setWeight(chosen.weight());
    if (chosen.style() != shown.style())
        kept.setStyle(chosen.style());
    if (chosen.underline() != shown.underline())
        kept.setUnderline(chosen.underline());
    if (chosen.strikeOut() != shown.strikeOut())
        kept.setStrikeOut(chosen.strikeOut());
    return kept;
}

} // namespace

TFontDialog::TFontDialog(QObject *owner) : QObject(owner), Font(QStringLiteral("MS Sans Serif")) {
    Font.setPixelSize(11);
}

const QList<TColor> &TFontDialog::StandardColors() {
    static const QList<TColor> colors = [] {
        QList<TColor> list;
        for (const NamedColor &entry : StandardColorNames)
            list.append(entry.color);
        return list;
    }();
    return colors;
}

bool TFontDialog::Execute(QWidget *parent) {
    QFontDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("FontDialog"));
    // Our own widgets go into the dialog, so it must be Qt's and not the desktop's.
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    dialog.setCurrentFont(Font);
    const QFont shown = dialog.currentFont();
    QComboBox *colors = addColourList(dialog, FontColor);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    Font = applyChanges(Font, shown, dialog.selectedFont());
    FontColor = colors->currentData().toInt();
    return true;
}

TColorDialog::TColorDialog(QObject *owner) : QObject(owner) {
    // Qt keeps the dialog's custom colours in a per-user file of its own and reads them back at
    // the next start. Ours last until the program ends and are never stored, so Qt's user
    // settings point at a place where no file can be made. Nothing else here uses them.
    static const bool redirected = [] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStringLiteral("/dev/null"));
        return true;
    }();
    Q_UNUSED(redirected);
}

bool TColorDialog::Execute(QWidget *parent) {
    QColorDialog dialog(ColorToQColor(Color), parent);
    dialog.setObjectName(QStringLiteral("ColorDialog"));
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    // The custom colours are the process's; those defined and then cancelled are forgotten.
    std::array<QColor, 16> custom;
    const int count = std::min<int>(QColorDialog::customCount(), int(custom.size()));
    for (int i = 0; i < count; ++i)
        custom[size_t(i)] = QColorDialog::customColor(i);
    if (dialog.exec() != QDialog::Accepted) {
        for (int i = 0; i < count; ++i)
            if (QColorDialog::customColor(i) != custom[size_t(i)])
                QColorDialog::setCustomColor(i, custom[size_t(i)]);
        return false;
    }
    Color = QColorToColor(dialog.selectedColor());
    return true;
}
