#pragma once

#include "speech/engine/speech_api.h"

// The process's espeak-ng engine with the default audio output, created on first call and
// shared by every caller while any holds it. Throws when espeak-ng cannot be loaded.
SpeechVoice ConnectEspeakEngine();
