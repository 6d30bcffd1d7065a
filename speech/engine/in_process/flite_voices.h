#pragma once

#include "speech/engine/speech_api.h"

#include <memory>
#include <string>
#include <vector>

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

// The flite voices whose libraries are installed, in flite's order; none without flite.
std::vector<std::shared_ptr<FliteVoiceToken>> InstalledFliteVoices();
