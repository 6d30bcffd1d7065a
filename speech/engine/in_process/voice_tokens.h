#pragma once

#include "speech/engine/in_process/espeak_library.h"
#include "speech/engine/speech_api.h"

#include <vector>

// One installed espeak-ng voice. Its Id is "espeak-ng:" and the voice's file name, stable
// across runs.
class VoiceToken : public ISpeechObjectToken {
public:
    explicit VoiceToken(EspeakLibrary::VoiceInfo info);
    QString GetAttribute(const QString &attributeName) const override;
    QString Id() const override { return m_id; }
    const EspeakLibrary::VoiceInfo &info() const { return m_info; }

    static QString idFor(const std::string &identifier);

private:
    EspeakLibrary::VoiceInfo m_info;
    QString m_id;
};

class VoiceTokens : public ISpeechObjectTokens {
public:
    explicit VoiceTokens(std::vector<std::shared_ptr<VoiceToken>> tokens)
        : m_tokens(std::move(tokens)) {}
    int Count() const override { return int(m_tokens.size()); }
    SpeechToken Item(int index) const override;

    std::shared_ptr<VoiceToken> findId(const QString &id) const;
    std::shared_ptr<VoiceToken> findIdentifier(const std::string &identifier) const;

private:
    std::vector<std::shared_ptr<VoiceToken>> m_tokens;
};
