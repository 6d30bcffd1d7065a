#include "speech/engine/composite_engine.h"

#include "platform/exception.h"
#include "platform/registry_store.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/speechd_engine.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds LateVoiceBound{3000};

enum EventKind { StartKind, EndKind, WordKind, SentenceKind };

// Every engine's voices, in engine order; voices an engine adds later show at its place.
// awaited: a voice listed at the place of an engine that has listed none yet.
class AllVoices : public ISpeechObjectTokens {
public:
    AllVoices(std::vector<SpeechVoice> engines, size_t awaitedEngine, SpeechToken awaited)
        : m_engines(std::move(engines)), m_awaitedEngine(awaitedEngine),
          m_awaited(std::move(awaited)) {}
    int Count() const override {
        int count = 0;
        for (size_t i = 0; i < m_engines.size(); ++i)
            count += voicesOf(i)->Count();
        return count;
    }
    SpeechToken Item(int index) const override {
        int rest = index;
        for (size_t i = 0; i < m_engines.size(); ++i) {
            const SpeechTokens voices = voicesOf(i);
            if (rest >= 0 && rest < voices->Count())
                return voices->Item(rest);
            rest -= voices->Count();
        }
        throw Exception(QStringLiteral("There is no voice number %1").arg(index));
    }

private:
    class One : public ISpeechObjectTokens {
    public:
        explicit One(SpeechToken voice) : m_voice(std::move(voice)) {}
        int Count() const override { return 1; }
        SpeechToken Item(int) const override { return m_voice; }

    private:
        SpeechToken m_voice;
    };
    SpeechTokens voicesOf(size_t engine) const {
        SpeechTokens voices = m_engines[engine]->GetVoices({}, {});
        if (m_awaited && engine == m_awaitedEngine && voices->Count() == 0)
            return std::make_shared<One>(m_awaited);
        return voices;
    }

    std::vector<SpeechVoice> m_engines;
    size_t m_awaitedEngine;
    SpeechToken m_awaited;
};

std::optional<QString> storedVoice() {
    return RegistryStore::readString(QString::fromUtf16(RegistryStore::SpeechVoicesKey),
                                     QString::fromUtf16(RegistryStore::DefaultTokenIdValue));
}

} // namespace

class CompositeEngine::Forwarder : public ISpeechVoiceEvents {
public:
    Forwarder(CompositeEngine &owner, size_t engine) : m_owner(owner), m_engine(engine) {}
    void StartStream(int stream, const QVariant &at) override {
        m_owner.onEvent(m_engine, StartKind, stream, at, 0, 0);
    }
    void EndStream(int stream, const QVariant &at) override {
        m_owner.onEvent(m_engine, EndKind, stream, at, 0, 0);
    }
    void Word(int stream, const QVariant &at, int position, int length) override {
        m_owner.onEvent(m_engine, WordKind, stream, at, position, length);
    }
    void Sentence(int stream, const QVariant &at, int position, int length) override {
        m_owner.onEvent(m_engine, SentenceKind, stream, at, position, length);
    }
    void Error(const QString &message) override { m_owner.m_ledger.error(message); }

private:
    CompositeEngine &m_owner;
    size_t m_engine;
};

CompositeEngine::CompositeEngine(std::vector<SpeechVoice> engines) : m_engines(std::move(engines)) {
    if (m_engines.empty())
        throw Exception(QStringLiteral("No speech engine is installed"));
    for (size_t i = 0; i < m_engines.size(); ++i) {
        m_forwarders.push_back(std::make_unique<Forwarder>(*this, i));
        m_engines[i]->Advise(m_forwarders.back().get());
    }
    chooseStoredVoice();
}

CompositeEngine::~CompositeEngine() {
    *m_alive = false;
    for (const SpeechVoice &engine : m_engines)
        engine->Advise(nullptr);
}

int CompositeEngine::engineOf(const QString &id) const {
    for (size_t i = 0; i < m_engines.size(); ++i) {
        const SpeechTokens voices = m_engines[i]->GetVoices({}, {});
        for (int j = 0; j < voices->Count(); ++j)
            if (voices->Item(j)->Id() == id)
                return int(i);
    }
    return -1;
}

void CompositeEngine::chooseStoredVoice() {
    const std::optional<QString> stored = storedVoice();
    const int engine = stored ? engineOf(*stored) : -1;
    if (engine < 0)
        return; // gone, or its engine not (yet) there: the first engine's voice stands
    SpeechVoice &chosen = m_engines[size_t(engine)];
    const SpeechToken current = chosen->Voice();
    if (!current || current->Id() != *stored) {
        const SpeechTokens voices = chosen->GetVoices({}, {});
        try {
            for (int j = 0; j < voices->Count(); ++j)
                if (voices->Item(j)->Id() == *stored)
                    chosen->SetVoice(voices->Item(j));
        } catch (...) {
            reportLater(StreamLedger::messageOf(std::current_exception()));
            return;
        }
    }
    if (size_t(engine) != m_current) {
        m_current = size_t(engine);
        try {
            chosen->SetRate(m_rate);
            chosen->SetVolume(m_volume);
        } catch (...) {
            reportLater(StreamLedger::messageOf(std::current_exception()));
        }
    }
}

void CompositeEngine::reportLater(const QString &message) {
    if (!QCoreApplication::instance()) {
        m_ledger.error(message);
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive = m_alive, message] {
            if (*alive)
                m_ledger.error(message);
        },
        Qt::QueuedConnection);
}

void CompositeEngine::voicesArrived() {
    if (!m_chosen)
        chooseStoredVoice();
    stopAwaiting();
    if (m_voicesHandler)
        m_voicesHandler();
}

void CompositeEngine::awaitVoice(size_t engine, SpeechToken voice,
                                 std::chrono::milliseconds bound) {
    if (!voice || engine >= m_engines.size() || !QCoreApplication::instance())
        return;
    m_awaited = Awaited{engine, std::move(voice)};
    QTimer::singleShot(bound, QCoreApplication::instance(), [this, alive = m_alive] {
        if (*alive)
            stopAwaiting();
    });
}

// The texts that waited go to the engine of the voice now in force.
void CompositeEngine::stopAwaiting() {
    if (!m_awaited)
        return;
    const size_t engine = m_awaited->engine;
    m_awaited.reset();
    for (Stream &waiting : m_streams)
        if (waiting.inner == 0 && waiting.engine == engine)
            waiting.engine = m_current;
    startWaitingLater();
}

void CompositeEngine::startWaitingLater() {
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive = m_alive] {
                if (*alive)
                    startWaiting();
            },
            Qt::QueuedConnection);
}

SpeechTokens CompositeEngine::GetVoices(const QString &, const QString &) {
    return m_awaited ? std::make_shared<AllVoices>(m_engines, m_awaited->engine, m_awaited->voice)
                     : std::make_shared<AllVoices>(m_engines, 0, nullptr);
}

SpeechToken CompositeEngine::Voice() {
    return m_awaited ? m_awaited->voice : m_engines[m_current]->Voice();
}

void CompositeEngine::SetVoice(const SpeechToken &token) {
    if (!token)
        throw Exception(QStringLiteral("No voice was given"));
    if (m_awaited && token->Id() == m_awaited->voice->Id())
        return; // still on its way
    const int engine = engineOf(token->Id());
    if (engine < 0)
        throw Exception(QStringLiteral("The voice \"%1\" is not installed. Choose another voice")
                            .arg(token->GetAttribute(QStringLiteral("Name"))));
    SpeechVoice &chosen = m_engines[size_t(engine)];
    chosen->SetVoice(token); // throws, leaving everything as it was, when refused
    if (size_t(engine) != m_current) {
        chosen->SetRate(m_rate);
        chosen->SetVolume(m_volume);
        m_current = size_t(engine);
    }
    m_chosen = true;
    stopAwaiting();
}

int CompositeEngine::Rate() {
    return m_rate;
}

void CompositeEngine::SetRate(int rate) {
    m_engines[m_current]->SetRate(rate);
    m_rate = rate;
}

int CompositeEngine::Volume() {
    return m_volume;
}

void CompositeEngine::SetVolume(int volume) {
    m_engines[m_current]->SetVolume(volume);
    m_volume = volume;
}

// The engines count positions in the whole text, so the composite's streams need no offset.
int CompositeEngine::Speak(const SpeakRequest &request) {
    StreamLedger::checkSpeakFlags(request.flags);
    StreamLedger::checkFrom(request.text, request.from);
    if (m_lookForEngines)
        m_lookForEngines();
    Stream stream;
    stream.engine = m_awaited ? m_awaited->engine : m_current;
    const bool wait =
        m_awaited || std::any_of(m_streams.begin(), m_streams.end(), [&](const Stream &s) {
            return s.engine != m_current || s.inner == 0;
        });
    if (wait && (request.flags & SVSFlagsReplaceQueued)) {
        // Those still waiting for their engine end unspoken when their turn comes.
        for (Stream &waiting : m_streams)
            if (waiting.inner == 0)
                waiting.replaced = true;
    }
    if (wait)
        stream.request = request;
    else
        stream.inner = m_engines[m_current]->Speak(request);
    stream.id = m_ledger.open();
    m_streams.push_back(std::move(stream));
    return m_streams.back().id;
}

void CompositeEngine::startWaiting() {
    const std::shared_ptr<bool> alive = m_alive;
    while (*alive && !m_streams.empty()) {
        auto waiting = std::find_if(m_streams.begin(), m_streams.end(),
                                    [](const Stream &s) { return s.inner == 0; });
        if (waiting == m_streams.end())
            return;
        const size_t engine = waiting->engine;
        const bool busy = std::any_of(m_streams.begin(), m_streams.end(), [&](const Stream &s) {
            return s.inner != 0 && s.engine != engine;
        });
        if (busy)
            return;
        const int id = waiting->id;
        if (m_ledger.stopped(id) || waiting->replaced) {
            endWaiting(id);
            continue;
        }
        SpeakRequest request = std::exchange(waiting->request, {});
        request.flags = SVSFlagsAsync;
        int inner = 0;
        if (!m_ledger.reporting([&] { inner = m_engines[engine]->Speak(request); })) {
            endWaiting(id);
            continue;
        }
        if (Stream *started = byId(id))
            started->inner = inner;
    }
}

void CompositeEngine::endWaiting(int id) {
    // A text that never reached its engine still starts and ends, as every spoken text does.
    const std::shared_ptr<bool> alive = m_alive;
    m_ledger.endStream(id);
    if (*alive)
        forget(id);
}

void CompositeEngine::forget(int id) {
    m_streams.erase(std::remove_if(m_streams.begin(), m_streams.end(),
                                   [&](const Stream &s) { return s.id == id; }),
                    m_streams.end());
}

CompositeEngine::Stream *CompositeEngine::byInner(size_t engine, int inner) {
    for (Stream &s : m_streams)
        if (s.engine == engine && s.inner == inner)
            return &s;
    return nullptr;
}

CompositeEngine::Stream *CompositeEngine::byId(int id) {
    for (Stream &s : m_streams)
        if (s.id == id)
            return &s;
    return nullptr;
}

void CompositeEngine::onEvent(size_t engine, int kind, int inner, const QVariant &position, int a,
                              int b) {
    const Stream *stream = byInner(engine, inner);
    if (!stream)
        return;
    const int id = stream->id;
    switch (kind) {
    case StartKind:
        m_ledger.startStream(id, position);
        break;
    case WordKind:
        m_ledger.word(id, position, a, b);
        break;
    case SentenceKind:
        m_ledger.sentence(id, position, a, b);
        break;
    case EndKind: {
        const std::shared_ptr<bool> alive = m_alive;
        m_ledger.endStream(id, position);
        if (!*alive)
            return;
        forget(id);
        // Not from inside the engine's own event: the next engine starts from the loop.
        startWaitingLater();
        break;
    }
    default:
        break;
    }
}

void CompositeEngine::Pause() {
    for (const SpeechVoice &engine : m_engines)
        engine->Pause();
}

void CompositeEngine::Resume() {
    for (const SpeechVoice &engine : m_engines)
        engine->Resume();
}

int CompositeEngine::Skip(const QString &type, int numItems) {
    const int id = m_ledger.skipTarget(type, numItems);
    const Stream *target = id ? byId(id) : nullptr;
    if (!target)
        return 0;
    if (target->inner == 0)
        return 1; // ends when its turn comes, unspoken
    return m_engines[target->engine]->Skip(type, numItems);
}

std::shared_ptr<ISpeechVoiceStatus> CompositeEngine::Status() {
    return m_ledger.status();
}

void CompositeEngine::Advise(ISpeechVoiceEvents *sink) {
    m_ledger.setSink(sink);
}

SpeechVoice ConnectVoiceEngines() {
    static std::weak_ptr<CompositeEngine> shared;
    if (std::shared_ptr<CompositeEngine> engines = shared.lock())
        return engines;
    std::vector<SpeechVoice> engines{ConnectInProcessEngine()};
    std::shared_ptr<SpeechdEngine> service;
    size_t serviceIndex = 0;
    try {
        service = SpeechdEngine::create();
        engines.push_back(service);
        serviceIndex = engines.size() - 1;
    } catch (const Exception &) {
    }
    auto composite = std::make_shared<CompositeEngine>(std::move(engines));
    if (service) {
        // The service answers a moment after the start: a stored voice of its own is waited
        // for by the first text rather than read by another engine.
        const std::optional<QString> stored = storedVoice();
        const SpeechToken current = composite->Voice();
        if (stored && !service->voicesKnown() && (!current || current->Id() != *stored))
            composite->awaitVoice(serviceIndex, SpeechdEngine::voiceFor(*stored), LateVoiceBound);
        service->setVoicesHandler([weak = std::weak_ptr<CompositeEngine>(composite)] {
            if (std::shared_ptr<CompositeEngine> engines = weak.lock())
                engines->voicesArrived();
        });
        // A service started after Kavix, or restarted, is found at the next text.
        composite->setLookForEngines([weak = std::weak_ptr<SpeechdEngine>(service)] {
            if (std::shared_ptr<SpeechdEngine> engine = weak.lock())
                engine->findService();
        });
    }
    shared = composite;
    return composite;
}
