#include "speech/engine/speechd_engine.h"

#include "platform/exception.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
                 QStringLiteral("<speak><s><mark name=\"0\"/>Hello <mark name=\"1\"/>world.</s> "
                                "<s><mark name=\"2\"/>This <mark name=\"3\"/>is "
                                "<mark name=\"4\"/>it!</s></speak>"),
                 {"Hello", "world", "This", "is", "it"},
                 {"Hello world.", "This is it!"}},
        SsmlCase{
            "MarkupInTheTextIsReadOut",
            QStringLiteral("<mark name=\"9\"/> &amp; 'x' <speak>"),
            QStringLiteral("<speak><s><mark name=\"0\"/>&lt;mark "
                           "<mark name=\"1\"/>name=&quot;9&quot;/&gt; <mark name=\"2\"/>&amp;amp; "
                           "<mark name=\"3\"/>&apos;x&apos; "
                           "<mark name=\"4\"/>&lt;speak&gt;</s></speak>"),
            {"mark", "name=\"9", "amp", "x", "speak"},
            {"mark name=\"9\"/> &amp; 'x' <speak>"}},
        SsmlCase{"ControlCharactersAndLoneSurrogates",
                 QStringLiteral("a\x01") + QChar(0xD800) + QStringLiteral(" \U0001F600 b"),
                 QStringLiteral("<speak><s><mark name=\"0\"/>a   <mark name=\"1\"/>\U0001F600 "
                                "<mark name=\"2\"/>b</s></speak>"),
                 {QStringLiteral("a\x01") + QChar(0xD800), "\U0001F600", "b"},
                 {QStringLiteral("a\x01") + QChar(0xD800) + QStringLiteral(" \U0001F600 b")}},
        SsmlCase{"BlankLineEndsASentence",
                 QStringLiteral("One two\n\nthree"),
                 QStringLiteral("<speak><s><mark name=\"0\"/>One <mark name=\"1\"/>two</s> "
                                "<s><mark name=\"2\"/>three</s></speak>"),
                 {"One", "two", "three"},
                 {"One two", "three"}}),
    [](const testing::TestParamInfo<SsmlCase> &info) { return info.param.name; });

TEST(SpeechdText, GoingOnAfterAPauseStartsAtTheWordAndKeepsTheMarkNumbers) {
    const QString text = QStringLiteral("One two. Three four five.");
    const SpeechdText rest = SpeechdText::fromPlainText(text, 3);
    EXPECT_EQ(rest.ssml.toStdString(),
              "<speak><s><mark name=\"3\"/>four <mark name=\"4\"/>five.</s></speak>");
    EXPECT_EQ(rest.words.size(), 5u); // the whole text, for the marks to find their words
    EXPECT_EQ(rest.sentenceOfWord[3], 1);
}

TEST(SpeechdEngine, AServiceThatIsNotRunningListsNothingAndSaysSo) {
    QTemporaryDir dir;
    ScopedEnvironment address("SPEECHD_ADDRESS",
                              QByteArray("unix_socket:") + dir.filePath("none.sock").toUtf8());
    std::shared_ptr<SpeechdEngine> engine = SpeechdEngine::create();
    bool told = false;
    engine->setVoicesHandler([&] { told = true; });
    EXPECT_FALSE(engine->voicesKnown()); // create() does not wait for the service
    ASSERT_TRUE(WaitUntil([&] { return told; }, 10000));
    EXPECT_FALSE(engine->connected());
    EXPECT_EQ(engine->GetVoices({}, {})->Count(), 0);
    EXPECT_THROW(engine->Speak(QStringLiteral("Hello."), SVSFlagsAsync), Exception);
    EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);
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

// A service of the test's own, which it can take away.
class OwnService {
public:
    OwnService() {
        // The tests' data folder is tests/data in the source tree.
        const QString script =
            QDir::cleanPath(QString::fromLocal8Bit(qgetenv("KAVIX_TEST_DATA")) +
                            QStringLiteral("/../../scripts/speechd-test-server.sh"));
        QProcess start;
        start.start(QStringLiteral("sh"), {script, m_dir.path()});
        if (!start.waitForFinished(20000) || start.exitCode() != 0)
            return;
        for (const QByteArray &line : start.readAllStandardOutput().split('\n'))
            if (line.startsWith("export SPEECHD_ADDRESS="))
                m_address = line.mid(int(qstrlen("export SPEECHD_ADDRESS=")));
        m_script = script;
    }
    ~OwnService() { stop(); }
    QByteArray address() const { return m_address; }
    void stop() {
        if (!m_script.isEmpty())
            QProcess::execute(QStringLiteral("sh"),
                              {m_script, QStringLiteral("stop"), m_dir.path()});
    }

private:
    QTemporaryDir m_dir;
    QString m_script;
    QByteArray m_address;
};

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
};

TEST(SpeechdEngine, TextsEndWhenTheServiceGoesAway) {
    if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS") ||
        qEnvironmentVariableIsEmpty("KAVIX_TEST_DATA"))
        GTEST_SKIP() << "no speech service for the tests";
    OwnService service;
    ASSERT_FALSE(service.address().isEmpty());
    ScopedEnvironment address("SPEECHD_ADDRESS", service.address());
    std::shared_ptr<SpeechdEngine> engine = SpeechdEngine::create();
    EndRecorder heard;
    engine->Advise(&heard);
    ASSERT_TRUE(WaitUntil([&] { return engine->voicesKnown(); }, 20000));
    ASSERT_TRUE(engine->connected());
    const SpeechTokens voices = engine->GetVoices({}, {});
    for (int i = 0; i < voices->Count(); ++i)
        if (voices->Item(i)->GetAttribute("Language").startsWith("en")) {
            engine->SetVoice(voices->Item(i));
            break;
        }
    QString text;
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral("This sentence goes on and on. ");
    const int first = engine->Speak(text, SVSFlagsAsync);
    const int second = engine->Speak(QStringLiteral("Queued behind it."), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil(
        [&] { return heard.heard.contains(QStringLiteral("Word %1").arg(first)); }, 20000))
        << heard.heard.join(',').toStdString();
    service.stop();
    ASSERT_TRUE(WaitUntil(
        [&] { return heard.heard.contains(QStringLiteral("End %1").arg(second)); }, 20000))
        << heard.heard.join(',').toStdString();
    EXPECT_TRUE(heard.heard.contains(QStringLiteral("End %1").arg(first)));
    EXPECT_EQ(heard.heard.filter(QStringLiteral("Error ")).size(), 1)
        << heard.heard.join(',').toStdString();
    EXPECT_EQ(engine->Status()->RunningState(), SRSEDone);
    EXPECT_THROW(engine->Speak(QStringLiteral("Hello."), SVSFlagsAsync), Exception);
    engine->Advise(nullptr);
}

} // namespace
