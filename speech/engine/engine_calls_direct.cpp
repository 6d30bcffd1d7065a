#include "speech/engine/engine_calls.h"

// Linked with the engine library, the calls are its own.
const SpeechEngineCalls &SpeechEngines() {
    return LinkedSpeechEngines();
}
