// From another program's copy to Kavix: how long until the text box holds the text, the engine
// is asked to speak it and the first sample reaches the audio output. Needs an X server:
//   DISPLAY=:N clipboard_bench [--runs N]
// Another program (xclip) sets the clipboard; the clock starts when xclip has all the text.
#include "app/form1.h"
#include "bench/bench_support.h"
#include "platform/clipboard_chain.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

QElapsedTimer clock_;
qint64 nowNs() {
    return clock_.nsecsElapsed();
}

// When each step of one copy happened, in ns on clock_; -1 until it has.
struct Marks {
    qint64 copied = -1;      // xclip has the whole text and is about to take the clipboard
    qint64 notified = -1;    // the clipboard's change reached this process
    qint64 boxFilled = -1;   // Memo1 holds the whole text
    qint64 speakCalled = -1; // the engine was handed the text
    qint64 firstSample = -1; // the engine handed its first sample to the audio output
};
Marks marks;
bool engineStuck = false;     // Stop left the engine speaking; further runs would only wait
qsizetype expectedLength = 0; // of the text being copied, in UTF-16 units

// A quiet engine, for the figures without synthesis.
class QuietEngine : public ISpeechVoice {
    class Token : public ISpeechObjectToken {
    public:
        QString GetAttribute(const QString &) const override { return QStringLiteral("Quiet"); }
        QString Id() const override { return QStringLiteral("quiet"); }
    };
    class Tokens : public ISpeechObjectTokens {
    public:
        explicit Tokens(SpeechToken token) : m_token(std::move(token)) {}
        int Count() const override { return 1; }
        SpeechToken Item(int) const override { return m_token; }

    private:
        SpeechToken m_token;
    };
    class Status : public ISpeechVoiceStatus {
    public:
        int RunningState() const override { return SRSEDone; }
    };

public:
    SpeechTokens GetVoices(const QString &, const QString &) override {
        return std::make_shared<Tokens>(m_token);
    }
    SpeechToken Voice() override { return m_token; }
    void SetVoice(const SpeechToken &) override {}
    int Rate() override { return m_rate; }
    void SetRate(int rate) override { m_rate = rate; }
    int Volume() override { return m_volume; }
    void SetVolume(int volume) override { m_volume = volume; }
    int Speak(const SpeakRequest &) override { return ++m_stream; }
    void Pause() override {}
    void Resume() override {}
    int Skip(const QString &, int) override { return 0; }
    std::shared_ptr<ISpeechVoiceStatus> Status() override {
        return std::make_shared<class Status>();
    }
    void Advise(ISpeechVoiceEvents *) override {}

private:
    SpeechToken m_token = std::make_shared<Token>();
    int m_rate = 0;
    int m_volume = 100;
    int m_stream = 0;
};

// Notes the moment Speak is called, then hands everything to the engine behind it.
class TimedEngine : public ISpeechVoice {
public:
    explicit TimedEngine(SpeechVoice engine) : m_engine(std::move(engine)) {}
    SpeechTokens GetVoices(const QString &r, const QString &o) override {
        return m_engine->GetVoices(r, o);
    }
    SpeechToken Voice() override { return m_engine->Voice(); }
    void SetVoice(const SpeechToken &t) override { m_engine->SetVoice(t); }
    int Rate() override { return m_engine->Rate(); }
    void SetRate(int r) override { m_engine->SetRate(r); }
    int Volume() override { return m_engine->Volume(); }
    void SetVolume(int v) override { m_engine->SetVolume(v); }
    int Speak(const SpeakRequest &request) override {
        if (marks.speakCalled < 0)
            marks.speakCalled = nowNs();
        return m_engine->Speak(request);
    }
    void Pause() override { m_engine->Pause(); }
    void Resume() override { m_engine->Resume(); }
    int Skip(const QString &t, int n) override { return m_engine->Skip(t, n); }
    std::shared_ptr<ISpeechVoiceStatus> Status() override { return m_engine->Status(); }
    void Advise(ISpeechVoiceEvents *sink) override { m_engine->Advise(sink); }

private:
    SpeechVoice m_engine;
};

struct Sample {
    double notified, boxFilled, speakCalled, firstSample; // ms after the copy; < 0: n/a
};

std::optional<Sample> copyOnce(TForm1 &form, const QString &text, NullAudioOutput *output,
                               QProcess &owner) {
    marks = Marks{};
    expectedLength = text.size();
    owner.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard")});
    if (!owner.waitForStarted(5000))
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    owner.write(utf8);
    while (owner.bytesToWrite() > 0 && owner.waitForBytesWritten(5000)) {
    }
    owner.closeWriteChannel();
    marks.copied = nowNs();
    const bool done =
        runUntil([&] { return output ? marks.firstSample >= 0 : marks.speakCalled >= 0; }, 60000);
    if (!done || form.Memo1->toPlainText() != text) {
        std::fprintf(stderr, "no %s\n", done ? "exact text in the box" : "speech within 60 s");
        return std::nullopt;
    }
    auto ms = [](qint64 at) { return at < 0 ? -1.0 : double(at - marks.copied) / 1e6; };
    Sample sample{ms(marks.notified), ms(marks.boxFilled), ms(marks.speakCalled),
                  ms(marks.firstSample)};

    // Stop the reading and let the engine come to rest before the next copy. A little is
    // played first, so that the text is under way when Stop skips it.
    if (output) {
        output->advance(512);
        runUntil([] { return false; }, 20);
    }
    form.SpeedButton3Click(&form);
    if (output) {
        runUntil(
            [&] {
                output->playAll();
                return form.SpVoice1->Status()->RunningState() != SRSEIsSpeaking;
            },
            30000);
        // Audio of the stopped text may still be on its way to the output for a moment.
        runUntil([] { return false; }, 300);
        engineStuck = form.SpVoice1->Status()->RunningState() == SRSEIsSpeaking;
    }
    return sample;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

QString cell(std::vector<double> v) {
    if (v.empty() || v.front() < 0)
        return QStringLiteral("n/a");
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1 (%2–%3)")
        .arg(median(v), 0, 'f', 2)
        .arg(*lo, 0, 'f', 2)
        .arg(*hi, 0, 'f', 2);
}

struct Row {
    const char *name;
    QString text;
    int runs;
};

void measure(const char *engineName, SpeechVoice engine, NullAudioOutput *output,
             const std::vector<Row> &rows) {
    TSpVoice::SetConnector([timed = std::make_shared<TimedEngine>(engine)] { return timed; });
    {
        TForm1 form;
        // The first change that leaves the whole text in the box; later format changes don't count.
        QObject::connect(form.Memo1, &TMemo::textChanged, [&form] {
            if (marks.boxFilled < 0 &&
                form.Memo1->document()->characterCount() == expectedLength + 1)
                marks.boxFilled = nowNs();
        });
        form.Create();
        form.CheckBox1->SetChecked(true);
        form.show();
        runUntil([] { return false; }, 200);
        for (const Row &row : rows) {
            std::vector<double> notified, boxFilled, speakCalled, firstSample;
            // Each xclip ends when the next one takes the clipboard; the last is killed.
            std::vector<std::unique_ptr<QProcess>> owners;
            engineStuck = false;
            for (int i = 0; i < row.runs && !engineStuck; ++i) {
                owners.push_back(std::make_unique<QProcess>());
                const auto sample = copyOnce(form, row.text, output, *owners.back());
                if (!sample) {
                    std::printf("| %s | %s | run %d failed |\n", engineName, row.name, i + 1);
                    continue;
                }
                notified.push_back(sample->notified);
                boxFilled.push_back(sample->boxFilled);
                speakCalled.push_back(sample->speakCalled);
                firstSample.push_back(sample->firstSample);
            }
            for (auto &owner : owners) {
                owner->kill();
                owner->waitForFinished(2000);
            }
            std::printf("| %s | %s | %d%s | %s | %s | %s | %s |\n", engineName, row.name,
                        int(boxFilled.size()),
                        engineStuck ? " (then the engine kept speaking after Stop)" : "",
                        qPrintable(cell(notified)), qPrintable(cell(boxFilled)),
                        qPrintable(cell(speakCalled)), qPrintable(cell(firstSample)));
            std::fflush(stdout);
        }
    }
    TSpVoice::SetConnector(nullptr);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    int runs = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, atoi(argv[i + 1]));
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("clipboard bench: n/a (needs an X server: set DISPLAY)\n");
        return 0;
    }
    clock_.start();
    // Before the window joins, so that this is the first to hear of a change.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [] {
        if (marks.notified < 0)
            marks.notified = nowNs();
    });

    const std::vector<Row> rows = {{"20 words", words(20), runs},
                                   {"1 MB", paragraphs(1'000'000), std::max(3, runs / 2)},
                                   {"10 MB", paragraphs(10'000'000), 3}};
    std::printf("Times in ms after the other program has the text: median (min–max).\n\n");
    std::printf("| engine | text | runs | change noticed | text in the box | Speak called | "
                "first sample to output |\n|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    measure("quiet", std::make_shared<QuietEngine>(), nullptr, rows);

    auto output = std::make_unique<NullAudioOutput>();
    NullAudioOutput *outputSeen = output.get();
    output->onWrite = [](const int16_t *, qint64) {
        if (marks.firstSample < 0 && marks.speakCalled >= 0)
            marks.firstSample = nowNs();
    };
    try {
        std::shared_ptr<InProcessEngine> espeak = InProcessEngine::create(std::move(output));
        measure("espeak-ng, null output", espeak, outputSeen, {rows[0], rows[1]});
    } catch (const std::exception &e) {
        std::printf("| espeak-ng, null output | n/a (%s) | | | | | |\n", e.what());
    }
    return 0;
}
