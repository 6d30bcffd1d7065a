#include "speech/sp_voice.h"

#include "platform/error_box.h"
#include "speech/engine/engine_calls.h"

namespace {
SpeechVoice connectVoiceEngines() {
    return SpeechEngines().connectVoiceEngines();
}

TSpVoice::Connector &connector() {
    static TSpVoice::Connector current = connectVoiceEngines;
    return current;
}
} // namespace

TSpVoice::TSpVoice(QObject *owner) : QObject(owner) {}

TSpVoice::~TSpVoice() {
    Disconnect();
}

TSpVoice::Connector TSpVoice::SetConnector(Connector next) {
    Connector previous = std::move(connector());
    connector() = next ? std::move(next) : Connector(connectVoiceEngines);
    return previous;
}

void TSpVoice::Disconnect() {
    if (m_engine) { // an engine was made, so the calls are there
        SpeechEngines().setVoicesHandler(*m_engine, nullptr);
        m_engine->Advise(nullptr);
    }
    m_engine.reset();
}

ISpeechVoice &TSpVoice::engine() {
    if (!m_engine) {
        SpeechVoice engine = connector()();
        if (!engine)
            throw Exception(QStringLiteral("The speech engine is not available"));
        engine->Advise(this);
        SpeechEngines().setVoicesHandler(*engine, [this] {
            if (OnVoicesChanged)
                Guarded(OnVoicesChanged);
        });
        m_engine = std::move(engine);
    }
    return *m_engine;
}

SpeechTokens TSpVoice::GetVoices(const QString &required, const QString &optional) {
    return engine().GetVoices(required, optional);
}
SpeechToken TSpVoice::Voice() {
    return engine().Voice();
}
void TSpVoice::SetVoice(const SpeechToken &token) {
    engine().SetVoice(token);
}
int TSpVoice::Rate() {
    return engine().Rate();
}
void TSpVoice::SetRate(int rate) {
    engine().SetRate(rate);
}
int TSpVoice::Volume() {
    return engine().Volume();
}
void TSpVoice::SetVolume(int volume) {
    engine().SetVolume(volume);
}
int TSpVoice::Speak(const SpeakRequest &request) {
    return engine().Speak(request);
}
void TSpVoice::Pause() {
    engine().Pause();
}
void TSpVoice::Resume() {
    engine().Resume();
}
int TSpVoice::Skip(const QString &type, int numItems) {
    return engine().Skip(type, numItems);
}
std::shared_ptr<ISpeechVoiceStatus> TSpVoice::Status() {
    return engine().Status();
}

void TSpVoice::StartStream(int streamNumber, const QVariant &streamPosition) {
    if (OnStartStream)
        Guarded([&] { OnStartStream(this, streamNumber, streamPosition); });
}
void TSpVoice::EndStream(int streamNumber, const QVariant &streamPosition) {
    if (OnEndStream)
        Guarded([&] { OnEndStream(this, streamNumber, streamPosition); });
}
void TSpVoice::Word(int streamNumber, const QVariant &streamPosition, int characterPosition,
                    int length) {
    if (OnWord)
        Guarded([&] { OnWord(this, streamNumber, streamPosition, characterPosition, length); });
}
void TSpVoice::Sentence(int streamNumber, const QVariant &streamPosition, int characterPosition,
                        int length) {
    if (OnSentence)
        Guarded([&] { OnSentence(this, streamNumber, streamPosition, characterPosition, length); });
}
void TSpVoice::Error(const QString &message) {
    Guarded([&] {
        if (!OnError)
            throw Exception(message);
        OnError(this, message);
    });
}
