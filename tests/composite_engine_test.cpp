#include "speech/engine/composite_engine.h"

#include "platform/exception.h"
#include "platform/registry_store.h"
#include "speech/engine/in_process/flite_library.h"
#include "speech/engine/in_process/flite_synthesizer.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/engine/speechd_engine.h"
#include "tests/support/engine_events.h"
#include "tests/support/fake_engine.h"
#include "tests/support/own_speech_service.h"
#include "tests/support/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>

namespace {

// The speech service the test command started, if any, before a fixture hides it.
const QByteArray TestService = qgetenv("SPEECHD_ADDRESS");

class CompositeEngineTest : public testing::Test {
protected:
    void SetUp() override {
        if (FliteLibrary::installedVoices().empty())
            GTEST_SKIP() << "no flite voice installed";
        ASSERT_TRUE(m_config.isValid());
    }
    void TearDown() override {
        if (m_engines)
            m_engines->Advise(nullptr);
        m_engines.reset();
        m_local.reset();
        m_service.reset();
    }
    void store(const QString &id) {
        RegistryStore::writeString(QString::fromUtf16(RegistryStore::SpeechVoicesKey),
                                   QString::fromUtf16(RegistryStore::DefaultTokenIdValue), id);
    }
    // The engines as the program builds them, on a null output, with a speech service that is
    // not running; other: an engine in its place.
    void start(SpeechVoice other = nullptr) {
        auto output = std::make_unique<NullAudioOutput>();
        m_output = output.get();
        m_local = InProcessEngine::create(std::move(output));
        if (!other) {
            m_service = SpeechdEngine::create();
            other = m_service;
        }
        m_engines = std::make_shared<CompositeEngine>(std::vector<SpeechVoice>{m_local, other});
        m_engines->Advise(&m_heard);
    }
    bool playUntil(const std::function<bool()> &pred) { return PlayUntil(m_output, 1600, pred); }
    // The reading control's Stop: skip now, and again inside every EndStream.
    void stop() {
        m_heard.onEvent = [this](const Heard &e) {
            if (e.kind == "EndStream")
                m_engines->Skip(QStringLiteral("Sentence"), INT_MAX);
        };
        m_engines->Skip(QStringLiteral("Sentence"), INT_MAX);
    }
    static QString fliteId(const FliteLibrary::VoiceInfo &voice) {
        return "flite:" + QString::fromStdString(voice.name);
    }
    SpeechToken find(const QString &id) {
        const SpeechTokens voices = m_engines->GetVoices({}, {});
        for (int i = 0; i < voices->Count(); ++i)
            if (voices->Item(i)->Id() == id)
                return voices->Item(i);
        return nullptr;
    }

    QTemporaryDir m_config;
    ScopedEnvironment m_home{"XDG_CONFIG_HOME", m_config.path().toUtf8()};
    ScopedEnvironment m_address{"SPEECHD_ADDRESS",
                                QByteArray("unix_socket:") + m_config.filePath("no.sock").toUtf8()};
    NullAudioOutput *m_output = nullptr;
    std::shared_ptr<InProcessEngine> m_local;
    std::shared_ptr<SpeechdEngine> m_service;
    std::shared_ptr<CompositeEngine> m_engines;
    Recorder m_heard;
};

TEST_F(CompositeEngineTest, OneListInEngineOrderWithIdsNamingTheEngine) {
    start();
    const SpeechTokens voices = m_engines->GetVoices({}, {});
    const auto &flite = FliteLibrary::installedVoices();
    ASSERT_EQ(voices->Count(), m_local->GetVoices({}, {})->Count()); // the service is not running
    const int firstFlite = voices->Count() - int(flite.size());
    EXPECT_TRUE(voices->Item(0)->Id().startsWith("espeak-ng:"));
    EXPECT_TRUE(voices->Item(firstFlite - 1)->Id().startsWith("espeak-ng:"));
    for (size_t i = 0; i < flite.size(); ++i)
        EXPECT_EQ(voices->Item(firstFlite + int(i))->Id(), fliteId(flite[i]));
    EXPECT_TRUE(voices->Item(firstFlite)
                    ->GetAttribute("Name")
                    .startsWith(u"English (America) \u2014 flite "));
    EXPECT_THROW(voices->Item(voices->Count()), Exception);
}

TEST_F(CompositeEngineTest, TheProgramsEnginesAreSharedAndListEveryInstalledEngine) {
    SpeechVoice engines = ConnectVoiceEngines();
    EXPECT_EQ(ConnectVoiceEngines(), engines);
    const SpeechTokens voices = engines->GetVoices({}, {});
    QStringList prefixes;
    for (int i = 0; i < voices->Count(); ++i) {
        const QString prefix = voices->Item(i)->Id().section(':', 0, 0);
        if (prefixes.isEmpty() || prefixes.back() != prefix)
            prefixes << prefix;
    }
    EXPECT_EQ(prefixes.join(',').toStdString(), "espeak-ng,flite"); // no service here
    EXPECT_TRUE(engines->Voice()->Id().startsWith("espeak-ng:"));
}

TEST_F(CompositeEngineTest, ASpeechServiceStartedAfterTheProgramIsFoundAtTheNextText) {
    if (const QString missing = OwnService::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    OwnService service;
    ScopedEnvironment address("SPEECHD_ADDRESS", service.address());
    const auto engines = std::dynamic_pointer_cast<CompositeEngine>(ConnectVoiceEngines());
    ASSERT_TRUE(engines);
    int arrivals = 0;
    engines->setVoicesHandler([&] { ++arrivals; });
    ASSERT_TRUE(WaitUntil([&] { return arrivals == 1; }, 20000)); // none answered at the start
    const int before = engines->GetVoices({}, {})->Count();

    ASSERT_TRUE(service.start());
    engines->Advise(&m_heard);
    const int stream = engines->Speak(QStringLiteral("Hello."), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return arrivals == 2; }, 20000));
    const SpeechTokens voices = engines->GetVoices({}, {});
    ASSERT_GT(voices->Count(), before);
    EXPECT_TRUE(voices->Item(before)->Id().startsWith(SpeechdEngine::IdPrefix));
    engines->Skip(QStringLiteral("Sentence"), INT_MAX);
    EXPECT_TRUE(WaitUntil([&] { return m_heard.has("EndStream", stream); }));
    engines->Advise(nullptr);
}

TEST_F(CompositeEngineTest, AStoredFliteVoiceIsChosenAgainAtTheNextStart) {
    const FliteLibrary::VoiceInfo &voice = FliteLibrary::installedVoices().front();
    start();
    m_engines->SetVoice(find(fliteId(voice)));
    store(m_engines->Voice()->Id()); // what choosing in the list writes
    TearDown();

    start();
    EXPECT_EQ(m_engines->Voice()->Id(), fliteId(voice));
    const int stream = m_engines->Speak(QStringLiteral("Hello there."), SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.has("EndStream", stream); }));
    EXPECT_TRUE(m_heard.has("Word", stream));
    // flite spoke it, at its voice's own rate.
    EXPECT_EQ(m_output->ratesOpened(), std::vector<int>{FliteSynthesizer::sampleRate(voice.name)});
}

TEST_F(CompositeEngineTest, AStoredVoiceOfAServiceThatIsNotRunningFallsBack) {
    store(QStringLiteral("speechd:espeak-ng:English (America)"));
    start();
    EXPECT_EQ(m_engines->Voice()->Id(), m_local->Voice()->Id());
    EXPECT_TRUE(m_engines->Voice()->Id().startsWith("espeak-ng:"));
    ASSERT_TRUE(WaitUntil([&] { return m_service->voicesKnown(); }, 10000));
    m_engines->voicesArrived(); // nothing arrived: the fallback stays
    EXPECT_EQ(m_engines->Voice()->Id(), m_local->Voice()->Id());
}

TEST_F(CompositeEngineTest, AStoredVoiceOfTheServiceIsChosenWhenItsVoicesArrive) {
    if (TestService.isEmpty())
        GTEST_SKIP() << "no speech service started for the tests";
    ScopedEnvironment service("SPEECHD_ADDRESS", TestService);
    start();
    bool arrived = false;
    m_service->setVoicesHandler([&] {
        m_engines->voicesArrived();
        arrived = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return arrived; }, 20000));
    ASSERT_TRUE(m_service->connected());
    const SpeechTokens voices = m_service->GetVoices({}, {});
    ASSERT_GT(voices->Count(), 1);
    const QString id = voices->Item(1)->Id();
    EXPECT_EQ(m_engines->GetVoices({}, {})->Item(m_engines->GetVoices({}, {})->Count() - 1)->Id(),
              voices->Item(voices->Count() - 1)->Id()); // appended at the end
    store(id);
    TearDown();

    start();
    EXPECT_EQ(m_engines->Voice()->Id(), m_local->Voice()->Id()); // not there yet
    arrived = false;
    m_service->setVoicesHandler([&] {
        m_engines->voicesArrived();
        arrived = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return arrived; }, 20000));
    EXPECT_EQ(m_engines->Voice()->Id(), id);
}

TEST_F(CompositeEngineTest, AStoredServiceVoiceReadsTheFirstTextAfterTheStart) {
    if (TestService.isEmpty())
        GTEST_SKIP() << "no speech service started for the tests";
    ScopedEnvironment service("SPEECHD_ADDRESS", TestService);
    start();
    ASSERT_TRUE(WaitUntil([&] { return m_service->voicesKnown(); }, 20000));
    QString id;
    const SpeechTokens offered = m_service->GetVoices({}, {});
    for (int i = 0; i < offered->Count() && id.isEmpty(); ++i)
        if (offered->Item(i)->GetAttribute("Language").startsWith("en"))
            id = offered->Item(i)->Id();
    ASSERT_FALSE(id.isEmpty());
    store(id);
    TearDown();

    // As the program starts: the service has not answered when the list is first filled.
    SpeechVoice program = ConnectVoiceEngines();
    EXPECT_EQ(program->Voice()->Id(), id);
    program.reset();

    start();
    m_service->setVoicesHandler([&] { m_engines->voicesArrived(); });
    m_engines->awaitVoice(1, SpeechdEngine::voiceFor(id), std::chrono::minutes(1));
    EXPECT_EQ(m_engines->Voice()->Id(), id);
    EXPECT_TRUE(find(id));
    const int stream = m_engines->Speak(QStringLiteral("Hello there."), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return m_heard.has("EndStream", stream); }, 30000));
    EXPECT_TRUE(m_heard.has("Word", stream));
    EXPECT_EQ(m_output->ratesOpened(), std::vector<int>{}); // espeak-ng in-process said nothing
    EXPECT_EQ(m_engines->Voice()->Id(), id);
}

TEST_F(CompositeEngineTest, AStoredServiceVoiceThatNeverComesIsWaitedForOnlyWithinTheBound) {
    const QString id = QStringLiteral("speechd:espeak-ng:English (America)");
    store(id);
    start(); // the service's voices never reach the composite
    m_engines->awaitVoice(1, SpeechdEngine::voiceFor(id), std::chrono::milliseconds(100));
    EXPECT_EQ(m_engines->Voice()->Id(), id);
    const int stream = m_engines->Speak(QStringLiteral("Read all the same."), SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.has("EndStream", stream); }));
    EXPECT_TRUE(m_heard.has("Word", stream));
    EXPECT_EQ(m_output->ratesOpened(), std::vector<int>{m_local->sampleRate()});
    EXPECT_EQ(m_engines->Voice()->Id(), m_local->Voice()->Id());
}

TEST_F(CompositeEngineTest, AFliteTextAfterAnEspeakTextIsHeardAfterItAtItsOwnRate) {
    start();
    const int first = m_engines->Speak(QStringLiteral("First text here."), SVSFlagsAsync);
    const FliteLibrary::VoiceInfo &voice = FliteLibrary::installedVoices().front();
    m_engines->SetVoice(find(fliteId(voice)));
    const int second = m_engines->Speak(QStringLiteral("Second text."), SVSFlagsAsync);
    EXPECT_NE(first, second);
    EXPECT_EQ(m_engines->Status()->RunningState(), SRSEIsSpeaking);
    // Until the first text has been heard to its end, the output stays at espeak-ng's rate.
    m_heard.onEvent = [&](const Heard &e) {
        if (e.kind == "EndStream" && e.stream == first) {
            EXPECT_EQ(m_output->ratesOpened(), std::vector<int>{m_local->sampleRate()});
        }
    };
    ASSERT_TRUE(playUntil([&] { return m_heard.has("EndStream", second); }));
    EXPECT_EQ(
        m_heard.order(),
        QStringLiteral("StartStream %1,Word %1,EndStream %1,StartStream %2,Word %2,EndStream %2")
            .arg(first)
            .arg(second));
    EXPECT_EQ(m_output->ratesOpened(),
              (std::vector<int>{m_local->sampleRate(), FliteSynthesizer::sampleRate(voice.name)}));
    EXPECT_EQ(m_engines->Status()->RunningState(), SRSEDone);
}

TEST_F(CompositeEngineTest, ATextReadFromAWordIsHeardInTheWholeTextsPositions) {
    start();
    const QString text = QStringLiteral("Hello there. Read from this word on.");
    const int from = int(text.indexOf(QLatin1String("this")));
    const int espeak = m_engines->Speak(SpeakRequest(text, from));
    m_engines->SetVoice(find(fliteId(FliteLibrary::installedVoices().front())));
    const int flite = m_engines->Speak(SpeakRequest(text, from));
    ASSERT_TRUE(playUntil([&] { return m_heard.has("EndStream", flite); }));
    for (const int stream : {espeak, flite}) {
        SCOPED_TRACE(stream);
        const QStringList words = m_heard.spans("Word", text, stream);
        ASSERT_FALSE(words.isEmpty());
        EXPECT_EQ(words.front(), QStringLiteral("this"));
        EXPECT_EQ(words.back(), QStringLiteral("on"));
    }
}

TEST_F(CompositeEngineTest, OneStopEndsTheSpokenTextAndTheFliteTextQueuedBehindIt) {
    start();
    const int first = m_engines->Speak(
        QStringLiteral("First text here, which is long enough to stop."), SVSFlagsAsync);
    m_engines->SetVoice(find(fliteId(FliteLibrary::installedVoices().back())));
    const int second = m_engines->Speak(QStringLiteral("Second text."), SVSFlagsAsync);
    stop();
    ASSERT_TRUE(playUntil([&] { return m_heard.has("EndStream", second); }));
    EXPECT_FALSE(m_heard.has("Word", second));
    EXPECT_TRUE(m_heard.has("EndStream", first));
    EXPECT_EQ(m_output->ratesOpened(), std::vector<int>{m_local->sampleRate()}); // flite unheard
}

// Another engine in the service's place, driven by hand.
class OtherEngineTest : public CompositeEngineTest {
protected:
    void SetUp() override {
        CompositeEngineTest::SetUp();
        m_other = std::make_shared<testing::NiceMock<FakeEngine>>(
            QStringList{QStringLiteral("Other voice")});
        start(m_other);
    }
    void TearDown() override {
        CompositeEngineTest::TearDown();
        m_other.reset();
    }
    std::shared_ptr<testing::NiceMock<FakeEngine>> m_other;
};

TEST_F(OtherEngineTest, TheChosenVoicesEngineGetsTheRateAndVolumeInForce) {
    ON_CALL(*m_other, SetRate(testing::_)).WillByDefault(testing::Invoke([&](int rate) {
        if (rate > 10)
            throw Exception(QStringLiteral("out of range"));
        m_other->rate = rate;
    }));
    m_engines->SetRate(7);
    m_engines->SetVolume(30);
    m_engines->SetVoice(m_other->tokens().front());
    EXPECT_EQ(m_other->rate, 7);
    EXPECT_EQ(m_other->volume, 30);
    EXPECT_EQ(m_engines->Rate(), 7);
    EXPECT_THROW(m_engines->SetRate(11), Exception);
    EXPECT_EQ(m_engines->Rate(), 7);
}

TEST_F(OtherEngineTest, ATextForAnotherEngineWaitsUntilTheFirstHasEnded) {
    const int first = m_engines->Speak(QStringLiteral("First text here."), SVSFlagsAsync);
    m_engines->SetVoice(m_other->tokens().front());
    bool spokenEarly = false;
    int otherSpoken = 0;
    ON_CALL(*m_other, Speak(testing::_, testing::_))
        .WillByDefault(testing::Invoke([&](const QString &, int) {
            spokenEarly = !m_heard.has("EndStream", first);
            ++otherSpoken;
            return 7;
        }));
    const int second = m_engines->Speak(QStringLiteral("Second text."), SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return otherSpoken > 0; }));
    EXPECT_FALSE(spokenEarly);
    m_other->sink()->StartStream(7, QVariant(qint64(0)));
    m_other->sink()->EndStream(7, QVariant(qint64(0)));
    EXPECT_EQ(m_heard.order(),
              QStringLiteral("StartStream %1,Word %1,EndStream %1,StartStream %2,EndStream %2")
                  .arg(first)
                  .arg(second));
    EXPECT_EQ(m_engines->Status()->RunningState(), SRSEDone);
}

TEST_F(OtherEngineTest, ATextReplacingTheQueuedOnesDropsThoseWaitingForAnotherEngine) {
    const int first = m_engines->Speak(QStringLiteral("First text here."), SVSFlagsAsync);
    m_engines->SetVoice(m_other->tokens().front());
    QStringList spoken;
    ON_CALL(*m_other, Speak(testing::_, testing::_))
        .WillByDefault(testing::Invoke([&](const QString &text, int) {
            spoken << text;
            return 7;
        }));
    const int older = m_engines->Speak(QStringLiteral("An older copy."), SVSFlagsAsync);
    const int latest =
        m_engines->Speak(QStringLiteral("The latest copy."), SVSFlagsAsync | SVSFlagsReplaceQueued);
    ASSERT_TRUE(playUntil([&] { return !spoken.isEmpty(); }));
    EXPECT_EQ(spoken, QStringList{QStringLiteral("The latest copy.")});
    EXPECT_EQ(m_heard.kinds(older), QStringList({"StartStream", "EndStream"}));
    EXPECT_TRUE(m_heard.has("Word", first));
    m_other->sink()->StartStream(7, QVariant(qint64(0)));
    m_other->sink()->EndStream(7, QVariant(qint64(0)));
    EXPECT_TRUE(m_heard.has("EndStream", latest));
    EXPECT_EQ(m_engines->Status()->RunningState(), SRSEDone);
}

TEST_F(OtherEngineTest, OneStopEndsTheSpokenTextAndTheOneWaitingForAnotherEngine) {
    const int first = m_engines->Speak(
        QStringLiteral("First text here, which is long enough to stop."), SVSFlagsAsync);
    m_engines->SetVoice(m_other->tokens().front());
    EXPECT_CALL(*m_other, Speak(testing::_, testing::_)).Times(0);
    const int second = m_engines->Speak(QStringLiteral("Second text."), SVSFlagsAsync);
    stop();
    ASSERT_TRUE(playUntil([&] { return m_heard.has("EndStream", second); }));
    EXPECT_TRUE(m_heard.has("EndStream", first));
    EXPECT_FALSE(m_heard.has("Word", second));
}

} // namespace
