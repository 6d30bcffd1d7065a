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
    // What the voices of flite's own distribution are; a voice not known here has no kind.
    struct Kind {
        const char *voice, *gender, *accent, *quality;
    };
    static const Kind kinds[] = {{"kal", "Male", "", "low quality"},
                                 {"kal16", "Male", "", ""},
                                 {"awb", "Male", "Scottish", ""},
                                 {"rms", "Male", "", ""},
                                 {"slt", "Female", "", ""}};
    for (const Kind &kind : kinds) {
        if (m_name != kind.voice)
            continue;
        if (is("Gender"))
            return QLatin1String(kind.gender);
        if (is("Accent"))
            return QLatin1String(kind.accent);
        if (is("Quality"))
            return QLatin1String(kind.quality);
    }
    return {};
}

std::vector<std::shared_ptr<FliteVoiceToken>> InstalledFliteVoices() {
    std::vector<std::shared_ptr<FliteVoiceToken>> voices;
    for (const FliteLibrary::VoiceInfo &info : FliteLibrary::installedVoices())
        voices.push_back(std::make_shared<FliteVoiceToken>(info.name, info.displayName));
    return voices;
}
