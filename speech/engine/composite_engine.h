#pragma once

#include "speech/engine/speech_api.h"
#include "speech/engine/stream_ledger.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Several engines behind the one interface: one voice list (the engines in the order given,
// each in its own order, voices an engine reports later appended at its place), and every call
// and event going to the engine of the current voice. Each voice Id names its engine
// ("espeak-ng:…", "flite:slt", "speechd:<module>:<voice>"), so the stored default voice finds its
// engine again; when that voice is gone, the first engine's own choice stands.
//
// Stream numbers are the composite's own, kept in its ledger. A text spoken while another engine
// still speaks waits until that engine's texts have ended, so two engines never talk at once. The
// engine of a newly chosen voice gets the rate and the volume in force.
class CompositeEngine : public ISpeechVoice {
public:
    // engines: in listing order; the first one's voice is the fallback. None may be null.
    explicit CompositeEngine(std::vector<SpeechVoice> engines);
    ~CompositeEngine() override;

    // An engine reported voices after the start (the speech service): they are listed from now
    // on, and when the stored default voice is among them and no voice has been chosen since
    // the start, it becomes the current voice. handler runs afterwards.
    void voicesArrived();
    // engine has not answered yet, and voice (the stored one, which it will offer) is awaited:
    // it is the current voice and listed at the engine's place, and texts wait for it, until
    // the engine's voices arrive or bound has passed; then the voice it had fallen back to
    // reads them.
    void awaitVoice(size_t engine, SpeechToken voice, std::chrono::milliseconds bound);
    void setVoicesHandler(std::function<void()> handler) { m_voicesHandler = std::move(handler); }
    // Runs at the start of every Speak, so that an engine that was not there (the speech service
    // started after Kavix, or restarted) is looked for again; must not wait for anything.
    void setLookForEngines(std::function<void()> look) { m_lookForEngines = std::move(look); }

    SpeechTokens GetVoices(const QString &requiredAttributes,
                           const QString &optionalAttributes) override;
    SpeechToken Voice() override;
    void SetVoice(const SpeechToken &token) override;
    int Rate() override;
    void SetRate(int rate) override;
    int Volume() override;
    void SetVolume(int volume) override;
    using ISpeechVoice::Speak;
    // The engine of the current voice speaks the whole text, pieces included: engines are not
    // joined inside one text, so it finds its own voice for a piece in another engine's voice.
    int Speak(const SpeakRequest &request) override;
    void Pause() override;
    void Resume() override;
    int Skip(const QString &type, int numItems) override;
    std::shared_ptr<ISpeechVoiceStatus> Status() override;
    void Advise(ISpeechVoiceEvents *sink) override;

private:
    class Forwarder;
    // Where a stream of the composite is spoken; the ledger keeps the rest.
    struct Stream {
        int id = 0;
        size_t engine = 0;
        int inner = 0;         // the engine's stream number; 0 while waiting for another engine
        SpeakRequest request;  // while waiting
        bool replaced = false; // waiting, and dropped by a text spoken with SVSFlagsReplaceQueued
    };

    int engineOf(const QString &id) const; // -1 when no engine lists it
    void chooseStoredVoice();
    void startWaiting();
    void onEvent(size_t engine, int kind, int inner, const QVariant &position, int a, int b);
    void endWaiting(int id);
    void forget(int id);
    Stream *byInner(size_t engine, int inner);
    Stream *byId(int id);
    void reportLater(const QString &message); // once the caller has had the chance to advise
    void stopAwaiting();
    void startWaitingLater(); // from the event loop

    std::vector<SpeechVoice> m_engines;
    std::vector<std::unique_ptr<Forwarder>> m_forwarders;
    size_t m_current = 0;
    bool m_chosen = false; // SetVoice ran since the start
    struct Awaited {
        size_t engine = 0;
        SpeechToken voice;
    };
    std::optional<Awaited> m_awaited;
    int m_rate = 0;
    int m_volume = 100;
    StreamLedger m_ledger;
    std::deque<Stream> m_streams; // as long as the ledger has them open
    std::function<void()> m_voicesHandler;
    std::function<void()> m_lookForEngines;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The process's engines: espeak-ng and flite in-process with the default audio output, the
// desktop's speech service where it runs (its voices arrive later). Shared while any caller
// holds it; throws when not even espeak-ng can be loaded.
SpeechVoice ConnectVoiceEngines();
