#include "app/form1.h"

void TForm1::WireTextView() {}
void TForm1::EmptyMemoAtStartup() {}
void TForm1::EnableHighlightAtStartup() {}
void TForm1::CheckBox2Click(QObject *) {}
void TForm1::CheckBox3Click(QObject *) {}
void TForm1::CheckBox4Click(QObject *) {}
void TForm1::SpVoice1Word(TSpVoice *, int, const QVariant &, int, int) {}
void TForm1::SpVoice1Sentence(TSpVoice *, int, const QVariant &, int, int) {}
void TForm1::SpeedButton7Click(QObject *) {}
void TForm1::SpeedButton8Click(QObject *) {}
