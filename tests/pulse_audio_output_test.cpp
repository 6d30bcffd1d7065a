// The sound server output against real PulseAudio servers, each test with a server of its own
// (scripts/pulse-test-server.sh), so that one can be killed and started again.

#include "speech/engine/pulse_audio_output.h"

#include "speech/engine/in_process_engine.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>

namespace {

QString scriptPath() {
    return QDir::cleanPath(qEnvironmentVariable("KAVIX_SOURCE_DIR") +
                           QStringLiteral("/scripts/pulse-test-server.sh"));
}

// A private PulseAudio with a null sink in a temporary folder; the process's PULSE_SERVER points
// at its socket whether it runs or not.
class SoundServer {
public:
    SoundServer()
        : m_socket(QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"))),
          m_env("PULSE_SERVER", m_socket.toUtf8()) {}
    ~SoundServer() {
        stopListening();
        run(QStringLiteral("stop"));
    }

    static bool available() {
        return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty() &&
               QFile::exists(scriptPath());
    }
    // An idle null sink renders in blocks of seconds; a low-latency reader on its monitor keeps
    // it rendering in small ones, as a sound card would.
    bool start() {
        if (!run(QStringLiteral("start")))
            return false;
        stopListening();
        const QString file = m_dir.filePath(QStringLiteral("listened.raw"));
        QFile::remove(file);
        m_listener.start(QStringLiteral("parec"),
                         {QStringLiteral("--server=") + m_socket, QStringLiteral("-d"),
                          QStringLiteral("kavix_null.monitor"), QStringLiteral("--latency-msec=20"),
                          QStringLiteral("--raw"), file});
        return m_listener.waitForStarted() &&
               WaitUntil([&] { return QFile(file).size() > 0; }, 10000);
    }
    bool kill() {
        const bool killed = run(QStringLiteral("kill"));
        stopListening();
        return killed;
    }
    bool suspendSink(bool suspend) {
        return QProcess::execute(QStringLiteral("pactl"),
                                 {QStringLiteral("--server=") + m_socket,
                                  QStringLiteral("suspend-sink"), QStringLiteral("kavix_null"),
                                  suspend ? QStringLiteral("1") : QStringLiteral("0")}) == 0;
    }
    const QString &socket() const { return m_socket; }
    // Whether the server holds a playback stream, and whether it is corked there.
    std::optional<bool> streamCorked() {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"),
                    {QStringLiteral("--server=") + m_socket, QStringLiteral("list"),
                     QStringLiteral("sink-inputs")});
        if (!pactl.waitForFinished(10000))
            return std::nullopt;
        const QByteArray listed = pactl.readAllStandardOutput();
        if (listed.contains("Corked: yes"))
            return true;
        if (listed.contains("Corked: no"))
            return false;
        return std::nullopt;
    }
    // SIGSTOP or SIGCONT: the server stops answering, then goes on.
    bool signal(const QString &name) {
        QFile pid(m_dir.filePath(QStringLiteral("pid")));
        if (!pid.open(QIODevice::ReadOnly))
            return false;
        return QProcess::execute(
                   QStringLiteral("kill"),
                   {QStringLiteral("-") + name, QString::fromLatin1(pid.readAll().trimmed())}) == 0;
    }

private:
    void stopListening() {
        if (m_listener.state() == QProcess::NotRunning)
            return;
        m_listener.terminate();
        m_listener.waitForFinished();
    }
    bool run(const QString &verb) {
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(QStringLiteral("sh"), {scriptPath(), verb, m_dir.path()});
        return script.waitForFinished(20000) && script.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QString m_socket;
    ScopedEnvironment m_env;
    QProcess m_listener;
};

// What the null sink plays, recorded from its monitor while it lives.
class Recording {
public:
    explicit Recording(const SoundServer &server) {
        m_file = m_dir.filePath(QStringLiteral("heard.raw"));
        // A low-latency reader keeps the null sink rendering in small blocks.
        m_parec.start(QStringLiteral("parec"),
                      {QStringLiteral("--server=") + server.socket(), QStringLiteral("-d"),
                       QStringLiteral("kavix_null.monitor"), QStringLiteral("--latency-msec=20"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=22050"),
                       QStringLiteral("--channels=1"), QStringLiteral("--raw"), m_file});
        m_started =
            m_parec.waitForStarted() && WaitUntil([&] { return QFile(m_file).size() > 0; }, 10000);
    }
    ~Recording() { stop(); }
    bool started() const { return m_started; }
    void stop() {
        if (m_parec.state() == QProcess::NotRunning)
            return;
        m_parec.terminate();
        m_parec.waitForFinished();
    }
    // Samples clearly above the noise floor.
    qint64 loudSamples() {
        stop();
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray bytes = file.readAll();
        const auto *samples = reinterpret_cast<const int16_t *>(bytes.constData());
        qint64 loud = 0;
        for (qsizetype i = 0; i < bytes.size() / 2; ++i)
            loud += std::abs(int(samples[i])) > 500;
        return loud;
    }

private:
    QTemporaryDir m_dir;
    QString m_file;
    QProcess m_parec;
    bool m_started = false;
};

class Listener : public ISpeechVoiceEvents {
public:
    int started = 0;
    int ended = 0; // the last stream that ended
    int words = 0;
    QStringList errors;
    void StartStream(int stream, const QVariant &) override { started = stream; }
    void EndStream(int stream, const QVariant &) override { ended = stream; }
    void Word(int, const QVariant &, int, int) override { ++words; }
    void Sentence(int, const QVariant &, int, int) override {}
    void Error(const QString &message) override { errors << message; }
};

const QString Heard = QStringLiteral("Hello, this is Kavix speaking through a real sound server.");

// How often libpulse's thread has been switched to so far; -1 while it does not run.
qint64 loopThreadSwitches() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (!name.open(QIODevice::ReadOnly) ||
            name.readAll().trimmed() != PulseAudioOutput::LoopThreadName)
            continue;
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        qint64 switches = 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        return switches;
    }
    return -1;
}

// Runs the event loop for a while: what should not happen has the chance to.
void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString longText() {
    QString text;
    while (text.size() < 20000)
        text += QStringLiteral("A sentence that goes on and on for a while. ");
    return text;
}

class PulseAudioOutputTest : public testing::Test {
protected:
    void SetUp() override {
        if (!SoundServer::available())
            GTEST_SKIP() << "pulseaudio and parec are needed (scripts/install-deps.sh)";
    }
    // Speaks text and waits for its EndStream; true when it came.
    bool speak(const QString &text) {
        const int stream = m_engine->Speak(text, SVSFlagsAsync);
        return WaitUntil([&] { return m_heard.ended == stream; }, 30000);
    }
    void createEngine() {
        auto output = std::make_unique<PulseAudioOutput>();
        m_output = output.get();
        m_engine = InProcessEngine::create(std::move(output));
        m_engine->Advise(&m_heard);
    }
    void TearDown() override {
        if (m_engine)
            m_engine->Advise(nullptr);
        m_engine.reset();
    }

    std::shared_ptr<InProcessEngine> m_engine;
    PulseAudioOutput *m_output = nullptr;
    Listener m_heard;
};

TEST_F(PulseAudioOutputTest, SpeechReachesTheSoundServer) {
    SoundServer server;
    ASSERT_TRUE(server.start());
    Recording recording(server);
    ASSERT_TRUE(recording.started());
    createEngine();
    ASSERT_TRUE(speak(Heard));
    EXPECT_GE(m_heard.words, 8);
    EXPECT_EQ(m_engine->Status()->RunningState(), SRSEDone);
    EXPECT_TRUE(m_heard.errors.isEmpty()) << m_heard.errors.join('|').toStdString();
    EXPECT_GT(recording.loudSamples(), 22050 / 2); // at least half a second of sound
}

// Idle must cost nothing: no watching once what was written has been heard, none after a
// discard with nothing written; the stream is kept corked for a text that follows at once, and
// closed a moment later, leaving no timer behind. Short texts end every time.
TEST_F(PulseAudioOutputTest, ShortTextsEndAndTheIdleStreamCostsNothing) {
    SoundServer server;
    ASSERT_TRUE(server.start());
    createEngine();
    for (int text = 1; text <= 3; ++text) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(speak(QStringLiteral("Two words.")));
        EXPECT_TRUE(m_output->isOpen());
        EXPECT_TRUE(m_output->corked());
        EXPECT_FALSE(m_output->watching());
    }
    EXPECT_EQ(m_output->streamsStarted(), 1); // the later texts reused the first one's stream

    const int stream = m_engine->Speak(longText(), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return m_heard.words >= 3; }, 30000));
    m_engine->Skip(QStringLiteral("Sentence"), INT_MAX);
    ASSERT_TRUE(WaitUntil([&] { return m_heard.ended == stream; }, 30000));
    EXPECT_TRUE(m_output->corked());
    EXPECT_FALSE(m_output->watching());
    EXPECT_TRUE(WaitUntil([&] { return !m_output->isOpen(); }, 10000));
    EXPECT_FALSE(m_output->watching() || m_output->closing());
    EXPECT_TRUE(m_heard.errors.isEmpty()) << m_heard.errors.join('|').toStdString();
}

// flite's voices speak at their own rate: a flite text queued behind an espeak-ng text waits
// until the first has been heard, then gets a stream of its own.
TEST_F(PulseAudioOutputTest, AFliteTextQueuedBehindAnEspeakTextIsHeardAtItsOwnRate) {
    SoundServer server;
    ASSERT_TRUE(server.start());
    Recording recording(server);
    ASSERT_TRUE(recording.started());
    createEngine();
    const SpeechTokens voices = m_engine->GetVoices({}, {});
    const SpeechToken last = voices->Item(voices->Count() - 1);
    if (!last->Id().startsWith(QLatin1String("flite:")))
        GTEST_SKIP() << "no flite voice installed";
    m_engine->Speak(QStringLiteral("First the espeak voice."), SVSFlagsAsync);
    m_engine->SetVoice(last);
    ASSERT_TRUE(speak(QStringLiteral("Then the flite voice.")));
    EXPECT_GE(m_heard.words, 8);
    EXPECT_EQ(m_output->streamsStarted(), 2);
    EXPECT_EQ(m_output->sampleRate(), 16000);
    EXPECT_TRUE(m_heard.errors.isEmpty()) << m_heard.errors.join('|').toStdString();
    EXPECT_GT(recording.loudSamples(), 22050); // both texts: over a second of sound
}

// The connection is made from the event loop before any text, and costs nothing while idle: no
// stream, no timer, no wake-up of libpulse's thread.
TEST_F(PulseAudioOutputTest, ConnectsAheadAndTheIdleConnectionWakesNothing) {
    SoundServer server;
    ASSERT_TRUE(server.start());
    PulseAudioOutput output;
    ASSERT_TRUE(WaitUntil([&] { return output.connected(); }));
    EXPECT_FALSE(output.isOpen());
    EXPECT_EQ(output.streamsStarted(), 0);
    EXPECT_EQ(server.streamCorked(), std::nullopt); // the server holds no stream of ours
    const qint64 before = loopThreadSwitches();
    ASSERT_GE(before, 0);
    runEventLoopFor(500);
    EXPECT_EQ(loopThreadSwitches(), before);
    EXPECT_FALSE(output.watching() || output.closing());
    EXPECT_TRUE(output.connected());
}

// A server gone while nothing was read is nobody's error; the next text connects afresh.
TEST_F(PulseAudioOutputTest, AServerGoneWhileIdleIsFoundAgainByTheNextText) {
    SoundServer server;
    ASSERT_TRUE(server.start());
    createEngine();
    ASSERT_TRUE(WaitUntil([&] { return m_output->connected(); }));
    ASSERT_TRUE(server.kill());
    ASSERT_TRUE(WaitUntil([&] { return !m_output->connected(); }));
    ASSERT_TRUE(server.start());
    Recording recording(server);
    ASSERT_TRUE(recording.started());
    ASSERT_TRUE(speak(Heard));
    EXPECT_TRUE(m_heard.errors.isEmpty()) << m_heard.errors.join('|').toStdString();
    EXPECT_GT(recording.loudSamples(), 22050 / 2);
}

// Audio written while the stream is being made is kept (as much as the stream's buffer takes) and
// reaches the server as soon as the stream is ready, corked if a pause came meanwhile. The server
// is stopped for that while: the stream cannot get ready before it goes on.
TEST_F(PulseAudioOutputTest, AudioWrittenWhileTheStreamIsMadeIsHeardAsSoonAsItIsReady) {
    SoundServer server;
    ASSERT_TRUE(server.start());
    Recording recording(server);
    ASSERT_TRUE(recording.started());
    PulseAudioOutput output;
    ASSERT_TRUE(WaitUntil([&] { return output.connected(); }));
    ASSERT_TRUE(server.signal(QStringLiteral("STOP")));
    output.open(22050);
    const std::vector<int16_t> samples(22050, 8000);
    const qint64 early = output.write(samples.data(), qint64(samples.size()));
    const bool readyTooSoon = output.streamReady();
    const qint64 more = output.write(samples.data(), qint64(samples.size()));
    output.setSuspended(true);
    ASSERT_TRUE(server.signal(QStringLiteral("CONT")));
    ASSERT_FALSE(readyTooSoon);
    EXPECT_EQ(early, 22050 / 5); // the stream's buffer: 200 ms
    EXPECT_EQ(more, 0);

    ASSERT_TRUE(WaitUntil([&] { return output.streamReady(); }));
    EXPECT_EQ(server.streamCorked(), true);
    EXPECT_EQ(output.playedSamples(), 0);
    output.setSuspended(false);
    ASSERT_TRUE(WaitUntil([&] { return output.playedSamples() == early; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return !output.watching(); }));
    EXPECT_TRUE(output.failure().isEmpty());
    const qint64 loud = recording.loudSamples();
    EXPECT_GE(loud, early * 9 / 10);
    EXPECT_LE(loud, early);
}

TEST_F(PulseAudioOutputTest, BareOutputPlaysDiscardsAndReopensAtAnotherRate) {
    SoundServer server;
    ASSERT_TRUE(server.start());
    PulseAudioOutput output;
    int progress = 0;
    output.setProgressHandler([&] { ++progress; });
    output.open(22050);
    ASSERT_TRUE(WaitUntil([&] { return output.streamReady(); }));
    const std::vector<int16_t> samples(2205, 1000);
    ASSERT_EQ(output.write(samples.data(), qint64(samples.size())), qint64(samples.size()));
    EXPECT_TRUE(output.watching());
    output.discard(); // Stop: what was written is dropped, and nothing is left to watch
    EXPECT_FALSE(output.watching());
    EXPECT_EQ(output.playedSamples(), 0);
    ASSERT_TRUE(WaitUntil([&] { return output.streamReady(); }));
    EXPECT_TRUE(output.corked());
    ASSERT_EQ(output.write(samples.data(), qint64(samples.size())), qint64(samples.size()));
    EXPECT_TRUE(WaitUntil([&] { return !output.watching(); }, 10000)); // stops once all is heard
    EXPECT_EQ(output.playedSamples(), qint64(samples.size()));
    EXPECT_GT(progress, 0);

    // A text of another rate gets a stream of its own, whose clock counts at that rate.
    output.open(16000);
    EXPECT_EQ(output.sampleRate(), 16000);
    EXPECT_EQ(output.playedSamples(), 0);
    ASSERT_TRUE(WaitUntil([&] { return output.streamReady(); }));
    const std::vector<int16_t> other(1600, 1000);
    ASSERT_EQ(output.write(other.data(), qint64(other.size())), qint64(other.size()));
    EXPECT_TRUE(WaitUntil([&] { return output.playedSamples() == qint64(other.size()); }, 10000));
    EXPECT_EQ(output.streamsStarted(), 3);
    EXPECT_TRUE(output.failure().isEmpty());
}

TEST_F(PulseAudioOutputTest, ServerKilledMidTextEndsItReportsOnceAndTheNextTextIsHeard) {
    SoundServer server;
    ASSERT_TRUE(server.start());
    createEngine();
    const QString text = longText();
    const int first = m_engine->Speak(text, SVSFlagsAsync);
    const int queued = m_engine->Speak(text, SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return m_heard.words >= 3; }, 30000));
    ASSERT_TRUE(server.kill());
    ASSERT_TRUE(WaitUntil([&] { return m_heard.ended == queued; }, 30000));
    EXPECT_GE(queued, first);
    ASSERT_EQ(m_heard.errors.size(), 1);
    EXPECT_TRUE(m_heard.errors[0].startsWith("The connection to the sound server was lost"))
        << m_heard.errors[0].toStdString();
    EXPECT_EQ(m_engine->Status()->RunningState(), SRSEDone);

    ASSERT_TRUE(server.start());
    Recording recording(server);
    ASSERT_TRUE(recording.started());
    ASSERT_TRUE(speak(Heard));
    EXPECT_EQ(m_heard.errors.size(), 1) << m_heard.errors.join('|').toStdString();
    EXPECT_GT(recording.loudSamples(), 22050 / 2);
}

TEST_F(PulseAudioOutputTest, NoServerAtStartThenOneStartsAndTheFirstTextIsHeard) {
    SoundServer server; // not started yet
    createEngine();
    EXPECT_TRUE(speak(Heard));
    ASSERT_EQ(m_heard.errors.size(), 1);
    EXPECT_TRUE(m_heard.errors[0].startsWith("No audio output can be opened"))
        << m_heard.errors[0].toStdString();

    ASSERT_TRUE(server.start());
    Recording recording(server);
    ASSERT_TRUE(recording.started());
    ASSERT_TRUE(speak(Heard));
    EXPECT_EQ(m_heard.errors.size(), 1) << m_heard.errors.join('|').toStdString();
    EXPECT_GT(recording.loudSamples(), 22050 / 2);
}

// A sink suspended under a text, or a server that stops answering: the text ends once the output
// has been silent for the watch's bound (short here), with advice, and the next text is heard.
struct Silencing {
    const char *name;
    std::function<bool(SoundServer &)> silence;
    std::function<bool(SoundServer &)> restore;
};

class SilentOutput : public PulseAudioOutputTest, public testing::WithParamInterface<Silencing> {};

TEST_P(SilentOutput, EndsTheTextWithAdviceAndTheNextTextIsHeard) {
    SoundServer server;
    ASSERT_TRUE(server.start());
    auto output = std::make_unique<PulseAudioOutput>();
    m_output = output.get();
    PlaybackWatch watch;
    watch.bound = std::chrono::milliseconds(600);
    m_engine = InProcessEngine::create(std::move(output), watch);
    m_engine->Advise(&m_heard);
    const int stream = m_engine->Speak(longText(), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return m_heard.words >= 2; }, 30000))
        << m_heard.ended << " " << m_heard.errors.join('|').toStdString();
    ASSERT_TRUE(GetParam().silence(server));
    const bool ended = WaitUntil([&] { return m_heard.ended == stream; }, 30000);
    ASSERT_TRUE(GetParam().restore(server));
    ASSERT_TRUE(ended);
    ASSERT_EQ(m_heard.errors.size(), 1);
    EXPECT_EQ(m_heard.errors[0], SpeechPlayer::StalledMessage);
    EXPECT_FALSE(m_output->isOpen());

    Recording recording(server);
    ASSERT_TRUE(recording.started());
    EXPECT_TRUE(speak(Heard));
    EXPECT_EQ(m_heard.errors.size(), 1) << m_heard.errors.join('|').toStdString();
    EXPECT_GT(recording.loudSamples(), 22050 / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SilentOutput,
    testing::Values(Silencing{"SuspendedSink", [](SoundServer &s) { return s.suspendSink(true); },
                              [](SoundServer &s) { return s.suspendSink(false); }},
                    Silencing{"ServerStopsAnswering",
                              [](SoundServer &s) { return s.signal(QStringLiteral("STOP")); },
                              [](SoundServer &s) { return s.signal(QStringLiteral("CONT")); }}),
    [](const testing::TestParamInfo<Silencing> &info) { return info.param.name; });

} // namespace
