#pragma once

#include "speech/engine/in_process/speech_player.h"
#include "speech/engine/in_process/synthesis_queue.h"
#include "speech/engine/speech_api.h"

#include <memory>

class AudioOutput;

// The process's in-process engine with the default audio output, created on first call and
// shared by every caller while any holds it. Throws when espeak-ng cannot be loaded; the next
// call tries again.
SpeechVoice ConnectInProcessEngine();

class InProcessEngineState;

// The speech engine that synthesises in this process: espeak-ng's voices, then flite's where
// installed. Synthesis runs on one thread of its own, a bounded stretch ahead of playback, each
// text with the voice chosen when it was spoken; events reach the sink on the thread that created
// the engine, each when the output has played the audio before it. The output takes each text at
// its voice's sample rate. One engine exists at a time (espeak-ng is global state).
//
// Rate: -10..10 maps onto espeak-ng's speed as 175 * 2^(rate/10) words per minute, so 0 is
// espeak-ng's normal 175 wpm, every step is the same ratio (about 7 %) and the range is
// 88..350 wpm; flite's voices change their own speed by the same ratio. Volume: 0..100 scales
// the samples linearly, 100 leaving them as synthesised.
// Stream numbers, Skip's target, Status and the events' order are the ledger's (StreamLedger);
// a text counts as being spoken while paused too.
class InProcessEngine : public ISpeechVoice {
public:
    // Throws Exception when espeak-ng or its data is missing, or another engine is alive. The
    // user's default voice is chosen when it is installed, else espeak-ng's own.
    // watch: how long a silent output is given (its schedule is the engine's own).
    static std::shared_ptr<InProcessEngine> create(std::unique_ptr<AudioOutput> output,
                                                   PlaybackWatch watch = {});
    ~InProcessEngine() override;

    SpeechTokens GetVoices(const QString &requiredAttributes,
                           const QString &optionalAttributes) override;
    SpeechToken Voice() override;
    void SetVoice(const SpeechToken &token) override;
    int Rate() override;
    void SetRate(int rate) override;
    int Volume() override;
    void SetVolume(int volume) override;
    using ISpeechVoice::Speak;
    // A text in pieces is heard at espeak-ng's sample rate, its flite pieces resampled to it. A
    // piece in another engine's voice is spoken by this engine's first voice of that language,
    // else the current one. The pieces are asked for on the synthesis thread.
    int Speak(const SpeakRequest &request) override;
    void Pause() override;
    void Resume() override;
    int Skip(const QString &type, int numItems) override;
    std::shared_ptr<ISpeechVoiceStatus> Status() override;
    void Advise(ISpeechVoiceEvents *sink) override;

    int sampleRate() const; // espeak-ng's
    // The words a minute that make espeak-ng speak 2^(rate/10) times as fast as at rate 0.
    static int wordsPerMinute(int rate);

private:
    explicit InProcessEngine(std::unique_ptr<AudioOutput> output);
    std::unique_ptr<InProcessEngineState> m_state;
};
