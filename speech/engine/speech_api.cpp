#include "speech/engine/speech_api.h"

#include "speech/engine/engine_log.h"

Q_LOGGING_CATEGORY(lcKavixEngine, "kavix.engine")

void ISpeechVoiceEvents::Error(const QString &message) {
    qCWarning(lcKavixEngine).noquote() << message;
}
