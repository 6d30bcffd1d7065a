// Speech engine figures: time from Speak to the first sample handed to the audio output, memory
// while a very long text is spoken, and synthesis speed next to the espeak-ng command.
// With a sound server (PULSE_SERVER set), also: the cost of each text's audio stream and how
// often the process wakes while idle after a stopped text.
// Run: build/engine_bench [--quick]

#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/engine/pulse_audio_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString Paragraph = QStringLiteral(
    "The quick brown fox jumps over the lazy dog near the river bank. "
    "On the third of May, 1998, about 250 people gathered in the old town square to listen. "
    "Nobody expected the weather to change so quickly; by noon it was raining hard! "
    "Would you believe that the concert still went on, with the band playing under umbrellas? "
    "Later that evening, the mayor thanked everyone who had come, and the crowd went home.\n");

QString textOfSize(qsizetype units) {
    QString text;
    text.reserve(units + Paragraph.size());
    while (text.size() < units)
        text += Paragraph;
    text.truncate(units);
    return text;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

class EndWatcher : public ISpeechVoiceEvents {
public:
    int ended = 0;
    void StartStream(int, const QVariant &) override {}
    void EndStream(int stream, const QVariant &) override { ended = stream; }
    void Word(int, const QVariant &, int, int) override {}
    void Sentence(int, const QVariant &, int, int) override {}
};

struct Bench {
    NullAudioOutput *output = nullptr;
    std::shared_ptr<InProcessEngine> engine;
    EndWatcher events;
    Clock::time_point firstWrite{};
    qint64 written = 0;

    Bench() {
        auto out = std::make_unique<NullAudioOutput>(22050);
        output = out.get();
        engine = InProcessEngine::create(std::move(out));
        engine->Advise(&events);
        output->onWrite = [this](const int16_t *, qint64 count) {
            if (written == 0)
                firstWrite = Clock::now();
            written += count;
        };
    }

    // Plays as fast as synthesis goes; sleeps while waiting, so CPU time is the engine's own.
    void drain(int stream) {
        while (events.ended != stream) {
            do
                output->playAll();
            while (output->bufferedSamples() > 0);
            if (events.ended != stream)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    double firstSampleMs(const QString &text) {
        written = 0;
        const auto start = Clock::now();
        const int stream = engine->Speak(text, SVSFlagsAsync);
        while (written == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double ms = std::chrono::duration<double, std::milli>(firstWrite - start).count();
        engine->Skip(QStringLiteral("Sentence"), 1);
        drain(stream);
        return ms;
    }
};

// Context switches of every thread of this process so far: each is a wake-up.
long wakeUps() {
    long total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream status(("/proc/self/task/" + task + "/status").toStdString());
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

void runEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> values);

// The real output: Speak's own duration (it opens the stream when there is none, and writes the
// first audio), and wake-ups per second once a stopped text has ended and the output has settled.
void soundServerFigures(bool quick) {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::printf("sound server figures: n/a (no PULSE_SERVER)\n");
        return;
    }
    auto out = std::make_unique<PulseAudioOutput>();
    PulseAudioOutput *output = out.get();
    auto engine = InProcessEngine::create(std::move(out));
    EndWatcher events;
    engine->Advise(&events);
    const QString text = QStringLiteral("This short text has exactly ten words in it, see.");
    std::vector<double> speakMs;
    for (int i = 0; i < (quick ? 5 : 11); ++i) {
        QElapsedTimer clock;
        clock.start();
        const int stream = engine->Speak(text, SVSFlagsAsync);
        speakMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        engine->Skip(QStringLiteral("Sentence"), 1);
        while (events.ended != stream && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        runEvents(50);
    }
    std::printf("real output, Speak call (short text, idle engine): first %.2f ms, then %.2f ms "
                "(median of %zu); streams started: %d\n",
                speakMs.front(), median({speakMs.begin() + 1, speakMs.end()}), speakMs.size() - 1,
                output->streamsStarted());

    const QString megabyte = textOfSize(1 << 20);
    const int stream = engine->Speak(megabyte, SVSFlagsAsync);
    runEvents(300);
    engine->Skip(QStringLiteral("Sentence"), INT_MAX);
    QElapsedTimer clock;
    clock.start();
    while (events.ended != stream && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    runEvents(1500);
    const long before = wakeUps();
    runEvents(2000);
    std::printf("idle after a stopped 1 MB text: %.1f wake-ups per second (all threads); "
                "output polling: %s\n",
                double(wakeUps() - before) / 2, output->watching() ? "yes" : "no");
    engine->Advise(nullptr);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));

    // 0. The first connection: espeak-ng set up and its voices listed.
    {
        QElapsedTimer clock;
        clock.start();
        auto first = InProcessEngine::create(std::make_unique<NullAudioOutput>());
        const double firstMs = double(clock.nsecsElapsed()) / 1e6;
        const int voices = first->GetVoices({}, {})->Count();
        first.reset();
        clock.restart();
        first = InProcessEngine::create(std::make_unique<NullAudioOutput>());
        std::printf("connect: first %.2f ms, again %.2f ms (%d voices)\n", firstMs,
                    double(clock.nsecsElapsed()) / 1e6, voices);
    }
    soundServerFigures(quick);
    Bench bench;

    // 1. Speak to first sample.
    const QString shortText = QStringLiteral("This short text has exactly ten words in it, see.");
    const QString megabyte = textOfSize(1 << 20);
    std::vector<double> shortRuns, longRuns;
    bench.firstSampleMs(shortText); // warm up voice data and caches
    for (int i = 0; i < (quick ? 5 : 21); ++i) {
        shortRuns.push_back(bench.firstSampleMs(shortText));
        longRuns.push_back(bench.firstSampleMs(megabyte));
    }
    std::printf("speak to first sample, 10 words: %.2f ms (median of %zu)\n", median(shortRuns),
                shortRuns.size());
    std::printf("speak to first sample, 1 MB:     %.2f ms (median of %zu)\n", median(longRuns),
                longRuns.size());

    // 2. Memory while a 10 MB text is spoken (the text itself allocated before measuring).
    const QString huge = textOfSize(10 << 20);
    const long idle = residentKiB();
    long peak = idle;
    bench.written = 0;
    const double audioSeconds = quick ? 120 : 600;
    const int stream = bench.engine->Speak(huge, SVSFlagsAsync);
    while (bench.written < qint64(audioSeconds * bench.engine->sampleRate())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        bench.output->playAll();
        peak = std::max(peak, residentKiB());
    }
    bench.engine->Skip(QStringLiteral("Sentence"), 1);
    bench.drain(stream);
    std::printf("resident memory speaking 10 MB: +%.1f MB above idle (peak over %.0f s of audio)\n",
                double(peak - idle) / 1024, audioSeconds);

    // 3. Synthesis speed against the espeak-ng command on the same text.
    const QString prose = textOfSize(quick ? 20000 : 100000);
    bench.written = 0;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const int speed = bench.engine->Speak(prose, SVSFlagsAsync);
    bench.drain(speed);
    const double ourCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double ourAudio = double(bench.written) / bench.engine->sampleRate();

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("prose.txt")));
    file.open(QIODevice::WriteOnly);
    file.write(prose.toUtf8());
    file.close();
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("--stdout"), QStringLiteral("-f"), file.fileName()});
    qint64 wavBytes = 0;
    while (espeak.state() != QProcess::NotRunning || espeak.bytesAvailable() > 0) {
        espeak.waitForReadyRead(100);
        wavBytes += espeak.readAllStandardOutput().size();
    }
    espeak.waitForFinished();
    const double theirCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    const double theirAudio = double(wavBytes - 44) / 2 / 22050;
    std::printf("synthesis: %.1f s audio per CPU second (%.0f s audio, %.2f s CPU); "
                "espeak-ng command: %.1f (%.0f s audio, %.2f s CPU); ratio %.2f\n",
                ourAudio / ourCpu, ourAudio, ourCpu, theirAudio / theirCpu, theirAudio, theirCpu,
                (ourAudio / ourCpu) / (theirAudio / theirCpu));
    return 0;
}
