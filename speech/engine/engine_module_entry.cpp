// The speech libraries' module: the engine library behind one entry point, which the window
// loads on a thread of its own while it starts.
#include "speech/engine/engine_calls.h"

extern "C" __attribute__((visibility("default"))) const SpeechEngineCalls *KavixSpeechEngines() {
    return &LinkedSpeechEngines();
}
