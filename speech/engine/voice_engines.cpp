#include "speech/engine/voice_engines.h"

#include "platform/error_box.h"
#include "platform/exception.h"
#include "platform/registry_store.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/speechd_engine.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

enum EventKind { StartKind, EndKind, WordKind, SentenceKind };

// Every engine's voices, in engine order; voices an engine adds later show at its place.
class AllVoices : public ISpeechObjectTokens {
public:
    explicit AllVoices(std::vector<SpeechVoice> engines) : m_engines(std::move(engines)) {}
    int Count() const override {
        int count = 0;
        for (const SpeechVoice &engine : m_engines)
            count += engine->GetVoices({}, {})->Count();
        return count;
    }
    SpeechToken Item(int index) const override {
        int rest = index;
        for (const SpeechVoice &engine : m_engines) {
            const SpeechTokens voices = engine->GetVoices({}, {});
            if (rest >= 0 && rest < voices->Count())
                return voices->Item(rest);
            rest -= voices->Count();
        }
        throw Exception(QStringLiteral("There is no voice number %1").arg(index));
    }

private:
    std::vector<SpeechVoice> m_engines;
};

std::optional<QString> storedVoice() {
    return RegistryStore::readString(QString::fromUtf16(RegistryStore::SpeechVoicesKey),
                                     QString::fromUtf16(RegistryStore::DefaultTokenIdValue));
}

} // namespace

class VoiceEngines::Forwarder : public ISpeechVoiceEvents {
public:
    Forwarder(VoiceEngines &owner, size_t engine) : m_owner(owner), m_engine(engine) {}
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
    void Error(const QString &message) override {
        if (ISpeechVoiceEvents *sink = m_owner.m_sink)
            sink->Error(message);
        else
            ISpeechVoiceEvents::Error(message);
    }

private:
    VoiceEngines &m_owner;
    size_t m_engine;
};

VoiceEngines::VoiceEngines(std::vector<SpeechVoice> engines) : m_engines(std::move(engines)) {
    if (m_engines.empty())
        throw Exception(QStringLiteral("No speech engine is installed"));
    for (size_t i = 0; i < m_engines.size(); ++i) {
        m_forwarders.push_back(std::make_unique<Forwarder>(*this, i));
        m_engines[i]->Advise(m_forwarders.back().get());
    }
    chooseStoredVoice();
}

VoiceEngines::~VoiceEngines() {
    *m_alive = false;
    for (const SpeechVoice &engine : m_engines)
        engine->Advise(nullptr);
}

int VoiceEngines::engineOf(const QString &id) const {
    for (size_t i = 0; i < m_engines.size(); ++i) {
        const SpeechTokens voices = m_engines[i]->GetVoices({}, {});
        for (int j = 0; j < voices->Count(); ++j)
            if (voices->Item(j)->Id() == id)
                return int(i);
    }
    return -1;
}

void VoiceEngines::chooseStoredVoice() {
    const std::optional<QString> stored = storedVoice();
    const int engine = stored ? engineOf(*stored) : -1;
    if (engine < 0)
        return; // gone, or its engine not (yet) there: the first engine's voice stands
    SpeechVoice &chosen = m_engines[size_t(engine)];
    const SpeechToken current = chosen->Voice();
    if (!current || current->Id() != *stored) {
        const SpeechTokens voices = chosen->GetVoices({}, {});
        for (int j = 0; j < voices->Count(); ++j)
            if (voices->Item(j)->Id() == *stored &&
                !Guarded([&] { chosen->SetVoice(voices->Item(j)); }))
                return;
    }
    if (size_t(engine) != m_current) {
        m_current = size_t(engine);
        Guarded([&] {
            chosen->SetRate(m_rate);
            chosen->SetVolume(m_volume);
        });
    }
}

void VoiceEngines::voicesArrived() {
    if (!m_chosen)
        chooseStoredVoice();
    if (m_voicesHandler)
        m_voicesHandler();
}

SpeechTokens VoiceEngines::GetVoices(const QString &, const QString &) {
    return std::make_shared<AllVoices>(m_engines);
}

SpeechToken VoiceEngines::Voice() {
    return m_engines[m_current]->Voice();
}

void VoiceEngines::SetVoice(const SpeechToken &token) {
    if (!token)
        throw Exception(QStringLiteral("No voice was given"));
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
}

int VoiceEngines::Rate() {
    return m_rate;
}

void VoiceEngines::SetRate(int rate) {
    m_engines[m_current]->SetRate(rate);
    m_rate = rate;
}

int VoiceEngines::Volume() {
    return m_volume;
}

void VoiceEngines::SetVolume(int volume) {
    m_engines[m_current]->SetVolume(volume);
    m_volume = volume;
}

int VoiceEngines::Speak(const QString &text, int flags) {
    if (m_lookForEngines)
        m_lookForEngines();
    Stream stream;
    stream.engine = m_current;
    stream.text = text;
    const bool wait = std::any_of(m_streams.begin(), m_streams.end(), [&](const Stream &s) {
        return s.engine != m_current || s.inner == 0;
    });
    if (!wait) {
        stream.inner = m_engines[m_current]->Speak(text, flags);
        stream.text.clear();
    } else if (!(flags & SVSFlagsAsync)) {
        throw Exception(QStringLiteral("The speech engine speaks asynchronously only"));
    }
    stream.id = ++m_lastStream;
    m_streams.push_back(std::move(stream));
    return m_lastStream;
}

void VoiceEngines::startWaiting() {
    while (!m_streams.empty()) {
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
        if (waiting->stopped) {
            endWaiting(id);
            continue;
        }
        const QString text = std::exchange(waiting->text, {});
        int inner = 0;
        if (!Guarded([&] { inner = m_engines[engine]->Speak(text, SVSFlagsAsync); })) {
            endWaiting(id);
            continue;
        }
        for (Stream &s : m_streams)
            if (s.id == id)
                s.inner = inner;
    }
}

void VoiceEngines::endWaiting(int id) {
    // A text that never reached its engine still starts and ends, as every spoken text does.
    m_ending = id;
    if (ISpeechVoiceEvents *sink = m_sink)
        Guarded([&] {
            sink->StartStream(id, QVariant(qint64(0)));
            sink->EndStream(id, QVariant(qint64(0)));
        });
    m_streams.erase(std::remove_if(m_streams.begin(), m_streams.end(),
                                   [&](const Stream &s) { return s.id == id; }),
                    m_streams.end());
    m_ending = 0;
}

VoiceEngines::Stream *VoiceEngines::byInner(size_t engine, int inner) {
    for (Stream &s : m_streams)
        if (s.engine == engine && s.inner == inner)
            return &s;
    return nullptr;
}

void VoiceEngines::onEvent(size_t engine, int kind, int inner, const QVariant &position, int a,
                           int b) {
    Stream *stream = byInner(engine, inner);
    if (!stream)
        return;
    const int id = stream->id;
    ISpeechVoiceEvents *sink = m_sink;
    const std::shared_ptr<bool> alive = m_alive;
    switch (kind) {
    case StartKind:
        if (sink)
            sink->StartStream(id, position);
        break;
    case WordKind:
        if (sink)
            sink->Word(id, position, a, b);
        break;
    case SentenceKind:
        if (sink)
            sink->Sentence(id, position, a, b);
        break;
    case EndKind: {
        const int previous = std::exchange(m_ending, id);
        struct Finish {
            VoiceEngines *self;
            std::shared_ptr<bool> alive;
            int id, previous;
            ~Finish() {
                if (!*alive)
                    return;
                self->m_ending = previous;
                self->m_streams.erase(std::remove_if(self->m_streams.begin(), self->m_streams.end(),
                                                     [&](const Stream &s) { return s.id == id; }),
                                      self->m_streams.end());
                // Not from inside the engine's own event: the next engine starts from the loop.
                if (QCoreApplication::instance())
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [self = self, alive = alive] {
                            if (*alive)
                                self->startWaiting();
                        },
                        Qt::QueuedConnection);
            }
        } finish{this, alive, id, previous};
        if (sink)
            sink->EndStream(id, position); // the engine guards what escapes
        break;
    }
    default:
        break;
    }
}

void VoiceEngines::Pause() {
    for (const SpeechVoice &engine : m_engines)
        engine->Pause();
    m_paused = true;
}

void VoiceEngines::Resume() {
    for (const SpeechVoice &engine : m_engines)
        engine->Resume();
    m_paused = false;
}

int VoiceEngines::Skip(const QString &type, int numItems) {
    if (type.compare(QLatin1String("Sentence"), Qt::CaseInsensitive) != 0)
        throw Exception(QStringLiteral("Only sentences can be skipped"));
    if (numItems <= 0 || m_streams.empty())
        return 0;
    size_t index = 0;
    if (m_streams.front().id == m_ending) {
        // Inside the EndStream of a stopped text the Stop goes on to the next one.
        if (!m_streams.front().stopped || m_streams.size() < 2)
            return 0;
        index = 1;
    }
    Stream &target = m_streams[index];
    if (target.stopped)
        return 0;
    target.stopped = true;
    if (target.inner == 0)
        return 1; // ends when its turn comes, unspoken
    return m_engines[target.engine]->Skip(type, numItems);
}

std::shared_ptr<ISpeechVoiceStatus> VoiceEngines::Status() {
    return std::make_shared<SpeechVoiceStatus>(!m_streams.empty());
}

void VoiceEngines::Advise(ISpeechVoiceEvents *sink) {
    m_sink = sink;
}

SpeechVoice ConnectVoiceEngines() {
    static std::weak_ptr<VoiceEngines> shared;
    if (std::shared_ptr<VoiceEngines> engines = shared.lock())
        return engines;
    std::vector<SpeechVoice> engines{ConnectInProcessEngine()};
    std::shared_ptr<SpeechdEngine> service;
    try {
        service = SpeechdEngine::create();
        engines.push_back(service);
    } catch (const Exception &) {
    }
    auto composite = std::make_shared<VoiceEngines>(std::move(engines));
    if (service) {
        service->setVoicesHandler([weak = std::weak_ptr<VoiceEngines>(composite)] {
            if (std::shared_ptr<VoiceEngines> engines = weak.lock())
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
