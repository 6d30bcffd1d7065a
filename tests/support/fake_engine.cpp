#include "tests/support/fake_engine.h"

#include "platform/exception.h"

using ::testing::_;
using ::testing::AnyNumber;
using ::testing::Invoke;

SpeechToken FakeVoiceTokens::Item(int index) const {
    if (index < 0 || index >= Count())
        throw Exception(QStringLiteral("Voice index %1 out of range").arg(index));
    return m_tokens[size_t(index)];
}

FakeEngine::FakeEngine(QStringList voiceNames) {
    for (const QString &name : voiceNames)
        m_tokens.push_back(std::make_shared<FakeVoiceToken>(name, QStringLiteral("id:") + name));
    if (!m_tokens.empty())
        voice = m_tokens.front();

    ON_CALL(*this, GetVoices(_, _)).WillByDefault(Invoke([this](const QString &, const QString &) {
        return std::make_shared<FakeVoiceTokens>(m_tokens);
    }));
    ON_CALL(*this, Voice()).WillByDefault(Invoke([this] { return voice; }));
    ON_CALL(*this, SetVoice(_)).WillByDefault(Invoke([this](const SpeechToken &t) { voice = t; }));
    ON_CALL(*this, Rate()).WillByDefault(Invoke([this] { return rate; }));
    ON_CALL(*this, SetRate(_)).WillByDefault(Invoke([this](int r) { rate = r; }));
    ON_CALL(*this, Volume()).WillByDefault(Invoke([this] { return volume; }));
    ON_CALL(*this, SetVolume(_)).WillByDefault(Invoke([this](int v) { volume = v; }));
    ON_CALL(*this, Speak(_, _)).WillByDefault(Invoke([](const QString &, int) { return 1; }));
    ON_CALL(*this, Speak(_)).WillByDefault(Invoke([this](const SpeakRequest &request) {
        if (request.from != 0)
            throw Exception(QStringLiteral("This speech engine cannot read from a chosen word"));
        return Speak(request.text, request.flags);
    }));
    ON_CALL(*this, Skip(_, _)).WillByDefault(Invoke([](const QString &, int) { return 0; }));
    ON_CALL(*this, Status()).WillByDefault(Invoke([this] {
        return std::make_shared<FakeVoiceStatus>(runningState);
    }));
    EXPECT_CALL(*this, Speak(_)).Times(AnyNumber());
    EXPECT_CALL(*this, GetVoices(_, _)).Times(AnyNumber());
    EXPECT_CALL(*this, Voice()).Times(AnyNumber());
    EXPECT_CALL(*this, Rate()).Times(AnyNumber());
    EXPECT_CALL(*this, Volume()).Times(AnyNumber());
    EXPECT_CALL(*this, SetRate(_)).Times(AnyNumber());
    EXPECT_CALL(*this, SetVolume(_)).Times(AnyNumber());
}
