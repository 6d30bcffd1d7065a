#include "speech/engine/voice_engines.h"

#include "platform/exception.h"
#include "platform/registry_store.h"
#include "speech/engine/espeak_engine.h"
#include "speech/engine/flite_engine.h"
#include "speech/engine/flite_library.h"
#include "speech/engine/null_audio_output.h"
#include "speech/engine/speechd_engine.h"
#include "tests/support/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>

namespace {

// The speech service the test command started, if any, before a fixture hides it.
const QByteArray TestService = qgetenv("SPEECHD_ADDRESS");

class Recorder : public ISpeechVoiceEvents {
public:
    QStringList heard; // "kind stream"
    std::function<void(const QString &kind, int stream)> onEvent;
    void StartStream(int s, const QVariant &) override { add("StartStream", s); }
    void EndStream(int s, const QVariant &) override { add("EndStream", s); }
    void Word(int s, const QVariant &, int, int) override { add("Word", s); }
    void Sentence(int, const QVariant &, int, int) override {}
    bool has(const QString &entry) const { return heard.contains(entry); }

private:
    void add(const QString &kind, int s) {
        if (heard.isEmpty() || heard.back() != kind + QStringLiteral(" %1").arg(s))
            heard << kind + QStringLiteral(" %1").arg(s);
        if (onEvent)
            onEvent(kind, s);
    }
};

class VoiceEnginesTest : public testing::Test {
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
        m_espeak.reset();
        m_flite.reset();
        m_service.reset();
    }
    void store(const QString &id) {
        RegistryStore::writeString(QString::fromUtf16(RegistryStore::SpeechVoicesKey),
                                   QString::fromUtf16(RegistryStore::DefaultTokenIdValue), id);
    }
    // The engines as the program builds them, on null outputs, with a speech service that is
    // not running.
    void start() {
        auto espeakOutput = std::make_unique<NullAudioOutput>();
        auto fliteOutput = std::make_unique<NullAudioOutput>();
        m_outputs = {espeakOutput.get(), fliteOutput.get()};
        m_espeak = EspeakEngine::create(std::move(espeakOutput));
        m_flite = FliteEngine::create(std::move(fliteOutput));
        m_service = SpeechdEngine::create();
        m_engines =
            std::make_shared<VoiceEngines>(std::vector<SpeechVoice>{m_espeak, m_flite, m_service});
        m_engines->Advise(&m_heard);
    }
    bool playUntil(const std::function<bool()> &pred) {
        return WaitUntil(
            [&] {
                for (NullAudioOutput *output : m_outputs)
                    output->advance(4410);
                return pred();
            },
            60000);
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
    std::vector<NullAudioOutput *> m_outputs;
    std::shared_ptr<EspeakEngine> m_espeak;
    std::shared_ptr<FliteEngine> m_flite;
    std::shared_ptr<SpeechdEngine> m_service;
    std::shared_ptr<VoiceEngines> m_engines;
    Recorder m_heard;
};

TEST_F(VoiceEnginesTest, OneListInEngineOrderWithIdsNamingTheEngine) {
    start();
    const SpeechTokens voices = m_engines->GetVoices({}, {});
    const int espeakVoices = m_espeak->GetVoices({}, {})->Count();
    const int fliteVoices = m_flite->GetVoices({}, {})->Count();
    ASSERT_EQ(voices->Count(), espeakVoices + fliteVoices); // the service is not running
    EXPECT_TRUE(voices->Item(0)->Id().startsWith("espeak-ng:"));
    EXPECT_EQ(voices->Item(espeakVoices)->Id(),
              "flite:" + QString::fromStdString(FliteLibrary::installedVoices().front().name));
    EXPECT_TRUE(voices->Item(espeakVoices)
                    ->GetAttribute("Name")
                    .startsWith(u"English (America) \u2014 flite "));
    EXPECT_THROW(voices->Item(voices->Count()), Exception);
}

TEST_F(VoiceEnginesTest, TheProgramsEnginesAreSharedAndListEveryInstalledEngine) {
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

TEST_F(VoiceEnginesTest, AStoredFliteVoiceIsChosenAgainAtTheNextStart) {
    const QString id =
        "flite:" + QString::fromStdString(FliteLibrary::installedVoices().front().name);
    start();
    m_engines->SetVoice(find(id));
    store(m_engines->Voice()->Id()); // what choosing in the list writes
    TearDown();

    start();
    EXPECT_EQ(m_engines->Voice()->Id(), id);
    const int stream = m_engines->Speak(QStringLiteral("Hello there."), SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.has(QStringLiteral("EndStream %1").arg(stream)); }));
    EXPECT_TRUE(m_heard.has(QStringLiteral("Word %1").arg(stream)));
    EXPECT_EQ(m_outputs[0]->openCount(), 0); // espeak-ng never spoke
}

TEST_F(VoiceEnginesTest, AStoredVoiceOfAServiceThatIsNotRunningFallsBack) {
    store(QStringLiteral("speechd:espeak-ng:English (America)"));
    start();
    EXPECT_EQ(m_engines->Voice()->Id(), m_espeak->Voice()->Id());
    ASSERT_TRUE(WaitUntil([&] { return m_service->voicesKnown(); }, 10000));
    m_engines->voicesArrived(); // nothing arrived: the fallback stays
    EXPECT_EQ(m_engines->Voice()->Id(), m_espeak->Voice()->Id());
}

TEST_F(VoiceEnginesTest, AStoredVoiceOfTheServiceIsChosenWhenItsVoicesArrive) {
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
    EXPECT_EQ(m_engines->Voice()->Id(), m_espeak->Voice()->Id()); // not there yet
    arrived = false;
    m_service->setVoicesHandler([&] {
        m_engines->voicesArrived();
        arrived = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return arrived; }, 20000));
    EXPECT_EQ(m_engines->Voice()->Id(), id);
}

TEST_F(VoiceEnginesTest, TheChosenVoicesEngineGetsTheRateAndVolumeInForce) {
    start();
    m_engines->SetRate(7);
    m_engines->SetVolume(30);
    m_engines->SetVoice(
        find("flite:" + QString::fromStdString(FliteLibrary::installedVoices().back().name)));
    EXPECT_EQ(m_flite->Rate(), 7);
    EXPECT_EQ(m_flite->Volume(), 30);
    EXPECT_EQ(m_engines->Rate(), 7);
    EXPECT_THROW(m_engines->SetRate(11), Exception);
    EXPECT_EQ(m_engines->Rate(), 7);
}

TEST_F(VoiceEnginesTest, ATextForAnotherEngineWaitsUntilTheFirstHasEnded) {
    start();
    const int first = m_engines->Speak(QStringLiteral("First text here."), SVSFlagsAsync);
    m_engines->SetVoice(
        find("flite:" + QString::fromStdString(FliteLibrary::installedVoices().back().name)));
    const int second = m_engines->Speak(QStringLiteral("Second text."), SVSFlagsAsync);
    EXPECT_NE(first, second);
    EXPECT_EQ(m_engines->Status()->RunningState(), SRSEIsSpeaking);
    ASSERT_TRUE(playUntil([&] { return m_heard.has(QStringLiteral("EndStream %1").arg(second)); }));
    EXPECT_EQ(
        m_heard.heard.join(',').toStdString(),
        QStringLiteral("StartStream %1,Word %1,EndStream %1,StartStream %2,Word %2,EndStream %2")
            .arg(first)
            .arg(second)
            .toStdString());
    EXPECT_EQ(m_engines->Status()->RunningState(), SRSEDone);
}

TEST_F(VoiceEnginesTest, OneStopEndsTheSpokenTextAndTheOneWaitingForAnotherEngine) {
    start();
    const int first = m_engines->Speak(
        QStringLiteral("First text here, which is long enough to stop."), SVSFlagsAsync);
    m_engines->SetVoice(
        find("flite:" + QString::fromStdString(FliteLibrary::installedVoices().back().name)));
    const int second = m_engines->Speak(QStringLiteral("Second text."), SVSFlagsAsync);
    // The reading control's Stop: skip now, and again inside every EndStream.
    m_heard.onEvent = [&](const QString &kind, int) {
        if (kind == "EndStream")
            m_engines->Skip(QStringLiteral("Sentence"), INT_MAX);
    };
    m_engines->Skip(QStringLiteral("Sentence"), INT_MAX);
    ASSERT_TRUE(playUntil([&] { return m_heard.has(QStringLiteral("EndStream %1").arg(second)); }));
    EXPECT_FALSE(m_heard.has(QStringLiteral("Word %1").arg(second)));
    EXPECT_TRUE(m_heard.has(QStringLiteral("EndStream %1").arg(first)));
    EXPECT_EQ(m_outputs[1]->openCount(), 0); // flite never spoke
}

} // namespace
