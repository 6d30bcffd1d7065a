#include "speech/engine/qt_audio_output.h"

#include "platform/exception.h"
#include "speech/engine/espeak_engine.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Qt connects to the sound server once per process, so a process runs either the first test
// (no server) or the second (the private server of scripts/pulse-test-server.sh).

TEST(QtAudioOutput, OpeningWithoutSoundServerThrowsWithAdvice) {
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "a sound server is configured";
    qputenv("PULSE_SERVER", "unix:/nonexistent/kavix-no-server");
    QtAudioOutput output;
    try {
        output.open(22050);
        ADD_FAILURE() << "open did not throw";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith("No audio output can be opened")) << e.what();
    }
    EXPECT_FALSE(output.isOpen());
    qunsetenv("PULSE_SERVER");
}

class SpeechEnd : public ISpeechVoiceEvents {
public:
    bool started = false;
    bool ended = false;
    int words = 0;
    void StartStream(int, const QVariant &) override { started = true; }
    void EndStream(int, const QVariant &) override { ended = true; }
    void Word(int, const QVariant &, int, int) override { ++words; }
    void Sentence(int, const QVariant &, int, int) override {}
};

TEST(QtAudioOutput, SpeechReachesTheSoundServer) {
    const QString monitor = qEnvironmentVariable("KAVIX_PULSE_MONITOR");
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || monitor.isEmpty())
        GTEST_SKIP() << "no test sound server: eval \"$(scripts/pulse-test-server.sh)\"";

    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("heard.raw"));
    // A low-latency reader keeps the null sink rendering in small blocks.
    QProcess parec;
    parec.start(QStringLiteral("parec"),
                {QStringLiteral("-d"), monitor, QStringLiteral("--latency-msec=20"),
                 QStringLiteral("--format=s16le"), QStringLiteral("--rate=22050"),
                 QStringLiteral("--channels=1"), QStringLiteral("--raw"), recording});
    ASSERT_TRUE(parec.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return QFile(recording).size() > 0; }, 10000));

    auto engine = EspeakEngine::create(std::make_unique<QtAudioOutput>());
    SpeechEnd events;
    engine->Advise(&events);
    engine->Speak(QStringLiteral("Hello, this is Kavix speaking through a real sound server."),
                  SVSFlagsAsync);
    EXPECT_TRUE(WaitUntil([&] { return events.ended; }, 30000));
    EXPECT_TRUE(events.started);
    EXPECT_GE(events.words, 8);
    EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);
    engine->Advise(nullptr);
    engine.reset();

    parec.terminate();
    parec.waitForFinished();
    QFile file(recording);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto *samples = reinterpret_cast<const int16_t *>(bytes.constData());
    int loudest = 0;
    qint64 loud = 0;
    for (qsizetype i = 0; i < bytes.size() / 2; ++i) {
        loudest = std::max(loudest, std::abs(int(samples[i])));
        loud += std::abs(int(samples[i])) > 500;
    }
    EXPECT_GT(loudest, 2000);
    EXPECT_GT(loud, 22050 / 2); // at least half a second of sound
}

} // namespace

namespace {

// Idle must cost nothing: no polling once what was written has been heard, none after a
// discard with nothing written; the stream is kept corked for a text that follows at once, and
// closed a moment later, leaving no timer behind.
TEST(QtAudioOutput, IdleStreamIsKeptCorkedAndNeverPolls) {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") ||
        qEnvironmentVariableIsEmpty("KAVIX_PULSE_MONITOR"))
        GTEST_SKIP() << "no test sound server: eval \"$(scripts/pulse-test-server.sh)\"";
    auto owned = std::make_unique<QtAudioOutput>();
    QtAudioOutput *output = owned.get();
    auto engine = EspeakEngine::create(std::move(owned));
    SpeechEnd events;
    engine->Advise(&events);
    for (int text = 1; text <= 2; ++text) {
        SCOPED_TRACE(text);
        events.ended = false;
        engine->Speak(QStringLiteral("Two words."), SVSFlagsAsync);
        ASSERT_TRUE(WaitUntil([&] { return events.ended; }, 30000));
        EXPECT_TRUE(output->isOpen());
        EXPECT_TRUE(output->corked());
        EXPECT_FALSE(output->polling());
    }
    EXPECT_EQ(output->streamsStarted(), 1); // the second text reused the first one's stream

    events.ended = false;
    QString longText;
    while (longText.size() < 100000)
        longText += QStringLiteral("A sentence that goes on and on for a while. ");
    engine->Speak(longText, SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return events.words >= 3; }, 30000));
    engine->Skip(QStringLiteral("Sentence"), INT_MAX);
    ASSERT_TRUE(WaitUntil([&] { return events.ended; }, 30000));
    EXPECT_TRUE(output->corked());
    EXPECT_FALSE(output->polling());
    EXPECT_TRUE(WaitUntil([&] { return !output->isOpen(); }, 10000));
    EXPECT_FALSE(output->polling() || output->closing());
    engine->Advise(nullptr);
    engine.reset();

    QtAudioOutput bare;
    bare.open(22050);
    const std::vector<int16_t> samples(2205, 1000);
    ASSERT_EQ(bare.write(samples.data(), qint64(samples.size())), qint64(samples.size()));
    EXPECT_TRUE(bare.polling());
    bare.discard(); // Stop: what was written is dropped, and nothing is left to watch
    EXPECT_FALSE(bare.polling());
    EXPECT_TRUE(bare.corked());
    ASSERT_EQ(bare.write(samples.data(), qint64(samples.size())), qint64(samples.size()));
    EXPECT_TRUE(WaitUntil([&] { return !bare.polling(); }, 10000)); // stops once all is heard
    EXPECT_EQ(bare.playedSamples(), qint64(samples.size()));
}

} // namespace
