#include "app/form1.h"

void TForm1::LoadSettings() { m_settingsLoaded = true; }
void TForm1::SaveSettings() {}
