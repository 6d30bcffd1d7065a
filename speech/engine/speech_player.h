#pragma once

#include "speech/engine/speech_item.h"

#include <deque>
#include <functional>
#include <set>

class AudioOutput;
class SynthesisQueue;

// The GUI-thread half of speaking: feeds the audio output from the queue and hands each event
// on once the output has played everything before it. Events are handed on from play() only,
// never from pause(), resume() or skip(), and a handler may call any of them.
class SpeechPlayer {
public:
    using EventHandler = std::function<void(const SpeechItem &event)>;
    SpeechPlayer(SynthesisQueue &queue, AudioOutput &output, int sampleRate, EventHandler onEvent);

    void receive(); // takes what the synthesis thread has produced, then plays
    // Takes what the synthesis thread has produced and writes its audio, handing on no events.
    void prime();
    void play();    // feeds the output; hands on the events that have been heard

    void pause();
    void resume();
    bool paused() const { return m_paused; }
    // Silences what is left of stream at once; its EndStream still comes. Returns the number
    // of sentences dropped, counting one for a sentence cut short.
    int skip(int stream);

    void setVolume(int percent) { m_volume = percent; }
    // Stands the output by once nothing is left to play; true when it did.
    bool restWhenIdle();

private:
    void takeQueued();
    void feed();
    qint64 writeAudio(const SpeechItem &audio, qint64 offset);
    void patchSentence(const SpeechItem &end);
    void pop();

    struct Entry {
        SpeechItem item;
        qint64 anchor = 0; // output position where it begins, once the feed has passed it
    };

    SynthesisQueue &m_queue;
    AudioOutput &m_output;
    int m_sampleRate;
    EventHandler m_onEvent;
    std::deque<Entry> m_entries;
    size_t m_feedIndex = 0;      // entries before it have been written to the output
    qint64 m_feedOffset = 0;     // samples of the entry at m_feedIndex already written
    qint64 m_outputPosition = 0; // samples written since the output was opened or discarded
    std::set<int> m_skipped;
    std::vector<int16_t> m_scaled;
    int m_volume = 100;
    bool m_paused = false;
};
