#pragma once

#include "platform/colors.h"

#include <QFont>
#include <QObject>

// The font dialog component: keeps its own font between uses and runs the modal dialog.
class TFontDialog : public QObject {
    Q_OBJECT
public:
    explicit TFontDialog(QObject *owner);
    QFont Font;
    TColor FontColor = 0;
    bool Execute(QWidget *parent); // true on OK
};

// The colour dialog component.
class TColorDialog : public QObject {
    Q_OBJECT
public:
    explicit TColorDialog(QObject *owner);
    TColor Color = 0;
    bool Execute(QWidget *parent); // true on OK
};
