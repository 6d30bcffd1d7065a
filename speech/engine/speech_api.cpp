#include "speech/engine/speech_api.h"

#include "speech/engine/engine_log.h"

Q_LOGGING_CATEGORY(lcKavixEngine, "kavix.engine", QtWarningMsg) // debug: on request

void ISpeechVoiceEvents::Error(const QString &message) {
    qCWarning(lcKavixEngine).noquote() << message;
}
