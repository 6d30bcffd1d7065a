#pragma once

#include "speech/engine/speech_api.h"

#include <gmock/gmock.h>

#include <QStringList>
#include <vector>

// A voice token with a fixed name and id.
class FakeVoiceToken : public ISpeechObjectToken {
public:
    FakeVoiceToken(QString name, QString id) : m_name(std::move(name)), m_id(std::move(id)) {}
    QString GetAttribute(const QString &attribute) const override {
        return attribute == QLatin1String("Name") ? m_name : QString();
    }
    QString Id() const override { return m_id; }

private:
    QString m_name;
    QString m_id;
};

class FakeVoiceTokens : public ISpeechObjectTokens {
public:
    explicit FakeVoiceTokens(std::vector<SpeechToken> tokens) : m_tokens(std::move(tokens)) {}
    int Count() const override { return int(m_tokens.size()); }
    SpeechToken Item(int index) const override;

private:
    std::vector<SpeechToken> m_tokens;
};

class FakeVoiceStatus : public ISpeechVoiceStatus {
public:
    explicit FakeVoiceStatus(int state) : m_state(state) {}
    int RunningState() const override { return m_state; }

private:
    int m_state;
};

// A recording engine for driving the window's logic without espeak-ng. By default it behaves
// like a quiet engine (voices as given, rate and volume remembered, never speaking); tests
// override single calls with ON_CALL / EXPECT_CALL, and deliver events through sink().
class FakeEngine : public ISpeechVoice {
public:
    explicit FakeEngine(QStringList voiceNames = {QStringLiteral("English"),
                                                  QStringLiteral("German")});

    MOCK_METHOD(SpeechTokens, GetVoices, (const QString &, const QString &), (override));
    MOCK_METHOD(SpeechToken, Voice, (), (override));
    MOCK_METHOD(void, SetVoice, (const SpeechToken &), (override));
    MOCK_METHOD(int, Rate, (), (override));
    MOCK_METHOD(void, SetRate, (int), (override));
    MOCK_METHOD(int, Volume, (), (override));
    MOCK_METHOD(void, SetVolume, (int), (override));
    // Every text arrives at the request; unless told otherwise, one from the start goes on to
    // Speak(text, flags), and one from an offset is refused.
    MOCK_METHOD(int, Speak, (const SpeakRequest &), (override));
    MOCK_METHOD(int, Speak, (const QString &, int));
    MOCK_METHOD(void, Pause, (), (override));
    MOCK_METHOD(void, Resume, (), (override));
    MOCK_METHOD(int, Skip, (const QString &, int), (override));
    MOCK_METHOD(std::shared_ptr<ISpeechVoiceStatus>, Status, (), (override));
    void Advise(ISpeechVoiceEvents *sink) override { m_sink = sink; }

    ISpeechVoiceEvents *sink() const { return m_sink; }
    const std::vector<SpeechToken> &tokens() const { return m_tokens; }

    // State the default behaviour keeps.
    int rate = 0;
    int volume = 100;
    int runningState = SRSEDone;
    SpeechToken voice;

private:
    std::vector<SpeechToken> m_tokens;
    ISpeechVoiceEvents *m_sink = nullptr;
};
