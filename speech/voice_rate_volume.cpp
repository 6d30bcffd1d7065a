#include "app/form1.h"

SpeechTokens VoiceTokens;
SpeechToken CurrentVoiceToken;

void TForm1::WireVoiceRateVolume() {}
void TForm1::FillVoiceList() {}
void TForm1::ShowEngineRateAndVolume() {}
void TForm1::ApplySlidersToEngine() {}
void TForm1::ComboBox1Change(QObject *) {}
void TForm1::TrackBar1Change(QObject *) {}
void TForm1::TrackBar2Change(QObject *) {}
void TForm1::ReleaseVoiceListTokens() {}
