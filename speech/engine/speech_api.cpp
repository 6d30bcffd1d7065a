#include "speech/engine/speech_api.h"

#include "platform/exception.h"
#include "speech/engine/engine_log.h"

Q_LOGGING_CATEGORY(lcKavixEngine, "kavix.engine", QtWarningMsg) // debug: on request

void ISpeechVoiceEvents::Error(const QString &message) {
    qCWarning(lcKavixEngine).noquote() << message;
}

int ISpeechVoice::SpeakFrom(const QString &text, int from, int flags) {
    if (from == 0)
        return Speak(text, flags);
    throw Exception(QStringLiteral("This speech engine cannot read from a chosen word"));
}
