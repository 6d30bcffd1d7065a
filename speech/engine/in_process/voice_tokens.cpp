#include "speech/engine/in_process/voice_tokens.h"

#include "platform/exception.h"

VoiceToken::VoiceToken(EspeakLibrary::VoiceInfo info)
    : m_info(std::move(info)), m_id(idFor(m_info.identifier)) {}

QString VoiceToken::idFor(const std::string &identifier) {
    return QStringLiteral("espeak-ng:") + QString::fromStdString(identifier);
}

QString VoiceToken::GetAttribute(const QString &attributeName) const {
    const auto is = [&](const char *name) {
        return attributeName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("Name"))
        return m_info.name;
    if (is("Language"))
        return m_info.language;
    if (is("Languages"))
        return m_info.languages.join(QLatin1Char(';'));
    if (is("Vendor"))
        return QStringLiteral("espeak-ng");
    if (is("Gender"))
        return m_info.gender == 1   ? QStringLiteral("Male")
               : m_info.gender == 2 ? QStringLiteral("Female")
                                    : QString();
    return {};
}

SpeechToken VoiceTokens::Item(int index) const {
    if (index < 0 || index >= Count())
        throw Exception(QStringLiteral("There is no voice number %1").arg(index));
    return m_tokens[size_t(index)];
}

std::shared_ptr<VoiceToken> VoiceTokens::findId(const QString &id) const {
    for (const auto &token : m_tokens)
        if (token->Id() == id)
            return token;
    return nullptr;
}

std::shared_ptr<VoiceToken> VoiceTokens::findIdentifier(const std::string &identifier) const {
    for (const auto &token : m_tokens)
        if (token->info().identifier == identifier)
            return token;
    return nullptr;
}
