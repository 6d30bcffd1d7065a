#pragma once

#include "platform/colors.h"

#include <QFont>
#include <QObject>

class QWidget;

// The font dialog component: keeps its own font and colour between uses and runs the modal
// font dialog, with a colour list of our own beside the effects. On OK only what the user
// changed in the dialog replaces the kept values; on Cancel nothing changes.
class TFontDialog : public QObject {
    Q_OBJECT
public:
    explicit TFontDialog(QObject *owner);
    QFont Font; // initially "MS Sans Serif", 11 pixels, regular
    TColor FontColor = clWindowText;
    bool Execute(QWidget *parent); // true on OK

    // The colours the colour list offers, in its order.
    static const QList<TColor> &StandardColors();
};

// The colour dialog component: opens with Color selected (a system colour as its current
// value). Custom colours confirmed with OK last until the program ends.
class TColorDialog : public QObject {
    Q_OBJECT
public:
    explicit TColorDialog(QObject *owner);
    TColor Color = clBlack;
    bool Execute(QWidget *parent); // true on OK
};
