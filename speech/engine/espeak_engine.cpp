#include "speech/engine/espeak_engine.h"

#include "platform/exception.h"

SpeechVoice ConnectEspeakEngine() {
    throw Exception(QStringLiteral("The espeak-ng engine is not built yet"));
}
