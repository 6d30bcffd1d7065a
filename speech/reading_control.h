#pragma once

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

    void speak();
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
};
