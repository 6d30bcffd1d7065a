#pragma once

#include "speech/engine/speech_api.h"
#include "speech/engine/text_positions.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// A plain text as the speech service gets it: SSML of Kavix's own making, every character of
// the text escaped (markup in the text is read out, never obeyed), and a <mark name="N"/>
// before word N, so that the service's index marks give the word. The pauses are the output
// module's own: blank lines stay, and no element is added that brings one of its own.
struct SpeechdText {
    struct Sentence {
        TextSpan span;
        int firstWord = 0;
    };
    std::vector<TextSpan> words;
    std::vector<Sentence> sentences;
    std::vector<int> sentenceOfWord;
    QString ssml;

    // fromWord > 0: the SSML holds the text from that word on (marks keep their numbers), for
    // going on where a pause stopped; words and sentences always cover the whole text.
    static SpeechdText fromPlainText(QStringView text, int fromWord = 0);
};

class SpeechdEngineState;

// The desktop's speech service (speech-dispatcher, through libspeechd) as an engine. It plays
// its own audio: events come from its notifications (begin, end, cancel, index marks), handed
// to the sink on the thread that created the engine. Every call to the service runs on a thread
// of the engine's own, so nothing here waits for the service: the connection is opened there
// (never starting a service that is not running) and the voices reported when they arrive.
// A service that was not running, or went away, is looked for again by the next text (or by
// findService()); when none answers, that text ends with one Error for all texts queued with it.
//
// Voices: those of every output module with the variant "none", Id "speechd:<module>:<voice>".
// Rate -10..10 is the speed of every engine of ours (175 * 2^(rate / 10) words a minute), and
// volume 0..100 their loudness (the samples times volume / 100), each mapped onto the output
// module's scale where it is known.
// Stream numbers, Skip's target, Status and the events' order are the ledger's (StreamLedger);
// a text's EndStream always comes, also when the service cancels it or goes away.
class SpeechdEngine : public ISpeechVoice {
public:
    // Opens the connection in the background. Only one engine exists at a time (libspeechd's
    // notifications carry no context).
    static std::shared_ptr<SpeechdEngine> create();
    ~SpeechdEngine() override;

    // Called on the engine's thread of creation once the voices are known (an empty list when
    // no service answered), and again when a new connection finds other voices.
    void setVoicesHandler(std::function<void()> handler);
    bool voicesKnown() const; // the first connection attempt is over
    bool connected() const;   // a connection is open, as far as the engine has seen
    // Without a connection: one attempt in the background, for a service started since; its
    // voices arrive through the voices handler. Reports nothing when none answers.
    void findService();
    // How long the service may go without a word of the text it was given (begin, mark, end)
    // before the texts with it end with an error: 10 s unless set, and longer for a long word.
    void setSilenceBound(std::chrono::milliseconds bound);

    SpeechTokens GetVoices(const QString &requiredAttributes,
                           const QString &optionalAttributes) override;
    SpeechToken Voice() override;
    void SetVoice(const SpeechToken &token) override;
    int Rate() override;
    void SetRate(int rate) override;
    int Volume() override;
    void SetVolume(int volume) override;
    using ISpeechVoice::Speak;
    // Pieces are not taken: the service speaks all of the text in its voice.
    int Speak(const SpeakRequest &request) override;
    void Pause() override;
    void Resume() override;
    int Skip(const QString &type, int numItems) override;
    std::shared_ptr<ISpeechVoiceStatus> Status() override;
    void Advise(ISpeechVoiceEvents *sink) override;

    static constexpr const char *IdPrefix = "speechd:";
    // The voice of that Id as the service will list it, for showing before it has answered;
    // null for an Id that is not the service's.
    static SpeechToken voiceFor(const QString &id);
    // The service's own rate and volume (-100..100) for ours, with that output module.
    static int serviceRate(const QString &module, int rate);
    static int serviceVolume(const QString &module, int volume);

private:
    SpeechdEngine();
    std::shared_ptr<SpeechdEngineState> m_state;
};
