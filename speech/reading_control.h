#pragma once

#include "speech/engine/speech_api.h"

#include <QString>
#include <QtGlobal>

#include "speech/sentence_steps.h"

#include <deque>
#include <functional>
#include <optional>
#include <set>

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
        // The Speak command handed this text to the engine as this stream.
        std::function<void(int stream, const QString &text)> textSpoken;
        // Where a stopped reading rests: the text read and the word it stopped at. Optional.
        std::function<void(const QString &text, int position)> stoppedAt;
        // The text was read to its end. Optional.
        std::function<void(const QString &text)> readToEnd;
    };
    // The word being heard, in the positions of the text it belongs to.
    struct Place {
        QString text;
        int position = 0;
    };
    // What Pause/Resume does at its next click, shown as its caption. Stop leaves it as it is.
    enum class PauseButton { Pause, Resume };

    ReadingControl(Controls controls, TSpVoice *voice, Window window);

    // The Speak command; extraFlags go to the engine with the text (SVSFlagsReplaceQueued for a
    // copy read aloud as it arrives, so that a burst of copies queues only the latest).
    void speak(int extraFlags = 0);
    // The pieces of each text spoken, each with its voice, also when reading goes on from a
    // word, a sentence or a paragraph; none (or no function) speak the text in the current voice.
    using VoicePiecesFor = std::function<std::shared_ptr<VoicePieceSource>(const QString &)>;
    void setVoicePieces(VoicePiecesFor pieces) { m_voicePieces = std::move(pieces); }
    void pauseResume();
    void stop();
    // Reads the text box from the word at offset on. A reading under way gives way to it at
    // once, without the window leaving the reading layout.
    void readFrom(int offset);
    // Goes on from the next or previous sentence or paragraph of the text being read; nothing
    // while nothing is read or when there is nowhere to go.
    void step(ReadingStep step);
    void startStream();
    void endStream(int stream = 0);
    void wordHeard(int stream, int position);
    // The word heard last (or where a step goes on, until its first word is heard).
    const std::optional<Place> &place() const { return m_place; }
    bool reading() const { return !m_readings.empty(); }

    quint8 SpeechPaused = 0; // 1 while reading is paused by Pause/Resume
    PauseButton pauseButton() const { return m_pauseButton; }
    void setPauseButton(PauseButton state); // also writes the caption

private:
    struct Reading {
        int stream;
        QString text;
    };
    bool engineSpeaking() const;
    void halt();
    void skipAll();
    void leaveLayoutIfShown();
    void restartAt(const QString &text, int from);
    int speakText(const QString &text, int from, int flags);
    void resumeIfPaused();

    Controls m_controls;
    TSpVoice *m_voice;
    Window m_window;
    VoicePiecesFor m_voicePieces;
    PauseButton m_pauseButton = PauseButton::Pause;
    std::deque<Reading> m_readings; // the texts handed to the engine and not ended, in order
    std::set<int> m_handedOver;     // ended to go on elsewhere: their end is not the reading's
    std::optional<Place> m_place;
    bool m_stoppedByUser = false;
    int m_handOverBefore = 0; // every stream before this one gave way to a step
};
