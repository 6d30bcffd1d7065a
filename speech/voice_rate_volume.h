#pragma once

#include "speech/engine/speech_api.h"

#include <exception>
#include <functional>
#include <vector>

class QComboBox;
class TLabel;
class TSpVoice;
class TTrackBar;
struct VoiceEntry;

// The voice an item of the voice list stands for; null for no item.
SpeechToken VoiceListToken(const QComboBox *list, int index);

// The voice list, the rate and volume sliders with their labels, and the user's default voice.
class VoiceRateVolume {
public:
    struct Controls {
        QComboBox *voices;
        TTrackBar *rate;
        TLabel *rateLabel;
        TTrackBar *volume;
        TLabel *volumeLabel;
    };

    VoiceRateVolume(Controls controls, TSpVoice *voice);
    ~VoiceRateVolume();

    // Runs onChange at every edit and pick the user makes in the voice list.
    void watchVoiceList(std::function<void()> onChange);

    void FillVoiceList();
    void ShowEngineRateAndVolume();
    void ApplySlidersToEngine();
    void ReleaseVoiceListTokens();
    // Lists the voices the engine reported after the start, and shows the engine's voice.
    void voicesArrived();
    void voiceChanged();
    void rateChanged();
    void volumeChanged();

    SpeechTokens VoiceTokens;
    SpeechToken CurrentVoiceToken;

private:
    std::vector<SpeechToken> readVoices(std::exception_ptr &failure);
    void addEntries(const std::vector<VoiceEntry> &entries, int from = 0);
    int findCurrentVoice() const;
    bool listed(const SpeechToken &token) const;

    Controls m_controls;
    TSpVoice *m_voice;
};
