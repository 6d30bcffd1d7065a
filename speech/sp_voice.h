#pragma once

#include "speech/engine/speech_api.h"

#include <QObject>

#include <functional>

// The window's connection to the speech engine. It connects on first use; a failed connection
// is tried again by the next call. Events reach the On... handlers on the GUI thread; an
// exception thrown by a handler is reported in the error box and never reaches the engine. The
// engine's own errors (a lost sound output, say) reach OnError, or the error box when it is unset.
class TSpVoice : public QObject, public ISpeechVoice, private ISpeechVoiceEvents {
    Q_OBJECT
public:
    using Connector = std::function<SpeechVoice()>;
    using StreamEvent =
        std::function<void(TSpVoice *sender, int streamNumber, const QVariant &streamPosition)>;
    using SpanEvent =
        std::function<void(TSpVoice *sender, int streamNumber, const QVariant &streamPosition,
                           int characterPosition, int length)>;

    explicit TSpVoice(QObject *owner = nullptr);
    ~TSpVoice() override;

    // What "connect" means; the default is the process's espeak-ng engine. Tests put fakes here.
    static Connector SetConnector(Connector connector); // returns the previous one

    StreamEvent OnStartStream;
    StreamEvent OnEndStream;
    SpanEvent OnWord;
    SpanEvent OnSentence;
    // The engine's voice list grew after the start (voices of a service that answered late).
    std::function<void()> OnVoicesChanged;
    std::function<void(TSpVoice *sender, const QString &message)> OnError; // unset: the error box

    bool connected() const { return m_engine != nullptr; }
    void Disconnect();

    SpeechTokens GetVoices(const QString &requiredAttributes,
                           const QString &optionalAttributes) override;
    SpeechToken Voice() override;
    void SetVoice(const SpeechToken &token) override;
    int Rate() override;
    void SetRate(int rate) override;
    int Volume() override;
    void SetVolume(int volume) override;
    using ISpeechVoice::Speak;
    int Speak(const SpeakRequest &request) override;
    void Pause() override;
    void Resume() override;
    int Skip(const QString &type, int numItems) override;
    std::shared_ptr<ISpeechVoiceStatus> Status() override;
    void Advise(ISpeechVoiceEvents *) override {}

private:
    ISpeechVoice &engine();

    void StartStream(int streamNumber, const QVariant &streamPosition) override;
    void EndStream(int streamNumber, const QVariant &streamPosition) override;
    void Word(int streamNumber, const QVariant &streamPosition, int characterPosition,
              int length) override;
    void Sentence(int streamNumber, const QVariant &streamPosition, int characterPosition,
                  int length) override;
    void Error(const QString &message) override;

    SpeechVoice m_engine;
};
