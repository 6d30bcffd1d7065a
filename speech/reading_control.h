#pragma once

#include "speech/engine/speech_api.h"

#include <QString>
#include <QtGlobal>

#include <functional>

class TCheckBox;
class TSpVoice;
class TSpeedButton;

// Speak, Pause/Resume, Stop, and the start and end of every spoken text.
class ReadingControl {
public:
    struct Controls {
        TSpeedButton *speak;
        TSpeedButton *pauseResume;
        TSpeedButton *stop;
        TSpeedButton *options;
        TCheckBox *showText;
    };
    // What the reading control asks of the window.
    struct Window {
        std::function<bool()> textEmpty; // the text box holds nothing
        std::function<QString()> text;   // the text box's text
        std::function<void()> enterReadingLayout;
        std::function<void()> leaveReadingLayout;
    };

    ReadingControl(Controls controls, TSpVoice *voice, Window window);

    // The Speak command; extraFlags go to the engine with the text (SVSFlagsReplaceQueued for a
    // copy read aloud as it arrives, so that a burst of copies queues only the latest).
    void speak(int extraFlags = 0);
    // Splits each text into pieces, each with its voice, as the text is spoken; no pieces (or
    // no function) speak the text in the current voice.
    void setVoicePieces(std::function<VoicePieces(const QString &)> pieces) {
        m_voicePieces = std::move(pieces);
    }
    void pauseResume();
    void stop();
    void startStream();
    void endStream();

    quint8 SpeechPaused = 0; // 1 while reading is paused by Pause/Resume

private:
    bool engineSpeaking() const;
    void skipAll();
    void leaveLayoutIfShown();

    Controls m_controls;
    TSpVoice *m_voice;
    Window m_window;
    std::function<VoicePieces(const QString &)> m_voicePieces;
};
