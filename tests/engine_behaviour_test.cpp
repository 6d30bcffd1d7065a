// One table of what every engine must do, run against each engine installed here: espeak-ng
// and flite in-process (on the null output, whose clock the test moves), the speech service
// the test command starts (which plays in real time), and the composite the program speaks
// through. The stream rules at the end are those of the ledger every engine shares.
#include "speech/engine/composite_engine.h"
#include "speech/engine/in_process/flite_library.h"
#include "speech/engine/in_process/flite_synthesizer.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/engine/speechd_engine.h"
#include "tests/support/engine_events.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// One engine under test. output is null for an engine that plays its own audio.
struct Subject {
    SpeechVoice engine;
    NullAudioOutput *output = nullptr;
    int sampleRate = 0;
};

struct EngineCase {
    const char *name;
    // Fills the subject, or returns why this engine cannot run here.
    std::function<QString(Subject &)> make;
};

// The null output plays only when a test says so, however slowly the machine runs; giving up on
// a silent output is the player test's matter.
std::shared_ptr<InProcessEngine> makeInProcess(Subject &s) {
    auto output = std::make_unique<NullAudioOutput>();
    s.output = output.get();
    PlaybackWatch watch;
    watch.bound = std::chrono::minutes(2);
    return InProcessEngine::create(std::move(output), watch);
}

QString makeEspeak(Subject &s) {
    auto engine = makeInProcess(s);
    s.sampleRate = engine->sampleRate();
    s.engine = engine;
    return {};
}

QString makeFlite(Subject &s) {
    if (FliteLibrary::installedVoices().empty())
        return QStringLiteral("no flite voice installed");
    auto engine = makeInProcess(s);
    const SpeechTokens voices = engine->GetVoices({}, {});
    engine->SetVoice(voices->Item(voices->Count() - 1)); // flite's come last: slt, clustergen
    s.sampleRate = FliteSynthesizer::sampleRate(FliteLibrary::installedVoices().back().name);
    s.engine = engine;
    return {};
}

QString makeSpeechd(Subject &s) {
    if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS"))
        return QStringLiteral("no speech service started for the tests");
    auto engine = SpeechdEngine::create();
    if (!WaitUntil([&] { return engine->voicesKnown(); }, 20000) || !engine->connected())
        return QStringLiteral("the speech service does not answer");
    const SpeechTokens voices = engine->GetVoices({}, {});
    for (int i = 0; i < voices->Count(); ++i)
        if (voices->Item(i)->GetAttribute("Language").startsWith("en")) {
            engine->SetVoice(voices->Item(i));
            break;
        }
    s.engine = engine;
    return {};
}

// The composite as the program builds it, speaking through espeak-ng on the null output, with
// the speech service beside it where one runs.
QString makeComposite(Subject &s) {
    auto local = makeInProcess(s);
    s.sampleRate = local->sampleRate();
    s.engine =
        std::make_shared<CompositeEngine>(std::vector<SpeechVoice>{local, SpeechdEngine::create()});
    return {};
}

class EngineBehaviour : public testing::TestWithParam<EngineCase> {
protected:
    void SetUp() override {
        const QString skip = GetParam().make(m_subject);
        if (!skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        engine().Advise(&m_heard);
    }
    void TearDown() override {
        EXPECT_EQ(m_heard.errors, QStringList());
        if (m_subject.engine)
            m_subject.engine->Advise(nullptr);
        m_subject.engine.reset();
    }

    ISpeechVoice &engine() { return *m_subject.engine; }
    bool inProcess() const { return m_subject.output != nullptr; }
    // Plays a tenth of a second per poll (in-process), or lets the service play, until pred.
    bool playUntil(const std::function<bool()> &pred, int timeoutMs = 60000) {
        return PlayUntil(m_subject.output, m_subject.sampleRate / 10, pred, timeoutMs);
    }
    bool playToEnd(int stream) {
        return playUntil([&] { return m_heard.has("EndStream", stream); });
    }
    int state() { return engine().Status()->RunningState(); }

    Subject m_subject;
    Recorder m_heard;
};

const QString LongText = QStringLiteral(
    "This text is long enough to be interrupted while it is spoken. It goes on for a while, "
    "sentence after sentence, so that there is always more of it to come. And then some more "
    "words follow, and more again, until the listener has heard quite enough of it.");

TEST_P(EngineBehaviour, EventsComeInOrderAndTheTextCountsAsSpokenUntilItsEnd) {
    const int stream =
        engine().Speak(QStringLiteral("Hello world. This is a test."), SVSFlagsAsync);
    EXPECT_EQ(state(), SRSEIsSpeaking);
    int stateInEnd = 0;
    m_heard.onEvent = [&](const Heard &e) {
        if (e.kind == "EndStream")
            stateInEnd = state();
    };
    ASSERT_TRUE(playToEnd(stream));
    EXPECT_EQ(m_heard.kinds().join(' '), "StartStream Sentence Word Sentence Word EndStream");
    EXPECT_EQ(stateInEnd, SRSEIsSpeaking);
    EXPECT_EQ(state(), SRSEDone);
}

TEST_P(EngineBehaviour, ASecondTextQueuesBehindTheFirst) {
    const int first = engine().Speak(QStringLiteral("First one here."), SVSFlagsAsync);
    const int second = engine().Speak(QStringLiteral("Then the second."), SVSFlagsAsync);
    ASSERT_TRUE(playToEnd(second));
    EXPECT_EQ(
        m_heard.order(),
        QStringLiteral("StartStream %1,Word %1,EndStream %1,StartStream %2,Word %2,EndStream %2")
            .arg(first)
            .arg(second));
    EXPECT_EQ(m_heard.count("Word"), 6);
}

TEST_P(EngineBehaviour, WordSpansAreExactForAMixedText) {
    const QString text =
        QStringLiteral("Hello, \"world\"! Caf\u00e9 costs 3 dollars;\nna\u00efve end.");
    const int stream = engine().Speak(text, SVSFlagsAsync);
    ASSERT_TRUE(playToEnd(stream));
    EXPECT_EQ(m_heard.spans("Word", text).join('|'),
              "Hello|world|Caf\u00e9|costs|3|dollars|na\u00efve|end");
    EXPECT_TRUE(m_heard.spans("Sentence", text).value(0).startsWith("Hello,"));
}

TEST_P(EngineBehaviour, PauseHoldsUntilResume) {
    const int stream = engine().Speak(LongText, SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.count("Word") > 0; }));
    engine().Pause();
    const int words = m_heard.count("Word");
    // Held: however long the output runs, nothing more is heard (the service may finish the
    // word it is in).
    playUntil([] { return false; }, 1500);
    EXPECT_LE(m_heard.count("Word"), words + (inProcess() ? 0 : 1));
    const int stopped = m_heard.count("Word");
    playUntil([] { return false; }, 1000);
    EXPECT_EQ(m_heard.count("Word"), stopped);
    EXPECT_FALSE(m_heard.has("EndStream", stream));
    EXPECT_EQ(state(), SRSEIsSpeaking);
    engine().Resume();
    const int held = m_heard.count("Word");
    ASSERT_TRUE(playUntil([&] { return m_heard.count("Word") > held + 1; }));
    engine().Skip(QStringLiteral("Sentence"), INT_MAX);
    ASSERT_TRUE(playToEnd(stream));
}

TEST_P(EngineBehaviour, SkipEndsTheText) {
    const int stream = engine().Speak(LongText, SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.count("Word") > 0; }));
    EXPECT_GT(engine().Skip(QStringLiteral("Sentence"), INT_MAX), 0);
    const int words = m_heard.count("Word");
    ASSERT_TRUE(playToEnd(stream));
    EXPECT_LE(m_heard.count("Word"), words + 1);
    EXPECT_LT(m_heard.count("Word"), 20);
    EXPECT_EQ(state(), SRSEDone);
}

TEST_P(EngineBehaviour, StopAtTheVeryStartStillStartsAndEndsTheText) {
    const int stream = engine().Speak(LongText, SVSFlagsAsync);
    engine().Skip(QStringLiteral("Sentence"), INT_MAX);
    ASSERT_TRUE(playToEnd(stream));
    EXPECT_EQ(m_heard.events.front().kind, "StartStream");
    EXPECT_EQ(m_heard.events.back().kind, "EndStream");
    EXPECT_LT(m_heard.count("Word"), 3);
    EXPECT_EQ(state(), SRSEDone);
}

// What the service played while f ran, from its sink's monitor: 16-bit samples at 22050 Hz.
constexpr int MonitorRate = 22050;
std::vector<qint16> recordService(const QByteArray &monitor, const std::function<void()> &f) {
    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("--device=") + QString::fromUtf8(monitor),
                    QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
                    QStringLiteral("--rate=%1").arg(MonitorRate), QStringLiteral("--raw")});
    if (!recorder.waitForStarted(5000))
        return {};
    f();
    WaitUntil([] { return false; }, 300); // what is still on its way through the server
    recorder.kill();
    recorder.waitForFinished(5000);
    const QByteArray raw = recorder.readAllStandardOutput();
    std::vector<qint16> samples;
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
        samples.push_back(qint16(quint8(raw[i]) | (quint8(raw[i + 1]) << 8)));
    return samples;
}

// From the first sound to the last, in samples: the silence before and after a text is the
// output's, not the voice's.
qint64 soundingLength(const std::vector<qint16> &samples) {
    const auto loud = [](qint16 v) { return std::abs(int(v)) > 300; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return first == samples.end() ? 0 : qint64((samples.rend() - last) - (first - samples.begin()));
}

TEST_P(EngineBehaviour, RateTenDoublesTheSpeedAndMinusTenHalvesIt) {
    const QByteArray monitor = qgetenv("KAVIX_SPEECHD_MONITOR");
    if (!inProcess() && monitor.isEmpty())
        GTEST_SKIP() << "no sink of the service's own to record";
    const QString &text = LongText;
    auto length = [&](int rate) {
        engine().SetRate(rate);
        EXPECT_EQ(engine().Rate(), rate);
        m_heard.events.clear();
        std::vector<qint16> samples;
        auto speak = [&] {
            const int stream = engine().Speak(text, SVSFlagsAsync);
            EXPECT_TRUE(playToEnd(stream));
        };
        if (!inProcess())
            return double(soundingLength(recordService(monitor, speak))) / MonitorRate;
        m_subject.output->onWrite = [&](const int16_t *data, qint64 n) {
            samples.insert(samples.end(), data, data + n);
        };
        speak();
        m_subject.output->onWrite = nullptr;
        return double(soundingLength(samples)) / m_subject.sampleRate;
    };
    const double normal = length(0);
    ASSERT_GT(normal, 5.0);
    // The service's sound is recorded as it plays: on a loaded machine its output's underruns
    // stretch and its pauses shift, which the samples an in-process engine writes never show.
    const double within = inProcess() ? 0.05 : 0.1;
    EXPECT_NEAR(length(-10) / normal, 2.0, 2.0 * within) << normal << " s at rate 0";
    EXPECT_NEAR(length(10) / normal, 0.5, 0.5 * within) << normal << " s at rate 0";
}

// How loud: the root of the samples' energy, so that the silence before and after a text,
// which a recording holds more or less of, counts for nothing.
double loudness(const std::vector<qint16> &samples) {
    double sum = 0;
    for (const qint16 sample : samples)
        sum += double(sample) * sample;
    return std::sqrt(sum);
}

// Volume is one loudness scale on every engine: the samples times volume / 100.
TEST_P(EngineBehaviour, VolumeScalesTheLoudnessAlikeOnEveryEngine) {
    const QByteArray monitor = qgetenv("KAVIX_SPEECHD_MONITOR");
    if (!inProcess() && monitor.isEmpty())
        GTEST_SKIP() << "no sink of the service's own to record";
    const QString text = QStringLiteral("Loud and soft, the same words.");
    auto heard = [&](int volume) {
        engine().SetVolume(volume);
        EXPECT_EQ(engine().Volume(), volume);
        m_heard.events.clear();
        auto speak = [&] {
            const int stream = engine().Speak(text, SVSFlagsAsync);
            EXPECT_TRUE(playToEnd(stream));
        };
        if (!inProcess())
            return loudness(recordService(monitor, speak));
        std::vector<qint16> samples;
        m_subject.output->onWrite = [&](const int16_t *data, qint64 n) {
            samples.insert(samples.end(), data, data + n);
        };
        speak();
        m_subject.output->onWrite = nullptr;
        return loudness(samples);
    };
    const double full = heard(100);
    const double half = heard(50);
    const double quarter = heard(25);
    const double none = heard(0);
    ASSERT_GT(full, 0);
    // The service's sound is recorded as it plays, through the sound server's resampling.
    const double within = inProcess() ? 0.05 : 0.1;
    EXPECT_NEAR(half / full, 0.5, 0.5 * within) << full << " " << half << " " << quarter;
    EXPECT_NEAR(quarter / full, 0.25, 0.25 * within) << half / full;
    EXPECT_LT(none / full, 0.01);
}

// A copy read aloud as it arrives: of the texts waiting behind the one being heard, only the
// latest is read; the one heard goes on, and a Stop from the dropped text's end stops nothing.
TEST_P(EngineBehaviour, ReplacingTheQueuedTextsKeepsTheOneHeardAndReadsOnlyTheLatest) {
    m_heard.onEvent = [&](const Heard &e) {
        if (e.kind == "EndStream" && state() == SRSEIsSpeaking)
            engine().Skip(QStringLiteral("Sentence"), INT_MAX);
    };
    const QString heard = QStringLiteral("The text being heard.");
    const int first = engine().Speak(heard, SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.has("Word", first); }));
    const int stale = engine().Speak(QStringLiteral("An older copy."), SVSFlagsAsync);
    const int staler = engine().Speak(QStringLiteral("Another one."), SVSFlagsAsync);
    const QString latest = QStringLiteral("The latest copy.");
    const int last = engine().Speak(latest, SVSFlagsAsync | SVSFlagsReplaceQueued);
    ASSERT_TRUE(playToEnd(last));

    QStringList words = m_heard.spans("Word", heard, first);
    words.erase(std::unique(words.begin(), words.end()), words.end()); // a word cut into, again
    EXPECT_EQ(words, QStringList({"The", "text", "being", "heard"}));
    for (const int dropped : {stale, staler}) {
        EXPECT_EQ(m_heard.kinds(dropped), QStringList({"StartStream", "EndStream"}));
    }
    EXPECT_EQ(m_heard.spans("Word", latest, last), QStringList({"The", "latest", "copy"}));
    EXPECT_EQ(state(), SRSEDone);
}

// The stream rules.

TEST_P(EngineBehaviour, SpeakNumbersTheStreamsAndEachHasOneStartAndOneEnd) {
    std::vector<int> streams;
    for (const char *text : {"One.", "Two.", "Three."})
        streams.push_back(engine().Speak(QString::fromLatin1(text), SVSFlagsAsync));
    EXPECT_EQ(streams, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(playToEnd(3));
    for (const int stream : streams) {
        EXPECT_EQ(m_heard.count("StartStream", stream), 1) << stream;
        EXPECT_EQ(m_heard.count("EndStream", stream), 1) << stream;
        EXPECT_EQ(m_heard.kinds(stream).front(), "StartStream");
        EXPECT_EQ(m_heard.kinds(stream).back(), "EndStream");
    }
    EXPECT_EQ(engine().Speak(QStringLiteral("Four."), SVSFlagsAsync), 4);
    ASSERT_TRUE(playToEnd(4));
}

// A handler may run an event loop (the Speak command pumps messages), so events nest; a Skip
// ends the text that the innermost event belongs to, except in the EndStream of a text that
// came to its end by itself.
TEST_P(EngineBehaviour, SkipInsideAnEndStreamTargetsTheRightText) {
    struct Case {
        const char *name;
        bool stopFirst; // Stop while the first text is heard, before its end
        bool nested;    // the first one's EndStream plays the second; Skip in its first word
        QString second;
        int secondWords; // heard of the second text
    };
    const Case cases[] = {
        {"a text that ended by itself leaves the next one to play", false, false,
         QStringLiteral("Then the second text."), 4},
        {"a stopped text's end carries the Stop on to the next one", true, false, LongText, 0},
        {"a word of the next text, nested in the first one's end, stops the next text", false, true,
         LongText, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_heard.onEvent = nullptr;
        m_heard.events.clear();
        const int first =
            engine().Speak(c.stopFirst ? LongText : QStringLiteral("One."), SVSFlagsAsync);
        const int second = engine().Speak(c.second, SVSFlagsAsync);
        int skipped = -1;
        bool inFirstEnd = false;
        m_heard.onEvent = [&](const Heard &e) {
            if (c.nested && inFirstEnd && e.kind == "Word" && e.stream == second && skipped < 0)
                skipped = engine().Skip(QStringLiteral("Sentence"), INT_MAX);
            if (e.kind != "EndStream" || e.stream != first)
                return;
            if (c.nested) {
                inFirstEnd = true;
                EXPECT_TRUE(playUntil([&] { return m_heard.has("EndStream", second); }));
                inFirstEnd = false;
            } else {
                skipped = engine().Skip(QStringLiteral("Sentence"), INT_MAX);
            }
        };
        if (c.stopFirst) {
            ASSERT_TRUE(playUntil([&] { return m_heard.has("Word", first); }));
            engine().Skip(QStringLiteral("Sentence"), INT_MAX);
        }
        ASSERT_TRUE(playToEnd(second));
        m_heard.onEvent = nullptr;
        EXPECT_EQ(m_heard.count("Word", second), c.secondWords);
        if (c.nested) {
            EXPECT_GT(skipped, 0);
        } else if (!c.stopFirst) {
            EXPECT_EQ(skipped, 0);
        }
        EXPECT_EQ(m_heard.count("EndStream", second), 1);
        EXPECT_EQ(state(), SRSEDone);
    }
}

TEST_P(EngineBehaviour, OneStopEndsTwentyQueuedTexts) {
    // The reading control's Stop, which every EndStream runs: Skip while speaking.
    int skips = 0;
    m_heard.onEvent = [&](const Heard &e) {
        if (e.kind == "EndStream" && state() == SRSEIsSpeaking) {
            engine().Skip(QStringLiteral("Sentence"), INT_MAX);
            ++skips;
        }
    };
    const int first = engine().Speak(LongText, SVSFlagsAsync);
    int last = first;
    for (int i = 1; i <= 20; ++i)
        last = engine().Speak(QStringLiteral("Queued text number %1.").arg(i), SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.has("Word", first); }));
    engine().Skip(QStringLiteral("Sentence"), INT_MAX);
    ASSERT_TRUE(playToEnd(last));
    for (int stream = first; stream <= last; ++stream) {
        EXPECT_EQ(m_heard.count("StartStream", stream), 1) << stream;
        EXPECT_EQ(m_heard.count("EndStream", stream), 1) << stream;
        if (stream != first) {
            EXPECT_EQ(m_heard.count("Word", stream), 0) << stream << " was read";
        }
    }
    EXPECT_EQ(skips, 21); // each EndStream ran the Stop
    EXPECT_EQ(state(), SRSEDone);
}

TEST_P(EngineBehaviour, StatusWhilePausedCountsTheTextsAsSpoken) {
    engine().Pause();
    EXPECT_EQ(state(), SRSEDone); // nothing to hold
    engine().Resume();

    const int stream = engine().Speak(LongText, SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.has("Word", stream); }));
    engine().Pause();
    EXPECT_EQ(state(), SRSEIsSpeaking);
    const int queued = engine().Speak(QStringLiteral("Spoken while paused."), SVSFlagsAsync);
    playUntil([] { return false; }, 500);
    EXPECT_EQ(state(), SRSEIsSpeaking);
    EXPECT_FALSE(m_heard.has("StartStream", queued));
    EXPECT_FALSE(m_heard.has("EndStream", stream));
    engine().Skip(QStringLiteral("Sentence"), INT_MAX);
    engine().Resume();
    ASSERT_TRUE(playToEnd(queued));
    EXPECT_EQ(m_heard.count("Word", queued), 3);
    EXPECT_EQ(state(), SRSEDone);
}

// The service reads a text of ours as it reads the same text handed to it as one plain message
// at the same rate and volume: every word marked, and no pause added between its sentences.
TEST(SpeechService, APlainTextTakesAsLongAsTheServiceReadingItAsOneMessage) {
    const QByteArray monitor = qgetenv("KAVIX_SPEECHD_MONITOR");
    if (monitor.isEmpty())
        GTEST_SKIP() << "no sink of the service's own to record";
    if (QStandardPaths::findExecutable(QStringLiteral("spd-say")).isEmpty())
        GTEST_SKIP() << "spd-say is not installed";
    Subject subject;
    if (const QString skip = makeSpeechd(subject); !skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    const QString text = QStringLiteral(
        "The quick brown fox jumps over the lazy dog, and then it runs away. Nobody saw it "
        "again, not even the farmer. In the evening, when the sun went down, the dog was still "
        "asleep. It had been a long day, after all.");
    // The plain message first: the service's espeak-ng takes a volume set after another
    // client's message only in part, which the next test would hear.
    const QStringList id = subject.engine->Voice()->Id().split(u':'); // speechd:module:voice
    ASSERT_GE(id.size(), 3);
    const QString module = id[1];
    // A recording only ever grows (the output's underruns on a loaded machine, another test's
    // message queued in between): the shorter of two is the text's own length. The plain message
    // queues as ours do, rather than giving way to every other client's.
    qint64 plain = LLONG_MAX, ours = LLONG_MAX;
    for (int round = 0; round < 2; ++round)
        plain = std::min(
            plain, soundingLength(recordService(monitor, [&] {
                QProcess say;
                say.start(QStringLiteral("spd-say"),
                          {QStringLiteral("--wait"), QStringLiteral("-P"),
                           QStringLiteral("message"), QStringLiteral("-o"), module,
                           QStringLiteral("-y"), id.mid(2).join(u':'), QStringLiteral("-r"),
                           QString::number(SpeechdEngine::serviceRate(module, 0)),
                           QStringLiteral("-i"),
                           QString::number(SpeechdEngine::serviceVolume(module, 100)), text});
                EXPECT_TRUE(say.waitForFinished(60000));
            })));
    for (int round = 0; round < 2; ++round) {
        Recorder heard;
        subject.engine->Advise(&heard);
        ours = std::min(
            ours, soundingLength(recordService(monitor, [&] {
                const int stream = subject.engine->Speak(text, SVSFlagsAsync);
                EXPECT_TRUE(PlayUntil(nullptr, 0, [&] { return heard.has("EndStream", stream); }));
            })));
        subject.engine->Advise(nullptr);
        EXPECT_EQ(heard.count("Word"), int(text.split(u' ').size()));
        EXPECT_EQ(heard.errors, QStringList());
    }
    ASSERT_GT(plain, 5 * MonitorRate);
    // Ours must take no longer: a text cut into messages pauses between them. Underruns on a
    // loaded machine stretch a recording, the plain message's as well, which only makes ours
    // look shorter; the words are all there (counted above).
    const double ratio = double(ours) / double(plain);
    EXPECT_LT(ratio, 1.05) << double(plain) / MonitorRate << " s as one plain message";
    EXPECT_GT(ratio, 0.8) << double(plain) / MonitorRate << " s as one plain message";
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineBehaviour,
                         testing::Values(EngineCase{"espeak_ng", makeEspeak},
                                         EngineCase{"flite", makeFlite},
                                         EngineCase{"speech_service", makeSpeechd},
                                         EngineCase{"composite", makeComposite}),
                         [](const testing::TestParamInfo<EngineCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
