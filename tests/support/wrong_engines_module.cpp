// Modules that a Kavix must refuse to take its speech engines from: one of another build's
// calls, one with no entry point at all.
#include "speech/engine/engine_calls.h"

#ifdef KAVIX_WITH_ENTRY
extern "C" __attribute__((visibility("default"))) const SpeechEngineCalls *KavixSpeechEngines() {
    static SpeechEngineCalls calls;
    calls.version = SpeechEngineCalls::Version + 1;
    return &calls;
}
#endif

extern "C" __attribute__((visibility("default"))) int KavixNotTheEngines() {
    return 0;
}
