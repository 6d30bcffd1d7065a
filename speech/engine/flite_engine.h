#pragma once

#include "speech/engine/speech_api.h"

#include <memory>

class AudioOutput;
class FliteEngineState;

// One installed flite voice. Its Id is "flite:" and the voice's name.
class FliteVoiceToken : public ISpeechObjectToken {
public:
    FliteVoiceToken(std::string name, QString displayName);
    QString GetAttribute(const QString &attributeName) const override;
    QString Id() const override { return m_id; }
    const std::string &name() const { return m_name; }

private:
    std::string m_name;
    QString m_displayName;
    QString m_id;
};

// The speech engine over flite, built as the espeak-ng engine is: synthesis on a thread of its
// own a bounded stretch ahead of playback, events handed to the sink on the creating thread
// when the audio before them has been played. The output runs at 16 kHz; the 8 kHz voice is
// doubled on the way. Rate and volume follow the espeak-ng engine's rules; RunningState 2 from
// Speak until the text's EndStream handler has returned. A flite failure ends the text early
// (its EndStream still comes) and is reported on standard error.
class FliteEngine : public ISpeechVoice {
public:
    static constexpr int SampleRate = 16000;

    // Throws Exception when no flite voice is installed.
    static std::shared_ptr<FliteEngine> create(std::unique_ptr<AudioOutput> output);
    ~FliteEngine() override;

    SpeechTokens GetVoices(const QString &requiredAttributes,
                           const QString &optionalAttributes) override;
    SpeechToken Voice() override;
    void SetVoice(const SpeechToken &token) override;
    int Rate() override;
    void SetRate(int rate) override;
    int Volume() override;
    void SetVolume(int volume) override;
    int Speak(const QString &text, int flags) override;
    void Pause() override;
    void Resume() override;
    int Skip(const QString &type, int numItems) override;
    std::shared_ptr<ISpeechVoiceStatus> Status() override;
    void Advise(ISpeechVoiceEvents *sink) override;

private:
    FliteEngine() = default;
    std::shared_ptr<FliteEngineState> m_state;
};
