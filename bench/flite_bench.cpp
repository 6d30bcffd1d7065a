// flite and speech service figures: time from the start of a text to its first sample for each
// flite voice, on 20 words and on a 300-word paragraph (whose first sentence is what the first
// utterance holds), by the synthesizer alone and from Speak to the output through the engine;
// and what creating the speech service engine costs the GUI thread with the service present
// and absent (and how long its voices take to arrive).
// Run: build/flite_bench [--quick]   (the service figure needs SPEECHD_ADDRESS or a running
// speech-dispatcher; scripts/speechd-test-server.sh starts one)
//      build/flite_bench --profile VOICE [TIMES]   speaks the 20 words TIMES times (default 20)
//      with the synthesizer alone and nothing else, for a profiler (valgrind --tool=callgrind
//      --toggle-collect='FliteSynthesizer::speak*')

#include "speech/engine/in_process/flite_library.h"
#include "speech/engine/in_process/flite_synthesizer.h"
#include "speech/engine/in_process/flite_voices.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/engine/speechd_engine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Stops the text at its first sample and notes when that came.
class FirstSample : public SpeechItemSink {
public:
    Clock::time_point start, first;
    bool heard = false;
    void push(std::vector<SpeechItem> &items) override {
        for (const SpeechItem &item : items)
            if (!heard && item.sampleCount() > 0) {
                heard = true;
                first = Clock::now();
            }
        items.clear();
    }
    bool waitForRoom(int, qint64) override { return !heard; }
    bool stopped(int) const override { return heard; }
    void failed(int, const QString &message) override {
        std::fprintf(stderr, "flite failed: %s\n", qPrintable(message));
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QString words(int count) {
    static const char *const pool[] = {
        "the",   "quick", "brown", "fox",    "jumps",  "over", "a",     "lazy", "dog", "near",
        "river", "bank",  "while", "people", "listen", "to",   "music", "in",   "old", "town"};
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QString::fromLatin1(pool[i % 20]);
    return list.join(' ');
}

QString paragraph() {
    const QString sentence = QStringLiteral(
        "On the third of May, about two hundred people gathered in the old town square to "
        "listen to the band, which played until the rain began. ");
    QString text;
    while (text.split(' ', Qt::SkipEmptyParts).size() < 300)
        text += sentence;
    return text;
}

void fliteFigures(int runs) {
    const Clock::time_point listing = Clock::now();
    const size_t count = FliteLibrary::installedVoices().size();
    std::printf("flite: listing its %zu voices %.2f ms (once a process, at start-up)\n", count,
                ms(Clock::now() - listing));
    const Clock::time_point loading = Clock::now();
    if (count > 0)
        FliteLibrary::voice(FliteLibrary::installedVoices().back().name);
    std::printf("flite: loading a voice %.2f ms (on the synthesis thread, at its first text)\n",
                ms(Clock::now() - loading));
    std::printf("flite: Speak -> first sample, median of %d (ms)\n", runs);
    std::printf("  %-6s %10s %12s\n", "voice", "20 words", "300 words");
    const QString twenty = words(20) + QStringLiteral(".");
    const QString long300 = paragraph();
    for (const FliteLibrary::VoiceInfo &voice : FliteLibrary::installedVoices()) {
        FliteLibrary::voice(voice.name); // loading the voice is a one-off, not measured
        double figures[2];
        int which = 0;
        for (const QString *text : {&twenty, &long300}) {
            std::vector<double> times;
            for (int i = 0; i < runs + 1; ++i) {
                FirstSample sink;
                FliteSynthesizer synthesizer(sink);
                sink.start = Clock::now();
                synthesizer.speak(1, *text, voice.name, 0);
                if (i > 0) // the first run warms flite's caches
                    times.push_back(ms(sink.first - sink.start));
            }
            figures[which++] = median(times);
        }
        std::printf("  %-6s %10.1f %12.1f\n", voice.name.c_str(), figures[0], figures[1]);
    }
}

// Speak -> the first sample written to the output, through the engine as the window uses it.
void engineFigures(int runs) {
    auto owned = std::make_unique<NullAudioOutput>(1 << 20);
    NullAudioOutput *output = owned.get();
    std::shared_ptr<InProcessEngine> engine = InProcessEngine::create(std::move(owned));
    Clock::time_point first;
    bool written = false;
    output->onWrite = [&](const int16_t *, qint64) {
        if (!written)
            first = Clock::now();
        written = true;
    };
    const SpeechTokens voices = engine->GetVoices({}, {});
    std::printf("engine: Speak -> first sample at the output, median of %d (ms)\n", runs);
    std::printf("  %-6s %10s %12s\n", "voice", "20 words", "300 words");
    const QString twenty = words(20) + QStringLiteral(".");
    const QString long300 = paragraph();
    for (int v = 0; v < voices->Count(); ++v) {
        const auto flite = std::dynamic_pointer_cast<FliteVoiceToken>(voices->Item(v));
        if (!flite)
            continue;
        engine->SetVoice(flite);
        double figures[2];
        int which = 0;
        for (const QString *text : {&twenty, &long300}) {
            std::vector<double> times;
            for (int i = 0; i < runs + 1; ++i) {
                written = false;
                const Clock::time_point start = Clock::now();
                engine->Speak(*text, SVSFlagsAsync);
                QDeadlineTimer deadline(10000);
                while (!written && !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                if (i > 0) // the first run loads the voice
                    times.push_back(ms(first - start));
                engine->Skip(QStringLiteral("Sentence"), 1);
                while (engine->Status()->RunningState() != SRSEDone && !deadline.hasExpired()) {
                    output->playAll();
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                }
            }
            figures[which++] = median(times);
        }
        std::printf("  %-6s %10.1f %12.1f\n", flite->name().c_str(), figures[0], figures[1]);
    }
}

void serviceFigures(int runs, bool present) {
    std::vector<double> create, known;
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("SPEECHD_ADDRESS");
    if (!present)
        qputenv("SPEECHD_ADDRESS", "unix_socket:" + dir.filePath("absent.sock").toUtf8());
    bool connected = false;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        auto engine = SpeechdEngine::create();
        create.push_back(ms(Clock::now() - start));
        QDeadlineTimer deadline(20000);
        while (!engine->voicesKnown() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        known.push_back(ms(Clock::now() - start));
        connected = engine->connected();
    }
    if (!present) {
        if (saved.isNull())
            qunsetenv("SPEECHD_ADDRESS");
        else
            qputenv("SPEECHD_ADDRESS", saved);
    }
    std::printf("speech service %s%s: create %.2f ms on the GUI thread, voices after %.1f ms "
                "(median of %d)\n",
                present ? "present" : "absent", present && !connected ? " (did not answer)" : "",
                median(create), median(known), runs);
}

// One voice's first samples and nothing else, for a profiler.
void profile(const std::string &voice, int times) {
    FliteLibrary::voice(voice);
    const QString twenty = words(20) + QStringLiteral(".");
    std::vector<double> taken;
    for (int i = 0; i < times; ++i) {
        FirstSample sink;
        FliteSynthesizer synthesizer(sink);
        sink.start = Clock::now();
        synthesizer.speak(1, twenty, voice, 0);
        taken.push_back(ms(sink.first - sink.start));
    }
    std::printf("%s: first sample after %.1f ms (median of %d)\n", voice.c_str(), median(taken),
                times);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int runs = quick ? 3 : 9;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--profile"));
        at > 0 && at + 1 < arguments.size()) {
        const int times = at + 2 < arguments.size() ? arguments[at + 2].toInt() : 20;
        profile(arguments[at + 1].toStdString(), std::max(times, 1));
        return 0;
    }
    fliteFigures(runs);
    engineFigures(runs);
    serviceFigures(runs, false);
    serviceFigures(runs, true);
    return 0;
}
