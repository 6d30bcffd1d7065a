#include "speech/engine/in_process/flite_voices.h"

#include "speech/engine/in_process/flite_library.h"

FliteVoiceToken::FliteVoiceToken(std::string name, QString displayName)
    : m_name(std::move(name)), m_displayName(std::move(displayName)),
      m_id(QStringLiteral("flite:") + QString::fromStdString(m_name)) {}

QString FliteVoiceToken::GetAttribute(const QString &attributeName) const {
    const auto is = [&](const char *n) {
        return attributeName.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
    };
    if (is("Name"))
        return m_displayName;
    if (is("Language"))
        return QStringLiteral("en-US");
    if (is("Vendor"))
        return QStringLiteral("flite");
    return {};
}

std::vector<std::shared_ptr<FliteVoiceToken>> InstalledFliteVoices() {
    std::vector<std::shared_ptr<FliteVoiceToken>> voices;
    for (const FliteLibrary::VoiceInfo &info : FliteLibrary::installedVoices())
        voices.push_back(std::make_shared<FliteVoiceToken>(info.name, info.displayName));
    return voices;
}
