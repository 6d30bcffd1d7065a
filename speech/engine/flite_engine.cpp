#include "speech/engine/flite_engine.h"

#include "platform/error_box.h"
#include "platform/exception.h"
#include "platform/registry_store.h"
#include "speech/engine/audio_output.h"
#include "speech/engine/flite_library.h"
#include "speech/engine/flite_synthesizer.h"
#include "speech/engine/speech_player.h"
#include "speech/engine/synthesis_queue.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr double AheadSeconds = 3;
constexpr double SentenceSeconds = 60;
// Speak waits this long for a text's first audio when nothing plays, so that it goes to the
// output at once; flite's short first utterance has it within a few tens of milliseconds.
constexpr std::chrono::milliseconds FirstAudioWait{50};

class VoiceStatus : public ISpeechVoiceStatus {
public:
    explicit VoiceStatus(int state) : m_state(state) {}
    int RunningState() const override { return m_state; }

private:
    int m_state;
};

class FliteVoices : public ISpeechObjectTokens {
public:
    std::vector<std::shared_ptr<FliteVoiceToken>> tokens;
    int Count() const override { return int(tokens.size()); }
    SpeechToken Item(int index) const override {
        if (index < 0 || index >= Count())
            throw Exception(QStringLiteral("There is no voice number %1").arg(index));
        return tokens[size_t(index)];
    }
};

// Hands the synthesizer's items to the queue, at the output's rate.
class QueueSink : public SpeechItemSink {
public:
    explicit QueueSink(SynthesisQueue &queue) : m_queue(queue) {}
    int factor = 1;

    void push(std::vector<SpeechItem> &items) override {
        if (factor > 1)
            for (SpeechItem &item : items) {
                item.streamSample *= factor;
                if (item.samples.empty())
                    continue;
                std::vector<int16_t> doubled(item.samples.size() * size_t(factor));
                for (size_t i = 0; i < item.samples.size(); ++i)
                    for (int k = 0; k < factor; ++k)
                        doubled[i * size_t(factor) + size_t(k)] = item.samples[i];
                item.samples = std::move(doubled);
            }
        m_queue.push(items);
    }
    bool waitForRoom(int stream, qint64 open) override {
        return m_queue.waitForRoom(stream, open * factor);
    }
    bool stopped(int stream) const override { return m_queue.stopped(stream); }
    void failed(int stream, const QString &message) override {
        std::vector<SpeechItem> error(1);
        error[0].kind = SpeechItem::Kind::Error;
        error[0].stream = stream;
        error[0].message = message;
        m_queue.push(error);
    }

private:
    SynthesisQueue &m_queue;
};

} // namespace

FliteVoiceToken::FliteVoiceToken(std::string name, QString displayName)
    : m_name(std::move(name)), m_displayName(std::move(displayName)),
      m_id(QStringLiteral("flite:") + QString::fromStdString(m_name)) {}

QString FliteVoiceToken::GetAttribute(const QString &attributeName) const {
    const auto is = [&](const char *n) {
        return attributeName.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
    };
    if (is("Name"))
        return m_displayName;
    if (is("Language"))
        return QStringLiteral("en-US");
    if (is("Vendor"))
        return QStringLiteral("flite");
    return {};
}

class FliteEngineState : public std::enable_shared_from_this<FliteEngineState> {
public:
    explicit FliteEngineState(std::unique_ptr<AudioOutput> audio)
        : output(std::move(audio)), queue({qint64(AheadSeconds * FliteEngine::SampleRate),
                                           qint64(SentenceSeconds * FliteEngine::SampleRate)}) {}

    std::unique_ptr<AudioOutput> output;
    SynthesisQueue queue;
    std::shared_ptr<FliteVoices> voices = std::make_shared<FliteVoices>();
    std::shared_ptr<FliteVoiceToken> voice;
    int rate = 0;
    int volume = 100;
    std::mutex settingsLock; // voice name and rate, read by the synthesis thread
    std::string voiceName;
    std::atomic<int> synthesisRate{0};
    QPointer<QObject> context;
    QTimer *watch = nullptr; // the player's look at a silent output; child of context
    std::unique_ptr<SpeechPlayer> player;
    ISpeechVoiceEvents *sink = nullptr;
    std::deque<int> active;
    int lastStream = 0;
    int ending = 0;
    bool endingStopped = false;
    std::set<int> stopped;
    std::thread thread;

    void run();
    void deliver(const SpeechItem &event);
    void report(const QString &message) {
        if (ISpeechVoiceEvents *events = sink)
            Guarded([&] { events->Error(message); });
        else
            std::fprintf(stderr, "kavix: %s\n", qPrintable(message));
    }
    void postPlay() {
        if (context)
            QMetaObject::invokeMethod(
                context.data(),
                [weak = weak_from_this()] {
                    if (auto s = weak.lock())
                        s->player->play();
                },
                Qt::QueuedConnection);
    }
};

void FliteEngineState::run() {
    QueueSink sink(queue);
    FliteSynthesizer synthesizer(sink);
    int stream = 0;
    QString text;
    while (queue.nextText(stream, text)) {
        std::string name;
        {
            std::lock_guard lock(settingsLock);
            name = voiceName;
        }
        sink.factor = std::max(1, FliteEngine::SampleRate / FliteSynthesizer::sampleRate(name));
        synthesizer.speak(stream, text, name, synthesisRate);
        queue.finished(stream);
        text.clear();
    }
}

void FliteEngineState::deliver(const SpeechItem &event) {
    using Kind = SpeechItem::Kind;
    const QVariant position = QVariant::fromValue(event.streamSample * qint64(sizeof(int16_t)));
    if (event.kind == Kind::EndStream) {
        ending = event.stream;
        endingStopped = stopped.erase(event.stream) > 0;
    }
    if (ISpeechVoiceEvents *events = sink) {
        try {
            switch (event.kind) {
            case Kind::StartStream:
                events->StartStream(event.stream, position);
                break;
            case Kind::EndStream:
                events->EndStream(event.stream, position);
                break;
            case Kind::Word:
                events->Word(event.stream, position, event.position, event.length);
                break;
            case Kind::Sentence:
                events->Sentence(event.stream, position, event.position, event.length);
                break;
            default:
                break;
            }
        } catch (const Exception &error) {
            report(error.message()); // nothing a handler throws comes back into the engine
        } catch (...) {
            report(QStringLiteral("An unknown error occurred"));
        }
    }
    if (event.kind == Kind::EndStream) {
        active.erase(std::remove(active.begin(), active.end(), event.stream), active.end());
        ending = 0;
        endingStopped = false;
        if (active.empty())
            player->restWhenIdle();
    }
}

std::shared_ptr<FliteEngine> FliteEngine::create(std::unique_ptr<AudioOutput> output) {
    std::shared_ptr<FliteEngine> engine(new FliteEngine);
    auto state = std::make_shared<FliteEngineState>(std::move(output));
    engine->m_state = state;
    for (const FliteLibrary::VoiceInfo &info : FliteLibrary::installedVoices())
        state->voices->tokens.push_back(
            std::make_shared<FliteVoiceToken>(info.name, info.displayName));
    if (state->voices->tokens.empty())
        throw Exception(
            QStringLiteral("No flite voice is installed. Install the libflite1 package"));

    // The user's default voice when it is one of ours, else the smoothest voice there is.
    const std::optional<QString> stored =
        RegistryStore::readString(QString::fromUtf16(RegistryStore::SpeechVoicesKey),
                                  QString::fromUtf16(RegistryStore::DefaultTokenIdValue));
    for (const auto &token : state->voices->tokens)
        if (stored && token->Id() == *stored)
            state->voice = token;
    if (!state->voice)
        state->voice = state->voices->tokens.back();
    state->voiceName = state->voice->name();

    state->context = new QObject;
    const std::weak_ptr<FliteEngineState> weak = state;
    FliteEngineState *s = state.get();
    state->watch = new QTimer(state->context.data());
    state->watch->setSingleShot(true);
    QObject::connect(state->watch, &QTimer::timeout, state->context.data(), [weak] {
        if (auto s = weak.lock())
            s->player->play();
    });
    PlaybackWatch watch;
    watch.schedule = [s](std::optional<std::chrono::milliseconds> delay) {
        if (delay)
            s->watch->start(*delay);
        else
            s->watch->stop();
    };
    state->player = std::make_unique<SpeechPlayer>(
        state->queue, *state->output, [s](const SpeechItem &e) { s->deliver(e); },
        [s](const QString &message) { s->report(message); }, std::move(watch));
    state->output->setProgressHandler([weak] {
        if (auto s = weak.lock())
            s->player->play();
    });
    state->queue.setWakeUp([weak, context = state->context] {
        QMetaObject::invokeMethod(
            context.data(),
            [weak] {
                if (auto s = weak.lock())
                    s->player->receive();
            },
            Qt::QueuedConnection);
    });
    state->thread = std::thread([s] { s->run(); });
    return engine;
}

FliteEngine::~FliteEngine() {
    if (!m_state)
        return;
    FliteEngineState &state = *m_state;
    state.queue.shutdown();
    if (state.thread.joinable())
        state.thread.join();
    state.queue.setWakeUp(nullptr);
    state.output->setProgressHandler(nullptr);
    state.output->close();
    if (state.watch)
        state.watch->stop();
    if (state.context)
        state.context->deleteLater();
}

SpeechTokens FliteEngine::GetVoices(const QString &, const QString &) {
    return m_state->voices;
}

SpeechToken FliteEngine::Voice() {
    return m_state->voice;
}

void FliteEngine::SetVoice(const SpeechToken &token) {
    if (!token)
        throw Exception(QStringLiteral("No voice was given"));
    for (const auto &known : m_state->voices->tokens)
        if (known->Id() == token->Id()) {
            // Loaded by the synthesis thread at its next text: registering a voice while flite
            // synthesises is not safe.
            std::lock_guard lock(m_state->settingsLock);
            m_state->voiceName = known->name(); // from the next text on
            m_state->voice = known;
            return;
        }
    throw Exception(QStringLiteral("The voice \"%1\" is not installed. Choose another voice")
                        .arg(token->GetAttribute(QStringLiteral("Name"))));
}

int FliteEngine::Rate() {
    return m_state->rate;
}

void FliteEngine::SetRate(int rate) {
    if (rate < -10 || rate > 10)
        throw Exception(QStringLiteral("The speech rate must be between -10 and 10"));
    m_state->rate = rate;
    m_state->synthesisRate = rate;
}

int FliteEngine::Volume() {
    return m_state->volume;
}

void FliteEngine::SetVolume(int volume) {
    if (volume < 0 || volume > 100)
        throw Exception(QStringLiteral("The volume must be between 0 and 100"));
    m_state->volume = volume;
    m_state->player->setVolume(volume);
}

int FliteEngine::Speak(const QString &text, int flags) {
    FliteEngineState &state = *m_state;
    if (!(flags & SVSFlagsAsync))
        throw Exception(QStringLiteral("The speech engine speaks asynchronously only"));
    state.output->open(SampleRate);
    const bool idle = state.active.empty() && !state.player->paused();
    const int stream = ++state.lastStream;
    state.active.push_back(stream);
    state.queue.speak(stream, text);
    if (idle && state.queue.waitForItems(FirstAudioWait))
        state.player->prime();
    return stream;
}

void FliteEngine::Pause() {
    m_state->player->pause();
}

void FliteEngine::Resume() {
    m_state->player->resume();
    m_state->postPlay();
}

int FliteEngine::Skip(const QString &type, int numItems) {
    FliteEngineState &state = *m_state;
    if (type.compare(QLatin1String("Sentence"), Qt::CaseInsensitive) != 0)
        throw Exception(QStringLiteral("Only sentences can be skipped"));
    if (numItems <= 0 || state.active.empty())
        return 0;
    int stream = state.active.front();
    if (stream == state.ending) {
        // The one Stop the user pressed ends all that was waiting, as in the espeak-ng engine.
        if (!state.endingStopped || state.active.size() < 2)
            return 0;
        stream = state.active[1];
    }
    if (!state.stopped.insert(stream).second)
        return 0;
    const int skipped = state.player->skip(stream);
    state.postPlay();
    return skipped;
}

std::shared_ptr<ISpeechVoiceStatus> FliteEngine::Status() {
    return std::make_shared<VoiceStatus>(m_state->active.empty() ? SRSEDone : SRSEIsSpeaking);
}

void FliteEngine::Advise(ISpeechVoiceEvents *sink) {
    m_state->sink = sink;
}
