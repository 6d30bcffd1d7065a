#include "app/form1.h"

quint8 SpeechPaused = 0;

void TForm1::WireReadingControl() {}
void TForm1::SpeedButton1Click(QObject *) {}
void TForm1::SpeedButton2Click(QObject *) {}
void TForm1::SpeedButton3Click(QObject *) {}
void TForm1::SpVoice1StartStream(TSpVoice *, int, const QVariant &) {}
void TForm1::SpVoice1EndStream(TSpVoice *, int, const QVariant &) {}
