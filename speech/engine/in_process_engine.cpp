#include "speech/engine/in_process_engine.h"

#include "platform/exception.h"
#include "platform/registry_store.h"
#include "speech/engine/in_process/espeak_library.h"
#include "speech/engine/in_process/flite_synthesizer.h"
#include "speech/engine/in_process/flite_voices.h"
#include "speech/engine/in_process/speech_player.h"
#include "speech/engine/in_process/synthesis_queue.h"
#include "speech/engine/in_process/synthesis_thread.h"
#include "speech/engine/in_process/voice_tokens.h"
#include "speech/engine/pulse_audio_output.h"
#include "speech/engine/stream_ledger.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double AheadSeconds = 3;     // synthesis may lead playback by this much
constexpr double SentenceSeconds = 60; // ... or by this much while a sentence's end is unknown
// Speak waits this long for the first audio of a text when nothing is playing, so that it is
// written to the output at once rather than after whatever the event loop does next (painting
// a long text, say). espeak-ng has it within a millisecond or two; flite's short first
// utterance within a few tens of milliseconds.
constexpr std::chrono::milliseconds EspeakFirstAudioWait{5};
constexpr std::chrono::milliseconds FliteFirstAudioWait{50};

std::weak_ptr<InProcessEngine> &sharedEngine() {
    static std::weak_ptr<InProcessEngine> engine;
    return engine;
}

bool &engineAlive() {
    static bool alive = false;
    return alive;
}

// espeak-ng's voices, then flite's.
class InProcessVoices : public ISpeechObjectTokens {
public:
    InProcessVoices(std::shared_ptr<VoiceTokens> espeak,
                    std::vector<std::shared_ptr<FliteVoiceToken>> flite)
        : espeak(std::move(espeak)), flite(std::move(flite)) {}
    int Count() const override { return espeak->Count() + int(flite.size()); }
    SpeechToken Item(int index) const override {
        if (index >= espeak->Count() && index < Count())
            return flite[size_t(index - espeak->Count())];
        return espeak->Item(index); // throws when out of range
    }
    std::shared_ptr<FliteVoiceToken> findFlite(const QString &id) const {
        for (const auto &token : flite)
            if (token->Id() == id)
                return token;
        return nullptr;
    }

    const std::shared_ptr<VoiceTokens> espeak;
    const std::vector<std::shared_ptr<FliteVoiceToken>> flite;
};

} // namespace

class InProcessEngineState {
public:
    InProcessEngineState(std::unique_ptr<AudioOutput> audio, int rate)
        : output(std::move(audio)), sampleRate(rate),
          queue({qint64(AheadSeconds * rate), qint64(SentenceSeconds * rate)}) {}

    std::unique_ptr<AudioOutput> output;
    const int sampleRate;
    SynthesisQueue queue;
    std::mutex espeakLock;
    std::shared_ptr<InProcessVoices> voices;
    std::shared_ptr<VoiceToken> voice;           // espeak-ng's, also while flite speaks
    std::shared_ptr<FliteVoiceToken> fliteVoice; // the current voice when not null
    int rate = 0;
    int volume = 100;
    QPointer<QObject> context; // on the creating thread; queued calls land there
    std::unique_ptr<SpeechPlayer> player;
    std::unique_ptr<SynthesisThread> synthesizer;
    StreamLedger ledger;
    QTimer *watch = nullptr; // the player's look at a silent output; child of context
    std::weak_ptr<InProcessEngine> self;

    void deliver(const SpeechItem &event);
    void postPlay();
    // The voice for each piece of a text spoken now; works on the synthesis thread.
    std::function<SynthesisVoice(const SpeechToken &)> pieceVoices() const;
};

namespace {

// Runs f on the engine if it still exists. A handler may drop the last reference; the engine
// then goes once control is back in the event loop, not under the caller's feet.
template <class F> void withEngine(const std::weak_ptr<InProcessEngine> &weak, F f) {
    std::shared_ptr<InProcessEngine> engine = weak.lock();
    if (!engine)
        return;
    f();
    if (engine.use_count() == 1 && QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [keep = std::move(engine)] {}, Qt::QueuedConnection);
}

} // namespace

void InProcessEngineState::postPlay() {
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context.data(), [weak = self, this] { withEngine(weak, [this] { player->play(); }); },
        Qt::QueuedConnection);
}

void InProcessEngineState::deliver(const SpeechItem &event) {
    using Kind = SpeechItem::Kind;
    const QVariant position = QVariant::fromValue(event.streamSample * qint64(sizeof(int16_t)));
    switch (event.kind) {
    case Kind::StartStream:
        ledger.startStream(event.stream, position);
        break;
    case Kind::EndStream:
        ledger.endStream(event.stream, position);
        if (!ledger.speaking())
            player->restWhenIdle();
        break;
    case Kind::Word:
        ledger.word(event.stream, position, event.position, event.length);
        break;
    case Kind::Sentence:
        ledger.sentence(event.stream, position, event.position, event.length);
        break;
    default:
        break;
    }
}

int InProcessEngine::wordsPerMinute(int rate) {
    // espeak-ng's speed is not proportional to the words a minute it is given (at 350 a text
    // takes 0.43 of its length at 175): these, measured on prose, give 2^(-rate/10) of it.
    static constexpr int Measured[21] = {87,  93,  100, 108, 115, 123, 132, 142, 153, 164, 175,
                                         188, 202, 216, 232, 250, 268, 285, 306, 327, 347};
    return Measured[std::clamp(rate, -10, 10) + 10];
}

std::shared_ptr<InProcessEngine> InProcessEngine::create(std::unique_ptr<AudioOutput> output,
                                                         PlaybackWatch watch) {
    if (engineAlive())
        throw Exception(QStringLiteral("The speech engine is already in use"));
    std::shared_ptr<InProcessEngine> engine(new InProcessEngine(std::move(output)));
    InProcessEngineState &state = *engine->m_state;
    state.self = engine;
    sharedEngine() = engine;

    const std::weak_ptr<InProcessEngine> weak = engine;
    InProcessEngineState *s = &state;
    state.watch = new QTimer(state.context.data());
    state.watch->setSingleShot(true);
    QObject::connect(state.watch, &QTimer::timeout, state.context.data(),
                     [weak, s] { withEngine(weak, [s] { s->player->play(); }); });
    watch.schedule = [s](std::optional<std::chrono::milliseconds> delay) {
        if (delay)
            s->watch->start(*delay);
        else
            s->watch->stop();
    };
    state.player = std::make_unique<SpeechPlayer>(
        state.queue, *state.output, [s](const SpeechItem &event) { s->deliver(event); },
        [s](const QString &message) { s->ledger.error(message); }, std::move(watch));
    state.output->setProgressHandler([weak, s] { withEngine(weak, [s] { s->player->play(); }); });
    state.queue.setWakeUp([weak, s, context = state.context] {
        // Runs on the synthesis thread; the context outlives the thread.
        QMetaObject::invokeMethod(
            context.data(), [weak, s] { withEngine(weak, [s] { s->player->receive(); }); },
            Qt::QueuedConnection);
    });
    state.synthesizer =
        std::make_unique<SynthesisThread>(state.queue, state.espeakLock, state.sampleRate);
    state.synthesizer->espeak().setRate(wordsPerMinute(state.rate));
    state.synthesizer->espeak().selected(state.voice->info().identifier);
    return engine;
}

InProcessEngine::InProcessEngine(std::unique_ptr<AudioOutput> output) {
    const int rate = EspeakLibrary::initialize();
    m_state = std::make_unique<InProcessEngineState>(std::move(output), rate);
    InProcessEngineState &state = *m_state;

    std::vector<std::shared_ptr<VoiceToken>> tokens;
    for (EspeakLibrary::VoiceInfo &info : EspeakLibrary::speakableVoices())
        tokens.push_back(std::make_shared<VoiceToken>(std::move(info)));
    if (tokens.empty())
        throw Exception(QStringLiteral(
            "espeak-ng has no voices installed. Install the espeak-ng-data package"));
    state.voices = std::make_shared<InProcessVoices>(
        std::make_shared<VoiceTokens>(std::move(tokens)), InstalledFliteVoices());

    // Start with the user's default voice, else espeak-ng's own.
    const std::optional<QString> stored =
        RegistryStore::readString(QString::fromUtf16(RegistryStore::SpeechVoicesKey),
                                  QString::fromUtf16(RegistryStore::DefaultTokenIdValue));
    QString voiceError;
    if (stored) {
        state.fliteVoice = state.voices->findFlite(*stored);
        if (std::shared_ptr<VoiceToken> token = state.voices->espeak->findId(*stored)) {
            try {
                EspeakLibrary::selectVoice(token->info().identifier, token->info().name);
                state.voice = token;
            } catch (const Exception &e) {
                voiceError = e.message();
            }
        }
    }
    if (!state.voice) {
        state.voice = state.voices->espeak->findIdentifier(EspeakLibrary::defaultVoiceIdentifier());
        if (!state.voice)
            state.voice = std::static_pointer_cast<VoiceToken>(state.voices->espeak->Item(0));
        EspeakLibrary::selectVoice(state.voice->info().identifier, state.voice->info().name);
    }

    state.context = new QObject;
    engineAlive() = true;
    if (!voiceError.isEmpty()) {
        // Told once the caller has had the chance to advise its sink.
        InProcessEngineState *s = &state;
        QMetaObject::invokeMethod(
            state.context.data(), [s, voiceError] { s->ledger.error(voiceError); },
            Qt::QueuedConnection);
    }
}

InProcessEngine::~InProcessEngine() {
    InProcessEngineState &state = *m_state;
    state.queue.shutdown();
    state.synthesizer.reset(); // joins the thread
    state.queue.setWakeUp(nullptr);
    state.output->setProgressHandler(nullptr);
    state.output->close();
    if (state.watch)
        state.watch->stop();
    state.player.reset();
    state.output.reset();
    if (state.context)
        state.context->deleteLater(); // queued calls to it may still be waiting
    engineAlive() = false;
}

int InProcessEngine::sampleRate() const {
    return m_state->sampleRate;
}

SpeechTokens InProcessEngine::GetVoices(const QString &, const QString &) {
    return m_state->voices;
}

SpeechToken InProcessEngine::Voice() {
    if (m_state->fliteVoice)
        return m_state->fliteVoice;
    return m_state->voice;
}

void InProcessEngine::SetVoice(const SpeechToken &token) {
    InProcessEngineState &state = *m_state;
    if (!token)
        throw Exception(QStringLiteral("No voice was given"));
    if (std::shared_ptr<FliteVoiceToken> flite = state.voices->findFlite(token->Id())) {
        state.fliteVoice = flite; // from the next text on
        return;
    }
    std::shared_ptr<VoiceToken> known = state.voices->espeak->findId(token->Id());
    if (!known)
        throw Exception(QStringLiteral("The voice \"%1\" is not installed. Choose another voice")
                            .arg(token->GetAttribute(QStringLiteral("Name")).isEmpty()
                                     ? token->Id()
                                     : token->GetAttribute(QStringLiteral("Name"))));
    std::unique_lock lock(state.espeakLock, std::try_to_lock);
    if (lock.owns_lock()) {
        EspeakLibrary::selectVoice(known->info().identifier, known->info().name);
        state.synthesizer->espeak().setPendingVoice(std::nullopt);
        state.synthesizer->espeak().selected(known->info().identifier);
    } else {
        // from the next text on
        state.synthesizer->espeak().setPendingVoice(known->info().identifier);
    }
    state.voice = known;
    state.fliteVoice = nullptr;
}

int InProcessEngine::Rate() {
    return m_state->rate;
}

void InProcessEngine::SetRate(int rate) {
    if (rate < -10 || rate > 10)
        throw Exception(QStringLiteral("The speech rate must be between -10 and 10"));
    m_state->rate = rate;
    m_state->synthesizer->espeak().setRate(wordsPerMinute(rate));
}

int InProcessEngine::Volume() {
    return m_state->volume;
}

void InProcessEngine::SetVolume(int volume) {
    if (volume < 0 || volume > 100)
        throw Exception(QStringLiteral("The volume must be between 0 and 100"));
    m_state->volume = volume;
    m_state->player->setVolume(volume);
}

namespace {

QString primaryLanguage(const QString &tag) {
    return tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
}

// The engine's voice for a piece: its own, else this engine's first of its language, else own.
SynthesisVoice pieceVoice(const InProcessVoices &voices, const SynthesisVoice &own,
                          const SpeechToken &token) {
    if (!token)
        return own;
    if (std::shared_ptr<VoiceToken> known = voices.espeak->findId(token->Id()))
        return {known->info().identifier, {}};
    if (std::shared_ptr<FliteVoiceToken> flite = voices.findFlite(token->Id()))
        return {{}, flite->name()};
    const QString language = primaryLanguage(token->GetAttribute(QStringLiteral("Language")));
    if (language.isEmpty())
        return own;
    for (int i = 0; i < voices.espeak->Count(); ++i) {
        const auto candidate = std::static_pointer_cast<VoiceToken>(voices.espeak->Item(i));
        if (primaryLanguage(candidate->info().language) == language)
            return {candidate->info().identifier, {}};
    }
    for (const auto &flite : voices.flite)
        if (primaryLanguage(flite->GetAttribute(QStringLiteral("Language"))) == language)
            return {{}, flite->name()};
    return own;
}

} // namespace

std::function<SynthesisVoice(const SpeechToken &)> InProcessEngineState::pieceVoices() const {
    const SynthesisVoice own = fliteVoice ? SynthesisVoice{{}, fliteVoice->name()}
                                          : SynthesisVoice{voice->info().identifier, {}};
    return [voices = voices, own](const SpeechToken &token) {
        return pieceVoice(*voices, own, token);
    };
}

int InProcessEngine::Speak(const SpeakRequest &request) {
    InProcessEngineState &state = *m_state;
    StreamLedger::checkSpeakFlags(request.flags);
    QString spoken = StreamLedger::spokenPart(request.text, request.from);
    const bool pieces = request.pieces != nullptr;
    // Pieces are heard at espeak-ng's rate, whatever the current voice.
    const std::shared_ptr<FliteVoiceToken> flite = pieces ? nullptr : state.fliteVoice;
    const int sampleRate = flite ? FliteSynthesizer::sampleRate(flite->name()) : state.sampleRate;
    // While texts are spoken the player changes the rate between them, after what plays now.
    if (!state.ledger.speaking() || !state.output->isOpen())
        state.output->open(sampleRate); // no-op while open at that rate
    if (request.flags & SVSFlagsReplaceQueued) {
        // Not stopped by Skip: their EndStream carries no Stop on to the text spoken now.
        for (const int queued : state.ledger.unheard())
            state.player->skip(queued);
    }
    const bool idle = !state.ledger.speaking() && !state.player->paused();
    const int stream = state.ledger.open(request.from);
    SynthesisText text;
    text.stream = stream;
    text.text = std::move(spoken);
    text.fliteRate = state.rate;
    if (flite)
        text.fliteVoice = flite->name();
    if (pieces) {
        text.pieces = request.pieces;
        text.piecesOffset = request.from;
        text.voiceOf = state.pieceVoices();
    }
    state.queue.speak(std::move(text));
    if (idle &&
        state.queue.waitForItems(flite || pieces ? FliteFirstAudioWait : EspeakFirstAudioWait))
        state.player->prime(); // its events follow from the event loop, timed to playback
    return stream;
}

void InProcessEngine::Pause() {
    m_state->player->pause();
}

void InProcessEngine::Resume() {
    m_state->player->resume();
    m_state->postPlay();
}

int InProcessEngine::Skip(const QString &type, int numItems) {
    InProcessEngineState &state = *m_state;
    const int stream = state.ledger.skipTarget(type, numItems);
    if (!stream)
        return 0;
    // Any positive count drops the rest of the text: nothing finer is needed.
    const int skipped = state.player->skip(stream);
    state.postPlay();
    return skipped;
}

std::shared_ptr<ISpeechVoiceStatus> InProcessEngine::Status() {
    return m_state->ledger.status();
}

void InProcessEngine::Advise(ISpeechVoiceEvents *sink) {
    m_state->ledger.setSink(sink);
}

SpeechVoice ConnectInProcessEngine() {
    if (std::shared_ptr<InProcessEngine> engine = sharedEngine().lock())
        return engine;
    return InProcessEngine::create(std::make_unique<PulseAudioOutput>());
}
