#include "platform/dialogs.h"

TFontDialog::TFontDialog(QObject *owner) : QObject(owner) {}
bool TFontDialog::Execute(QWidget *) { return false; }

TColorDialog::TColorDialog(QObject *owner) : QObject(owner) {}
bool TColorDialog::Execute(QWidget *) { return false; }
