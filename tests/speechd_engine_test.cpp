#include "speech/engine/speechd_engine.h"

#include "platform/exception.h"
#include "tests/support/own_speech_service.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct SsmlCase {
    const char *name;
    QString text;
    QString ssml;
    QStringList words;
    QStringList sentences;
};

class SpeechdTexts : public testing::TestWithParam<SsmlCase> {};

TEST_P(SpeechdTexts, MarkupIsEscapedAndEveryWordMarked) {
    const SsmlCase &c = GetParam();
    const SpeechdText built = SpeechdText::fromPlainText(c.text);
    EXPECT_EQ(built.ssml.toStdString(), c.ssml.toStdString());
    QStringList words, sentences;
    for (const TextSpan &w : built.words)
        words << c.text.mid(w.start, w.length());
    for (const SpeechdText::Sentence &s : built.sentences)
        sentences << c.text.mid(s.span.start, s.span.length());
    EXPECT_EQ(words.join('|').toStdString(), c.words.join('|').toStdString());
    EXPECT_EQ(sentences.join('|').toStdString(), c.sentences.join('|').toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SpeechdTexts,
    testing::Values(
        SsmlCase{"TwoSentences",
                 QStringLiteral("Hello world. This is it!"),
                 QStringLiteral("<speak><mark name=\"0\"/>Hello <mark name=\"1\"/>world."
                                "<break strength=\"strong\"/> <mark name=\"2\"/>This "
                                "<mark name=\"3\"/>is <mark name=\"4\"/>it!</speak>"),
                 {"Hello", "world", "This", "is", "it"},
                 {"Hello world.", "This is it!"}},
        SsmlCase{
            "MarkupInTheTextIsReadOut",
            QStringLiteral("<mark name=\"9\"/> &amp; 'x' <speak>"),
            QStringLiteral("<speak><mark name=\"0\"/>&lt;mark "
                           "<mark name=\"1\"/>name=&quot;9&quot;/&gt; <mark name=\"2\"/>&amp;amp; "
                           "<mark name=\"3\"/>&apos;x&apos; "
                           "<mark name=\"4\"/>&lt;speak&gt;</speak>"),
            {"mark", "name=\"9", "amp", "x", "speak"},
            {"mark name=\"9\"/> &amp; 'x' <speak>"}},
        SsmlCase{"ControlCharactersAndLoneSurrogates",
                 QStringLiteral("a\x01") + QChar(0xD800) + QStringLiteral(" \U0001F600 b"),
                 QStringLiteral("<speak><mark name=\"0\"/>a   <mark name=\"1\"/>\U0001F600 "
                                "<mark name=\"2\"/>b</speak>"),
                 {QStringLiteral("a\x01") + QChar(0xD800), "\U0001F600", "b"},
                 {QStringLiteral("a\x01") + QChar(0xD800) + QStringLiteral(" \U0001F600 b")}},
        SsmlCase{"BlankLineEndsASentence",
                 QStringLiteral("One two\n\nthree"),
                 QStringLiteral("<speak><mark name=\"0\"/>One <mark name=\"1\"/>two\n\n"
                                "<mark name=\"2\"/>three</speak>"),
                 {"One", "two", "three"},
                 {"One two", "three"}},
        // The break only where a full stop comes before a word, and not before a blank line.
        SsmlCase{"FullStopsBeforeWords",
                 QStringLiteral("Mr. Smith? Yes. \u2014 No.\n\nEnd."),
                 QStringLiteral("<speak><mark name=\"0\"/>Mr.<break strength=\"strong\"/> "
                                "<mark name=\"1\"/>Smith? <mark name=\"2\"/>Yes. \u2014 "
                                "<mark name=\"3\"/>No.\n\n<mark name=\"4\"/>End.</speak>"),
                 {"Mr", "Smith", "Yes", "No", "End"},
                 {"Mr.", "Smith?", "Yes.", "\u2014 No.", "End."}}),
    [](const testing::TestParamInfo<SsmlCase> &info) { return info.param.name; });

TEST(SpeechdText, GoingOnAfterAPauseStartsAtTheWordAndKeepsTheMarkNumbers) {
    const QString text = QStringLiteral("One two. Three four five.");
    const SpeechdText rest = SpeechdText::fromPlainText(text, 3);
    EXPECT_EQ(rest.ssml.toStdString(),
              "<speak><mark name=\"3\"/>four <mark name=\"4\"/>five.</speak>");
    EXPECT_EQ(rest.words.size(), 5u); // the whole text, for the marks to find their words
    EXPECT_EQ(rest.sentenceOfWord[3], 1);
}

class EndRecorder : public ISpeechVoiceEvents {
public:
    QStringList heard;
    void StartStream(int s, const QVariant &) override {
        heard << QStringLiteral("Start %1").arg(s);
    }
    void EndStream(int s, const QVariant &) override { heard << QStringLiteral("End %1").arg(s); }
    void Word(int s, const QVariant &, int, int) override {
        if (!heard.contains(QStringLiteral("Word %1").arg(s)))
            heard << QStringLiteral("Word %1").arg(s);
    }
    void Sentence(int, const QVariant &, int, int) override {}
    void Error(const QString &message) override { heard << "Error " + message; }

    bool has(const char *event, int stream) const {
        return heard.contains(QStringLiteral("%1 %2").arg(QLatin1String(event)).arg(stream));
    }
    qsizetype errors() const { return heard.filter(QStringLiteral("Error ")).size(); }
    std::string all() const { return heard.join(',').toStdString(); }
};

TEST(SpeechdEngine, AServiceThatIsNotRunningListsNothingAndEachAttemptSaysSoOnce) {
    QTemporaryDir dir;
    ScopedEnvironment address("SPEECHD_ADDRESS",
                              QByteArray("unix_socket:") + dir.filePath("none.sock").toUtf8());
    std::shared_ptr<SpeechdEngine> engine = SpeechdEngine::create();
    EndRecorder heard;
    engine->Advise(&heard);
    int told = 0;
    engine->setVoicesHandler([&] { ++told; });
    EXPECT_FALSE(engine->voicesKnown()); // create() does not wait for the service
    ASSERT_TRUE(WaitUntil([&] { return told > 0; }, 10000));
    EXPECT_FALSE(engine->connected());
    EXPECT_EQ(engine->GetVoices({}, {})->Count(), 0);

    // Both texts wait for the same attempt to connect: one error tells of both.
    const int first = engine->Speak(QStringLiteral("Hello."), SVSFlagsAsync);
    const int second = engine->Speak(QStringLiteral("Anyone?"), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return heard.has("End", second); }, 10000)) << heard.all();
    EXPECT_EQ(
        heard.heard.mid(heard.heard.indexOf(QStringLiteral("Start %1").arg(first))),
        (QStringList{QStringLiteral("Start %1").arg(first), QStringLiteral("End %1").arg(first),
                     QStringLiteral("Start %1").arg(second), QStringLiteral("End %1").arg(second)}))
        << heard.all();
    EXPECT_EQ(heard.errors(), 1) << heard.all();
    EXPECT_TRUE(heard.heard.filter(QStringLiteral("Error ")).front().contains("speech-dispatcher"));
    EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);

    // A later text tries again, and says so again.
    const int third = engine->Speak(QStringLiteral("Still nobody."), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return heard.has("End", third); }, 10000)) << heard.all();
    EXPECT_EQ(heard.errors(), 2) << heard.all();
    EXPECT_EQ(told, 1);
    engine->Advise(nullptr);
}

TEST(SpeechdEngine, AServiceThatNeverAnswersHoldsUpNothing) {
    // A socket that takes the connection and never says a word.
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("mute.sock").toUtf8();
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listening, 4), 0);
    ScopedEnvironment service("SPEECHD_ADDRESS", "unix_socket:" + path);
    {
        std::shared_ptr<SpeechdEngine> engine = SpeechdEngine::create();
        const int stream = engine->Speak(QStringLiteral("Nobody hears this."), SVSFlagsAsync);
        EXPECT_GT(stream, 0);
        EXPECT_EQ(engine->Status()->RunningState(), SRSEIsSpeaking);
        WaitUntil([] { return false; }, 300);
        EXPECT_FALSE(engine->voicesKnown());
        // Stopped while the engine still waits for the service: it ends all the same.
        EndRecorder heard;
        engine->Advise(&heard);
        EXPECT_EQ(engine->Skip(QStringLiteral("Sentence"), 1), 1);
        EXPECT_TRUE(WaitUntil([&] { return heard.has("End", stream); }, 5000)) << heard.all();
        EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);

        // Not stopped, texts it never speaks end by themselves, told once.
        engine->setSilenceBound(std::chrono::milliseconds(500));
        const int first = engine->Speak(QStringLiteral("Still nobody."), SVSFlagsAsync);
        const int second = engine->Speak(QStringLiteral("Nor now."), SVSFlagsAsync);
        EXPECT_TRUE(WaitUntil([&] { return heard.has("End", second); }, 10000)) << heard.all();
        EXPECT_TRUE(heard.has("End", first));
        EXPECT_EQ(heard.errors(), 1) << heard.all();
        EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);
        engine->Advise(nullptr);
    } // and closing does not wait for it either
    close(listening);
}

TEST(SpeechdEngine, TheTestServiceOffersItsVoicesByModule) {
    if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS"))
        GTEST_SKIP() << "no speech service started for the tests";
    std::shared_ptr<SpeechdEngine> engine = SpeechdEngine::create();
    ASSERT_TRUE(WaitUntil([&] { return engine->voicesKnown(); }, 20000));
    ASSERT_TRUE(engine->connected());
    const SpeechTokens voices = engine->GetVoices({}, {});
    ASSERT_GT(voices->Count(), 0);
    for (int i = 0; i < voices->Count(); ++i) {
        EXPECT_TRUE(voices->Item(i)->Id().startsWith("speechd:espeak-ng:"))
            << voices->Item(i)->Id().toStdString();
        EXPECT_TRUE(voices->Item(i)->GetAttribute("Name").endsWith(u" \u2014 speech service"));
    }
    EXPECT_EQ(engine->Voice()->Id(), voices->Item(0)->Id());
}

void chooseEnglish(SpeechdEngine &engine) {
    const SpeechTokens voices = engine.GetVoices({}, {});
    for (int i = 0; i < voices->Count(); ++i)
        if (voices->Item(i)->GetAttribute("Language").startsWith("en")) {
            engine.SetVoice(voices->Item(i));
            return;
        }
}

bool heardThrough(const EndRecorder &heard, int stream) {
    return heard.has("Start", stream) && heard.has("Word", stream) && heard.has("End", stream);
}

QString longText() {
    QString text;
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral("This sentence goes on and on. ");
    return text;
}

// A service of the test's own, and an engine that speaks to it (created by createEngine()).
class OwnServiceTest : public testing::Test {
protected:
    void SetUp() override {
        if (const QString missing = OwnService::missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
    }
    void TearDown() override {
        if (engine)
            engine->Advise(nullptr);
    }
    // True once the engine's first attempt to connect is over.
    bool createEngine() {
        engine = SpeechdEngine::create();
        engine->Advise(&heard);
        engine->setVoicesHandler([this] { ++told; });
        return WaitUntil([&] { return told == 1; }, 20000);
    }
    // The service up, and an engine connected to it with an English voice.
    void startSpeakingEnglish() {
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(createEngine());
        ASSERT_TRUE(engine->connected());
        chooseEnglish(*engine);
    }

    OwnService service;
    ScopedEnvironment address{"SPEECHD_ADDRESS", service.address()};
    std::shared_ptr<SpeechdEngine> engine;
    EndRecorder heard;
    int told = 0; // the voices handler's calls
};

TEST_F(OwnServiceTest, TextsEndWhenTheServiceGoesAway) {
    ASSERT_NO_FATAL_FAILURE(startSpeakingEnglish());
    const int first = engine->Speak(longText(), SVSFlagsAsync);
    const int second = engine->Speak(QStringLiteral("Queued behind it."), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return heard.has("Word", first); }, 20000)) << heard.all();
    service.stop();
    ASSERT_TRUE(WaitUntil([&] { return heard.has("End", second); }, 20000)) << heard.all();
    EXPECT_TRUE(heard.has("End", first));
    EXPECT_EQ(heard.errors(), 1) << heard.all();
    EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);
    EXPECT_FALSE(engine->connected());

    // With the service still gone, the next text looks for it, ends and says so once.
    const int third = engine->Speak(QStringLiteral("Hello."), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return heard.has("End", third); }, 20000)) << heard.all();
    EXPECT_TRUE(heard.has("Start", third));
    EXPECT_EQ(heard.errors(), 2) << heard.all();
}

// A sink that shows each error as a box would: an event loop of its own until the texts it
// waits for have ended (or a while has passed).
class BoxRecorder : public EndRecorder {
public:
    std::vector<int> streams;
    bool endedBeforeTheBox = true;
    void Error(const QString &message) override {
        EndRecorder::Error(message);
        const auto allEnded = [&] {
            return std::all_of(streams.begin(), streams.end(),
                               [&](int s) { return has("End", s); });
        };
        endedBeforeTheBox = endedBeforeTheBox && allEnded();
        WaitUntil(allEnded, 5000);
    }
};

TEST_F(OwnServiceTest, TheServiceKilledMidReadingEndsTheReadingWithOneMessage) {
    ASSERT_NO_FATAL_FAILURE(startSpeakingEnglish());
    BoxRecorder box;
    engine->Advise(&box);
    // Short, so that a text left open while the box is up would be told of a second time.
    engine->setSilenceBound(std::chrono::milliseconds(500));
    const int first = engine->Speak(longText(), SVSFlagsAsync);
    const int second = engine->Speak(QStringLiteral("Queued behind it."), SVSFlagsAsync);
    box.streams = {first, second};
    ASSERT_TRUE(WaitUntil([&] { return box.has("Word", first); }, 20000)) << box.all();
    service.kill();
    ASSERT_TRUE(WaitUntil([&] { return box.has("End", second); }, 20000)) << box.all();
    EXPECT_TRUE(box.has("End", first));
    EXPECT_TRUE(box.endedBeforeTheBox) << box.all();
    ASSERT_EQ(box.errors(), 1) << box.all();
    EXPECT_TRUE(box.heard.filter(QStringLiteral("Error ")).front().contains("stopped. Start"))
        << box.all();
    EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);
    engine->Advise(nullptr);
}

TEST_F(OwnServiceTest, StoppingReadingsBringsNoMessage) {
    ASSERT_NO_FATAL_FAILURE(startSpeakingEnglish());
    BoxRecorder box;
    engine->Advise(&box);
    engine->setSilenceBound(std::chrono::milliseconds(1000));
    for (int i = 0; i < 20; ++i) {
        const int stream = engine->Speak(longText(), SVSFlagsAsync);
        box.streams = {stream};
        ASSERT_TRUE(WaitUntil([&] { return box.has("Word", stream); }, 20000)) << box.all();
        EXPECT_EQ(engine->Skip(QStringLiteral("Sentence"), INT_MAX), 1);
        ASSERT_TRUE(WaitUntil([&] { return box.has("End", stream); }, 20000)) << box.all();
    }
    // Every text has ended, so nothing is left that a late message could be about.
    EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);
    EXPECT_EQ(box.errors(), 0) << box.all();
    engine->Advise(nullptr);
}

TEST_F(OwnServiceTest, AServiceThatCannotPlayEndsTheTextWithOneError) {
    {
        QTemporaryDir none;
        ScopedEnvironment noSound("PULSE_SERVER", "unix:" + none.filePath("none").toUtf8());
        ASSERT_TRUE(service.start());
    }
    ASSERT_TRUE(createEngine());
    engine->setSilenceBound(std::chrono::milliseconds(2000));
    ASSERT_TRUE(engine->connected());
    chooseEnglish(*engine);
    const int stream = engine->Speak(QStringLiteral("Nobody hears this."), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return heard.has("End", stream); }, 20000)) << heard.all();
    EXPECT_EQ(heard.errors(), 1) << heard.all();
    EXPECT_TRUE(heard.heard.filter(QStringLiteral("Error ")).front().contains("play sound"))
        << heard.all();
    EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);
}

TEST_F(OwnServiceTest, AServiceStartedAgainSpeaksTheNextTextAndListsItsNewVoices) {
    ASSERT_NO_FATAL_FAILURE(startSpeakingEnglish());
    const QString chosen = engine->Voice()->Id();
    const SpeechTokens before = engine->GetVoices({}, {});
    const int voicesBefore = before->Count();
    const int first = engine->Speak(QStringLiteral("Before."), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return heard.has("End", first); }, 20000)) << heard.all();

    // Restarted while nothing was spoken: nobody is told, the next text finds it.
    service.stop();
    ASSERT_TRUE(service.start("second"));
    const int again =
        engine->Speak(QStringLiteral("Hello again, with a new service."), SVSFlagsAsync);
    engine->Pause(); // while the engine connects, then on from the start
    engine->Resume();
    ASSERT_TRUE(WaitUntil([&] { return heard.has("End", again); }, 30000)) << heard.all();
    EXPECT_TRUE(heardThrough(heard, again)) << heard.all();
    EXPECT_EQ(heard.errors(), 0) << heard.all();
    EXPECT_TRUE(engine->connected());

    EXPECT_EQ(told, 2);
    const SpeechTokens voices = engine->GetVoices({}, {});
    EXPECT_EQ(voices->Count(), 2 * voicesBefore);
    EXPECT_TRUE(voices->Item(voices->Count() - 1)->Id().startsWith("speechd:second:"));
    EXPECT_EQ(before->Count(), voicesBefore); // a list handed out before stays as it was
    EXPECT_EQ(engine->Voice()->Id(), chosen);
}

TEST_F(OwnServiceTest, AServiceStartedAfterTheEngineIsFoundByTheNextText) {
    ASSERT_TRUE(createEngine());
    ASSERT_FALSE(engine->connected());

    ASSERT_TRUE(service.start());
    const int stopped = engine->Speak(QStringLiteral("Stopped before it is heard."), SVSFlagsAsync);
    const int next = engine->Speak(QStringLiteral("Heard after the stop."), SVSFlagsAsync);
    EXPECT_EQ(engine->Skip(QStringLiteral("Sentence"), 1), 1); // while the engine connects
    ASSERT_TRUE(WaitUntil([&] { return heard.has("End", next); }, 30000)) << heard.all();
    EXPECT_TRUE(heard.has("End", stopped));
    EXPECT_TRUE(heardThrough(heard, next)) << heard.all();
    EXPECT_EQ(heard.errors(), 0) << heard.all();
    EXPECT_EQ(told, 2);
    EXPECT_GT(engine->GetVoices({}, {})->Count(), 0);
    EXPECT_TRUE(engine->Voice()->Id().startsWith("speechd:espeak-ng:"));
}

TEST_F(OwnServiceTest, FindServiceListsTheVoicesOfAServiceStartedSince) {
    ASSERT_TRUE(createEngine());

    engine->findService(); // nothing there: nothing said
    const int ended = engine->Speak(QStringLiteral("Nobody."), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] { return heard.has("End", ended); }, 10000)) << heard.all();
    EXPECT_EQ(heard.errors(), 1) << heard.all(); // the text's own attempt
    ASSERT_TRUE(service.start());
    engine->findService();
    ASSERT_TRUE(WaitUntil([&] { return told == 2; }, 20000));
    EXPECT_TRUE(engine->connected());
    EXPECT_GT(engine->GetVoices({}, {})->Count(), 0);
}

} // namespace
