#pragma once

#include "speech/engine/in_process/speech_item.h"

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <set>

class AudioOutput;
class SynthesisQueue;

// How the player makes sure that every text ends, whatever the output does. While audio is owed
// (written but not heard, or waiting for room) the player looks at the output again after `look`
// without progress, in case the output forgot to say it had room; after `bound` without progress
// it gives the output up, reports it, and lets the texts end without sound.
struct PlaybackWatch {
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds look{250};
    std::chrono::milliseconds bound{2000};
    std::function<Clock::time_point()> now; // the steady clock when empty
    // Asks for play() after the delay, replacing an earlier request; nullopt cancels it.
    std::function<void(std::optional<std::chrono::milliseconds> delay)> schedule;
};

// The GUI-thread half of speaking: feeds the audio output from the queue and hands each event
// on once the output has played everything before it. A text at another sample rate than the
// output's (its StartStream says) waits until everything before it has been heard, then opens
// the output afresh at its rate. Events and errors are handed on from
// play() only, never from prime(), pause(), resume() or skip(), and a handler may call any of
// them, also from an event loop of its own.
class SpeechPlayer {
public:
    using EventHandler = std::function<void(const SpeechItem &event)>;
    using ErrorHandler = std::function<void(const QString &message)>;
    SpeechPlayer(SynthesisQueue &queue, AudioOutput &output, EventHandler onEvent,
                 ErrorHandler onError = {}, PlaybackWatch watch = {});

    void receive(); // takes what the synthesis thread has produced, then plays
    // Takes what the synthesis thread has produced and writes its audio, handing on no events.
    void prime();
    void play(); // feeds the output; hands on the events that have been heard

    void pause();
    void resume();
    bool paused() const { return m_paused; }
    // Silences what is left of stream at once; its EndStream still comes. Returns the number
    // of sentences dropped, counting one for a sentence cut short.
    int skip(int stream);

    void setVolume(int percent) { m_volume = percent; }
    // Stands the output by once nothing is left to play; true when it did.
    bool restWhenIdle();

    bool watching() const { return m_watching; }

    static const QString StalledMessage;

private:
    void takeQueued();
    void feed();
    bool switchRate(int rate); // false while audio at the output's rate is still to be heard
    void deliverHeard();
    qint64 writeAudio(const SpeechItem &audio, qint64 offset);
    void patchSentence(const SpeechItem &end);
    void pop();
    void deliverErrors();
    bool owesAudio();
    bool stalled();
    void loseOutput(const QString &message);
    void schedule(std::optional<std::chrono::milliseconds> delay);
    PlaybackWatch::Clock::time_point now() const;

    struct Entry {
        SpeechItem item;
        qint64 anchor = 0; // output position where it begins, once the feed has passed it
    };

    SynthesisQueue &m_queue;
    AudioOutput &m_output;
    EventHandler m_onEvent;
    ErrorHandler m_onError;
    PlaybackWatch m_watch;
    std::deque<Entry> m_entries;
    std::deque<QString> m_errors;
    size_t m_feedIndex = 0;      // entries before it have been written to the output
    qint64 m_feedOffset = 0;     // samples of the entry at m_feedIndex already written
    qint64 m_outputPosition = 0; // samples written since the output was opened or discarded
    std::set<int> m_skipped;
    std::vector<int16_t> m_scaled;
    int m_volume = 100;
    bool m_paused = false;
    bool m_outputLost = false; // closed by the player; its count restarts when opened again
    // The watch: where the output's played count stood when it last moved, and when.
    bool m_watching = false;
    qint64 m_watchPlayed = -1;
    PlaybackWatch::Clock::time_point m_progressAt{};
};
