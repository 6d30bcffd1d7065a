#include "speech/engine/in_process_engine.h"

#include "speech/engine/in_process/espeak_synthesizer.h"
#include "speech/engine/in_process/flite_library.h"

#include "platform/error_box.h"
#include "platform/registry_store.h"
#include "speech/engine/null_audio_output.h"
#include "speech/language_voices.h"
#include "tests/support/engine_events.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <set>
#include <stdexcept>

namespace {

class EspeakEngineTest : public testing::Test {
protected:
    void SetUp() override {
        auto output = std::make_unique<NullAudioOutput>();
        m_output = output.get();
        // The output plays only when a test says so; giving up on it is the player test's matter.
        PlaybackWatch watch;
        watch.bound = std::chrono::minutes(2);
        m_engine = InProcessEngine::create(std::move(output), watch);
        m_engine->Advise(&m_heard);
    }
    void TearDown() override {
        m_engine->Advise(nullptr);
        m_engine.reset();
    }

    // Plays a tenth of a second per poll until pred holds.
    bool playUntil(const std::function<bool()> &pred) {
        return PlayUntil(m_output, m_engine->sampleRate() / 10, pred);
    }
    bool playToEnd(int stream) {
        return playUntil([&] { return m_heard.has("EndStream", stream); });
    }
    int state() { return m_engine->Status()->RunningState(); }
    // Heard as one text: one start and one end, each of words highlighted, every word after the
    // one before, and sentences as the sentences.
    void expectOneTextHeard(const QString &text, int stream, const QStringList &words,
                            const QStringList &sentences) {
        EXPECT_EQ(m_heard.count("StartStream"), 1);
        EXPECT_EQ(m_heard.count("EndStream"), 1);
        const QStringList spoken = m_heard.spans("Word", text, stream);
        for (const QString &word : words)
            EXPECT_TRUE(spoken.contains(word)) << word.toStdString();
        int last = -1;
        for (const Heard &e : m_heard.events)
            if (e.kind == QLatin1String("Word")) {
                EXPECT_GT(e.position, last);
                last = e.position;
            }
        EXPECT_EQ(m_heard.spans("Sentence", text, stream), sentences);
    }

    NullAudioOutput *m_output = nullptr;
    std::shared_ptr<InProcessEngine> m_engine;
    Recorder m_heard;
};

const QString LongText = QStringLiteral(
    "This first text is long enough to be interrupted while it is spoken. It goes on for a "
    "while, sentence after sentence, so that there is always more of it to come. And then some "
    "more words follow, and more again, until the listener has heard quite enough of it.");

TEST_F(EspeakEngineTest, TwoSentencesOnTwoLinesComeInOrderTimedToPlayback) {
    const QString text = QStringLiteral("Hello world.\nThis is a test.");
    const int stream = m_engine->Speak(text, SVSFlagsAsync);
    EXPECT_EQ(state(), SRSEIsSpeaking);
    EXPECT_TRUE(m_heard.events.empty()); // events come from the event loop, never from Speak

    // Nothing is heard until the output plays.
    ASSERT_TRUE(WaitUntil([&] { return m_output->bufferedSamples() > 0; }));
    EXPECT_FALSE(m_heard.has("Word", stream));

    ASSERT_TRUE(playToEnd(stream));
    EXPECT_EQ(m_heard.kinds(stream),
              QStringList({"StartStream", "Sentence", "Word", "Sentence", "Word", "EndStream"}));
    EXPECT_EQ(m_heard.spans("Sentence", text, stream),
              QStringList({"Hello world.", "This is a test."}));
    EXPECT_EQ(m_heard.spans("Word", text, stream),
              QStringList({"Hello", "world", "This", "is", "a", "test"}));
    EXPECT_EQ(state(), SRSEDone);
    EXPECT_FALSE(m_output->isOpen()); // closed again once nothing is left to play
}

struct SpanCase {
    const char *name;
    QString text;
    QStringList mustHear; // words whose spans must come, in this order
};

class SpokenSpans : public EspeakEngineTest, public testing::WithParamInterface<SpanCase> {};

TEST_P(SpokenSpans, EveryHighlightIsARealSpanOfTheText) {
    const SpanCase &c = GetParam();
    const int stream = m_engine->Speak(c.text, SVSFlagsAsync);
    ASSERT_TRUE(playToEnd(stream));
    const QStringList words = m_heard.spans("Word", c.text, stream);
    for (const QString &word : words)
        EXPECT_FALSE(word.trimmed().isEmpty() || word != word.trimmed()) << word.toStdString();
    qsizetype from = 0;
    for (const QString &expected : c.mustHear) {
        const qsizetype at = words.indexOf(expected, from);
        EXPECT_GE(at, 0) << "missing " << expected.toStdString() << " in "
                         << words.join('|').toStdString();
        from = at < 0 ? from : at + 1;
    }
    for (const Heard &e : m_heard.events) {
        if (e.kind == "Sentence") {
            EXPECT_GT(e.length, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SpokenSpans,
    testing::Values(SpanCase{"AccentsCjkAndEmoji",
                             QStringLiteral("Café déjà 日本語 \U0001F600 naïve end."),
                             {"Café", "déjà", "日本語", "\U0001F600", "naïve", "end"}},
                    SpanCase{"EmojiBeforeLineBreak",
                             QStringLiteral("A \U0001F600\U0001F600\nfine day."),
                             {"A", "fine", "day"}},
                    SpanCase{"NumbersExpandIntoOneSpan",
                             QStringLiteral("I paid 1234 dollars, not 3.14."),
                             {"I", "paid", "1234", "dollars", "not", "3.14"}},
                    SpanCase{"MarkupIsReadOut",
                             QStringLiteral("[[h@l'oU]] <speak>hi</speak> &amp; x"),
                             {"speak", "hi", "speak", "amp", "x"}}),
    [](const testing::TestParamInfo<SpanCase> &info) { return info.param.name; });

TEST_F(EspeakEngineTest, SentenceSpansIncludeClosingPunctuation) {
    const QString text = QStringLiteral("\"Quoted?\" he said... Then, finally, silence!");
    const int stream = m_engine->Speak(text, SVSFlagsAsync);
    ASSERT_TRUE(playToEnd(stream));
    EXPECT_EQ(m_heard.spans("Sentence", text, stream),
              QStringList({"Quoted?\"", "he said... Then, finally, silence!"}));
}

TEST_F(EspeakEngineTest, PositionsStayRightPastTheFirstChunkOfALongText) {
    // Long texts reach espeak-ng in pieces; the pieces' offsets must add up.
    QString text;
    while (text.size() < 10000)
        text += QStringLiteral("Emoji \U0001F600 and caf\u00E9 again. ");
    text += QStringLiteral("Last words here.");
    const int stream = m_engine->Speak(text, SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (int i = 0; i < 40; ++i) // the output holds half a second at a time
                m_output->advance(m_engine->sampleRate() / 2);
            return m_heard.has("EndStream", stream);
        },
        120000));
    const QStringList words = m_heard.spans("Word", text, stream);
    ASSERT_GE(words.size(), 3);
    EXPECT_EQ(words.mid(words.size() - 3), QStringList({"Last", "words", "here"}));
    for (const QString &word : words)
        EXPECT_TRUE(QStringList({"Emoji", "\U0001F600", "and", "caf\u00E9", "again", "Last",
                                 "words", "here"})
                        .contains(word))
            << word.toStdString();
    EXPECT_EQ(m_heard.spans("Sentence", text, stream).back(), "Last words here.");
}

TEST_F(EspeakEngineTest, PauseHoldsSoundAndEventsUntilResume) {
    const int stream = m_engine->Speak(LongText, SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.spans("Word", LongText, stream).size() >= 3; }));
    m_engine->Pause();
    EXPECT_TRUE(m_output->isSuspended());
    const size_t heard = m_heard.events.size();
    for (int i = 0; i < 50; ++i) {
        m_output->advance(m_engine->sampleRate());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(m_heard.events.size(), heard);
    EXPECT_EQ(state(), SRSEIsSpeaking);

    m_engine->Resume();
    EXPECT_FALSE(m_output->isSuspended());
    ASSERT_TRUE(playToEnd(stream));
    EXPECT_EQ(m_heard.spans("Word", LongText, stream).back(), "it");
}

TEST_F(EspeakEngineTest, SecondSpeakQueuesBehindTheFirst) {
    const int first = m_engine->Speak(QStringLiteral("One."), SVSFlagsAsync);
    const int second = m_engine->Speak(QStringLiteral("Two."), SVSFlagsAsync);
    EXPECT_NE(first, second);
    ASSERT_TRUE(playToEnd(second));
    QStringList order;
    for (const Heard &e : m_heard.events)
        order << QStringLiteral("%1:%2").arg(e.kind).arg(e.stream == first ? 1 : 2);
    EXPECT_EQ(order, QStringList({"StartStream:1", "Sentence:1", "Word:1", "EndStream:1",
                                  "StartStream:2", "Sentence:2", "Word:2", "EndStream:2"}));
}

TEST_F(EspeakEngineTest, SkipEndsTheCurrentTextAndTheQueuedOneThenPlays) {
    const int first = m_engine->Speak(LongText, SVSFlagsAsync);
    const QString next = QStringLiteral("Next text.");
    const int second = m_engine->Speak(next, SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.spans("Word", LongText, first).size() >= 2; }));

    EXPECT_GE(m_engine->Skip(QStringLiteral("Sentence"), INT_MAX), 1);
    const size_t atSkip = m_heard.events.size();
    EXPECT_EQ(m_output->bufferedSamples(), 0); // silenced at once
    ASSERT_TRUE(playToEnd(second));

    std::vector<Heard> after(m_heard.events.begin() + atSkip, m_heard.events.end());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().kind, "EndStream");
    EXPECT_EQ(after.front().stream, first);
    for (const Heard &e : after)
        EXPECT_FALSE(e.stream == first && e.kind == "Word");
    EXPECT_EQ(m_heard.spans("Word", next, second), QStringList({"Next", "text"}));
    EXPECT_EQ(state(), SRSEDone);
}

TEST_F(EspeakEngineTest, StopFromEndStreamLeavesTheQueuedTextAlone) {
    // What the reading control does: on EndStream, Skip while the engine reports speaking.
    m_heard.onEvent = [&](const Heard &e) {
        if (e.kind == "EndStream" && state() == SRSEIsSpeaking) {
            EXPECT_EQ(m_engine->Skip(QStringLiteral("Sentence"), INT_MAX), 0);
        }
    };
    m_engine->Speak(QStringLiteral("One."), SVSFlagsAsync);
    const int second = m_engine->Speak(QStringLiteral("Two words."), SVSFlagsAsync);
    ASSERT_TRUE(playToEnd(second));
    EXPECT_EQ(m_heard.spans("Word", QStringLiteral("Two words."), second),
              QStringList({"Two", "words"}));
}

TEST_F(EspeakEngineTest, StopEndsTheTextsQueuedBehindTheStoppedOne) {
    // The reading control's Stop, also run by every EndStream: Skip while speaking. A text
    // copied twice is queued twice; one Stop must silence both, not just the first.
    m_heard.onEvent = [&](const Heard &e) {
        if (e.kind == "EndStream" && state() == SRSEIsSpeaking)
            m_engine->Skip(QStringLiteral("Sentence"), INT_MAX);
    };
    const int first = m_engine->Speak(LongText, SVSFlagsAsync);
    const int second = m_engine->Speak(LongText, SVSFlagsAsync);
    const int third = m_engine->Speak(LongText, SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.has("Word", first); }));
    m_engine->Skip(QStringLiteral("Sentence"), INT_MAX);
    ASSERT_TRUE(playToEnd(third));
    EXPECT_EQ(m_heard.kinds(second), QStringList({"StartStream", "EndStream"}));
    EXPECT_EQ(m_heard.kinds(third), QStringList({"StartStream", "EndStream"}));
    EXPECT_EQ(state(), SRSEDone);
    EXPECT_FALSE(m_output->isOpen());
}

TEST_F(EspeakEngineTest, SkipWhilePausedEndsTheTextOnResume) {
    const int stream = m_engine->Speak(LongText, SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.has("Word", stream); }));
    m_engine->Pause();
    m_engine->Skip(QStringLiteral("Sentence"), INT_MAX);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(m_heard.has("EndStream", stream));
    m_engine->Resume();
    ASSERT_TRUE(WaitUntil([&] { return m_heard.has("EndStream", stream); }));
}

TEST_F(EspeakEngineTest, VolumeScalesTheSamples) {
    qint64 loud = 0;
    m_output->onWrite = [&](const int16_t *samples, qint64 count) {
        for (qint64 i = 0; i < count; ++i)
            loud += samples[i] != 0;
    };
    m_engine->SetVolume(0);
    const int stream = m_engine->Speak(QStringLiteral("Silence please."), SVSFlagsAsync);
    ASSERT_TRUE(playToEnd(stream));
    EXPECT_EQ(loud, 0);
    EXPECT_EQ(m_engine->Volume(), 0);
}

TEST_F(EspeakEngineTest, FasterRateGivesShorterAudio) {
    auto samplesFor = [&](int rate) {
        qint64 total = 0;
        m_output->onWrite = [&](const int16_t *, qint64 count) { total += count; };
        m_engine->SetRate(rate);
        const int stream = m_engine->Speak(QStringLiteral("A sentence of some length."), 1);
        EXPECT_TRUE(playToEnd(stream));
        return total;
    };
    const qint64 normal = samplesFor(0);
    const qint64 fast = samplesFor(10);
    EXPECT_EQ(m_engine->Rate(), 10);
    EXPECT_LT(fast, normal * 3 / 4);
    EXPECT_EQ(InProcessEngine::wordsPerMinute(0), 175);
    for (int rate = -10; rate < 10; ++rate) // each step faster (the factors: the engine table)
        EXPECT_LT(InProcessEngine::wordsPerMinute(rate), InProcessEngine::wordsPerMinute(rate + 1));
}

TEST_F(EspeakEngineTest, VoicesAreListedAndSelectable) {
    const SpeechTokens voices = m_engine->GetVoices(QString(), QString());
    ASSERT_GT(voices->Count(), 1);
    std::set<QString> ids;
    for (int i = 0; i < voices->Count(); ++i) {
        EXPECT_FALSE(voices->Item(i)->GetAttribute("Name").isEmpty());
        ids.insert(voices->Item(i)->Id());
    }
    EXPECT_EQ(int(ids.size()), voices->Count());
    if (!QFileInfo::exists(QStringLiteral("/usr/share/mbrola"))) {
        for (const QString &id : ids) // listed, but without their data they cannot speak
            EXPECT_FALSE(id.contains(QLatin1String(":mb/"))) << id.toStdString();
    }
    EXPECT_THROW(voices->Item(voices->Count()), Exception);
    EXPECT_EQ(m_engine->Voice()->Id(), QStringLiteral("espeak-ng:gmw/en"));

    const SpeechToken other =
        voices->Item(0)->Id() == m_engine->Voice()->Id() ? voices->Item(1) : voices->Item(0);
    m_engine->SetVoice(other);
    EXPECT_EQ(m_engine->Voice()->Id(), other->Id());
    const int stream = m_engine->Speak(QStringLiteral("Hallo."), SVSFlagsAsync);
    EXPECT_TRUE(playToEnd(stream));
}

class ForeignToken : public ISpeechObjectToken {
public:
    QString GetAttribute(const QString &) const override { return QStringLiteral("Nobody"); }
    QString Id() const override { return QStringLiteral("elsewhere:nobody"); }
};

TEST_F(EspeakEngineTest, FailingCallsThrowAndChangeNothing) {
    const SpeechToken voice = m_engine->Voice();
    EXPECT_THROW(m_engine->SetVoice(std::make_shared<ForeignToken>()), Exception);
    EXPECT_THROW(m_engine->SetVoice(nullptr), Exception);
    EXPECT_EQ(m_engine->Voice(), voice);
    for (int rate : {-11, 11})
        EXPECT_THROW(m_engine->SetRate(rate), Exception);
    for (int volume : {-1, 101})
        EXPECT_THROW(m_engine->SetVolume(volume), Exception);
    EXPECT_EQ(m_engine->Rate(), 0);
    EXPECT_EQ(m_engine->Volume(), 100);
    EXPECT_THROW(m_engine->Skip(QStringLiteral("Word"), 1), Exception);
    EXPECT_EQ(m_engine->Skip(QStringLiteral("Sentence"), INT_MAX), 0); // nothing to skip
    EXPECT_THROW(InProcessEngine::create(std::make_unique<NullAudioOutput>()), Exception);
}

TEST_F(EspeakEngineTest, SpeakWithoutAudioOutputThrowsAndQueuesNothing) {
    m_output->setOpenFailure(QStringLiteral("No audio output can be opened"));
    try {
        m_engine->Speak(QStringLiteral("Unheard."), SVSFlagsAsync);
        FAIL() << "Speak did not throw";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith("No audio output can be opened"));
    }
    EXPECT_EQ(state(), SRSEDone);
    m_output->setOpenFailure(std::nullopt);
    const int stream = m_engine->Speak(QStringLiteral("Heard."), SVSFlagsAsync);
    EXPECT_TRUE(playToEnd(stream));
}

TEST_F(EspeakEngineTest, ThrowingSinkIsReportedAsErrorAndSpeechGoesOn) {
    class Throwing : public Recorder {
        void Word(int, const QVariant &, int, int) override { throw Exception("sink failed"); }
        void Sentence(int, const QVariant &, int, int) override { throw std::runtime_error("odd"); }
    } throwing;
    m_engine->Advise(&throwing);
    ErrorRecorder::take();
    const int stream = m_engine->Speak(QStringLiteral("Two words."), SVSFlagsAsync);
    ASSERT_TRUE(WaitUntil([&] {
        m_output->advance(m_engine->sampleRate() / 10);
        return throwing.has("EndStream", stream);
    }));
    EXPECT_EQ(throwing.errors, QStringList({"odd", "sink failed", "sink failed"}));
    EXPECT_TRUE(ErrorRecorder::take().isEmpty()); // the engine never opens a box
}

TEST(EspeakEngineLifetime, FreshEngineStartsWithTheStoredDefaultVoice) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString wanted = QStringLiteral("espeak-ng:roa/fr");
    bool stored = Guarded([&] {
        RegistryStore::writeString(QString::fromUtf16(RegistryStore::SpeechVoicesKey),
                                   QString::fromUtf16(RegistryStore::DefaultTokenIdValue), wanted);
    });
    ErrorRecorder::take();
    if (!stored) {
        qunsetenv("XDG_CONFIG_HOME");
        GTEST_SKIP() << "the registry store cannot be written here";
    }
    auto engine = InProcessEngine::create(std::make_unique<NullAudioOutput>());
    EXPECT_EQ(engine->Voice()->Id(), wanted);
    engine.reset();
    qunsetenv("XDG_CONFIG_HOME");
    engine = InProcessEngine::create(std::make_unique<NullAudioOutput>());
    EXPECT_EQ(engine->Voice()->Id(), QStringLiteral("espeak-ng:gmw/en"));
}

TEST(EspeakEngineLifetime, MissingVoiceDataIsReportedAndRetried) {
    QTemporaryDir empty;
    qputenv("ESPEAK_DATA_PATH", empty.path().toUtf8());
    try {
        InProcessEngine::create(std::make_unique<NullAudioOutput>());
        ADD_FAILURE() << "create did not throw";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("The espeak-ng voice data cannot be found. "
                                              "Install the espeak-ng-data package"));
    }
    qunsetenv("ESPEAK_DATA_PATH");
    auto engine = InProcessEngine::create(std::make_unique<NullAudioOutput>());
    EXPECT_GT(engine->GetVoices({}, {})->Count(), 0);
}

TEST(EspeakEngineLifetime, ConnectSharesOneEngineWhileHeld) {
    auto own = InProcessEngine::create(std::make_unique<NullAudioOutput>());
    EXPECT_EQ(ConnectInProcessEngine().get(), own.get());
    own.reset();
    SpeechVoice connected = ConnectInProcessEngine(); // the default output, opened only by Speak
    EXPECT_EQ(ConnectInProcessEngine(), connected);
    EXPECT_GT(connected->GetVoices({}, {})->Count(), 0);
}

} // namespace

namespace {

// Stop pressed the moment reading starts: before synthesis, or once the first audio is out.
TEST_F(EspeakEngineTest, SkipAtTheStartEndsTheText) {
    // What the reading control does: on EndStream, Skip while the engine reports speaking.
    m_heard.onEvent = [&](const Heard &e) {
        if (e.kind == "EndStream" && state() == SRSEIsSpeaking)
            m_engine->Skip(QStringLiteral("Sentence"), INT_MAX);
    };
    QString big;
    for (int i = 0; big.size() < (1 << 20); ++i)
        big += QStringLiteral("the quick brown fox jumps over a lazy dog and runs. away ") +
               (i % 3 == 2 ? u'\n' : u' ');
    for (const QString &text : {LongText, big, big}) {
        for (bool firstAudioOut : {false, true}) {
            SCOPED_TRACE(testing::Message() << text.size() << (firstAudioOut ? " audio out" : ""));
            const int stream = m_engine->Speak(text, SVSFlagsAsync);
            if (firstAudioOut) {
                ASSERT_TRUE(WaitUntil([&] { return m_output->bufferedSamples() > 0; }));
                m_output->advance(512);
                QTest::qWait(20);
            }
            m_engine->Skip(QStringLiteral("Sentence"), INT_MAX);
            ASSERT_TRUE(playToEnd(stream));
            EXPECT_FALSE(m_heard.has("Word", stream) && !firstAudioOut);
            EXPECT_TRUE(WaitUntil([&] { return state() == SRSEDone; }));
        }
    }
}

} // namespace

namespace {

// The window's Stop runs Skip while the engine reports speaking, and so does its EndStream
// handler: one Stop carries from text to text. The old sound output ran an event loop of its own
// while stopping, so that the next EndStream came inside the Stop; nested tells the sink to do
// the same.
class StopChain : public EspeakEngineTest, public testing::WithParamInterface<bool> {};

TEST_P(StopChain, OneStopSilencesTwentyQueuedTexts) {
    const bool nested = GetParam();
    std::vector<int> streams;
    int depth = 0;
    int deepest = 0;
    auto stop = [&] {
        if (state() != SRSEIsSpeaking)
            return;
        const auto next = std::find_if(streams.begin(), streams.end(), [&](int stream) {
            return !m_heard.has("EndStream", stream);
        });
        m_engine->Skip(QStringLiteral("Sentence"), INT_MAX);
        if (nested && next != streams.end()) {
            // Stopping runs an event loop, while the output plays on, until the stopped text's
            // EndStream has come inside it.
            ++depth;
            deepest = std::max(deepest, depth);
            EXPECT_TRUE(playUntil([&] { return m_heard.has("EndStream", *next); }));
            --depth;
        }
    };
    m_heard.onEvent = [&](const Heard &e) {
        if (e.kind == "EndStream")
            stop();
    };
    for (int i = 0; i < 20; ++i)
        streams.push_back(m_engine->Speak(LongText, SVSFlagsAsync));
    ASSERT_TRUE(playUntil([&] { return m_heard.has("Word", streams.front()); }));
    const size_t atStop = m_heard.events.size();
    stop(); // the user's one Stop
    ASSERT_TRUE(playUntil([&] { return m_heard.has("EndStream", streams.back()); }));

    for (size_t i = atStop; i < m_heard.events.size(); ++i)
        EXPECT_TRUE(m_heard.events[i].kind == "StartStream" ||
                    m_heard.events[i].kind == "EndStream")
            << m_heard.events[i].kind.toStdString() << " of text " << m_heard.events[i].stream;
    for (int stream : streams)
        EXPECT_TRUE(m_heard.has("EndStream", stream)) << stream;
    EXPECT_EQ(state(), SRSEDone);
    // Nothing is read afterwards, however long the output plays.
    const size_t atEnd = m_heard.events.size();
    for (int i = 0; i < 20; ++i) {
        m_output->advance(m_engine->sampleRate());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(m_heard.events.size(), atEnd);
    EXPECT_EQ(m_output->bufferedSamples(), 0);
    EXPECT_TRUE(m_heard.errors.isEmpty()) << m_heard.errors.join('|').toStdString();
    if (nested) {
        EXPECT_EQ(deepest, 20); // every EndStream came inside the Stop of the one before
    }
}

INSTANTIATE_TEST_SUITE_P(Events, StopChain, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "NestedInsideTheStop" : "OneAfterAnother";
                         });

} // namespace

namespace {

const QString MixedEnglish =
    QStringLiteral("We spent the whole summer in a small village by the sea and swam every day. ");
const QString MixedFrench =
    QStringLiteral("Nous avons mangé une très bonne soupe aux légumes dans un petit restaurant. ");
const QString MixedEnglishEnd =
    QStringLiteral("Then we went home by train, tired but happy after such a lovely week.\n");
const QString MixedGerman =
    QStringLiteral("Am nächsten Morgen sind wir früh aufgestanden und nach Hause gefahren.");
const QString MixedText = MixedEnglish + MixedFrench + MixedEnglishEnd + MixedGerman;

} // namespace

TEST_F(EspeakEngineTest, AMixedTextIsOneStreamEachPieceInTheVoiceOfItsLanguage) {
    VoiceLog log;
    const LanguageVoices languages(m_engine->GetVoices(QString(), QString()), {});
    const VoicePieces pieces = languages.pieces(MixedText, m_engine->Voice());
    ASSERT_EQ(pieces.size(), 4u);
    const int stream = m_engine->Speak(SpeakRequest(MixedText, 0, VoicePieceSource::fixed(pieces)));
    ASSERT_TRUE(playToEnd(stream));

    const int frenchAt = int(MixedEnglish.size());
    const int englishAt = frenchAt + int(MixedFrench.size());
    const int germanAt = englishAt + int(MixedEnglishEnd.size());
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("from 0 in voice gmw/en"),
                                        QStringLiteral("from %1 in voice roa/fr").arg(frenchAt),
                                        QStringLiteral("from %1 in voice gmw/en").arg(englishAt),
                                        QStringLiteral("from %1 in voice gmw/de").arg(germanAt)}));
    // One text to the listener: one start, one end, and the highlight through the whole text.
    EXPECT_EQ(m_heard.kinds().first(), QStringLiteral("StartStream"));
    expectOneTextHeard(
        MixedText, stream, {"summer", "soupe", "train", "Morgen"},
        {MixedEnglish.trimmed(), MixedFrench.trimmed(), MixedEnglishEnd.trimmed(), MixedGerman});

    // The text's own voice is back for what is spoken next.
    const int next = m_engine->Speak(QStringLiteral("Hello."), SVSFlagsAsync);
    ASSERT_TRUE(playToEnd(next));
    EXPECT_EQ(log.lines().size(), 4);
    EXPECT_EQ(m_engine->Voice()->Id(), QStringLiteral("espeak-ng:gmw/en"));
}

TEST_F(EspeakEngineTest, PiecesAllInTheCurrentVoiceGiveTheEventsOfAPlainSpeak) {
    const int plain = m_engine->Speak(MixedText, SVSFlagsAsync);
    ASSERT_TRUE(playToEnd(plain));
    const std::vector<Heard> alone = m_heard.events;
    m_heard.events.clear();
    const int half = int(MixedText.size() / 2);
    const VoicePieces own = {{0, half, m_engine->Voice()},
                             {half, int(MixedText.size()) - half, nullptr}};
    const int pieced = m_engine->Speak(SpeakRequest(MixedText, 0, VoicePieceSource::fixed(own)));
    ASSERT_TRUE(playToEnd(pieced));
    ASSERT_EQ(m_heard.events.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(m_heard.events[i].kind, alone[i].kind);
        EXPECT_EQ(m_heard.events[i].position, alone[i].position);
        EXPECT_EQ(m_heard.events[i].length, alone[i].length);
    }
}

TEST_F(EspeakEngineTest, StopInsideAPieceEndsTheWholeText) {
    const LanguageVoices languages(m_engine->GetVoices(QString(), QString()), {});
    const int stream = m_engine->Speak(SpeakRequest(
        MixedText, 0, VoicePieceSource::fixed(languages.pieces(MixedText, m_engine->Voice()))));
    ASSERT_TRUE(playUntil([&] {
        return m_heard.spans("Word", MixedText, stream).contains(QStringLiteral("soupe"));
    }));
    m_engine->Pause();
    m_engine->Resume();
    m_engine->Skip(QStringLiteral("Sentence"), INT_MAX);
    ASSERT_TRUE(playToEnd(stream));
    EXPECT_EQ(m_heard.count("EndStream"), 1);
    EXPECT_FALSE(m_heard.spans("Word", MixedText, stream).contains(QStringLiteral("Morgen")));
    EXPECT_EQ(m_engine->Voice()->Id(), QStringLiteral("espeak-ng:gmw/en"));
}

namespace {

// A voice of another engine (the speech service's), known to the in-process engine by its
// language only.
class ServiceVoice : public ISpeechObjectToken {
public:
    QString GetAttribute(const QString &attribute) const override {
        return attribute == QLatin1String("Language") ? QStringLiteral("de") : QString();
    }
    QString Id() const override { return QStringLiteral("speechd:espeak-ng:German"); }
};

SpeechToken voiceWithId(const SpeechTokens &voices, const QString &id) {
    for (int i = 0; i < voices->Count(); ++i)
        if (voices->Item(i)->Id() == id)
            return voices->Item(i);
    return nullptr;
}

} // namespace

// The output opens once, at espeak-ng's rate: a flite piece is resampled into the stream, and
// a piece in the speech service's voice is read by this engine's voice of its language.
TEST_F(EspeakEngineTest, FliteAndServiceVoicesInsideOneTextKeepOneStreamAtOneRate) {
    if (FliteLibrary::installedVoices().empty())
        GTEST_SKIP() << "no flite voice is installed";
    const std::string flite = FliteLibrary::installedVoices().front().name;
    const SpeechToken fliteVoice =
        voiceWithId(m_engine->GetVoices({}, {}), QStringLiteral("flite:%1").arg(flite.c_str()));
    ASSERT_TRUE(fliteVoice);
    const QString text = MixedEnglish + MixedEnglishEnd + MixedGerman;
    const int fliteAt = int(MixedEnglish.size());
    const int germanAt = fliteAt + int(MixedEnglishEnd.size());
    const VoicePieces pieces = {
        {0, fliteAt, nullptr},
        {fliteAt, germanAt - fliteAt, fliteVoice},
        {germanAt, int(MixedGerman.size()), std::make_shared<ServiceVoice>()}};
    VoiceLog log;
    const int stream = m_engine->Speak(SpeakRequest(text, 0, VoicePieceSource::fixed(pieces)));
    ASSERT_TRUE(playToEnd(stream));

    EXPECT_EQ(
        log.lines(),
        (QStringList{QStringLiteral("from 0 in voice gmw/en"),
                     QStringLiteral("from %1 in voice flite:%2").arg(fliteAt).arg(flite.c_str()),
                     QStringLiteral("from %1 in voice gmw/de").arg(germanAt)}));
    EXPECT_EQ(m_output->ratesOpened(), std::vector<int>{m_engine->sampleRate()});
    expectOneTextHeard(text, stream, {"summer", "Then", "train", "week", "Morgen", "gefahren"},
                       {MixedEnglish.trimmed(), MixedEnglishEnd.trimmed(), MixedGerman});
}

namespace {

// Pieces of a thousand units in the text's own voice, recording what was asked and from where.
class WatchedPieces : public VoicePieceSource {
public:
    VoicePiece pieceAt(int position) override {
        std::lock_guard lock(mutex);
        furthest = std::max(furthest, position);
        onGuiThread = onGuiThread || QThread::currentThread() == qApp->thread();
        return {position - position % 1000, 1000, nullptr};
    }
    std::mutex mutex;
    int furthest = -1;
    bool onGuiThread = false;
};

} // namespace

// Identifying a long text never holds up the window nor its first sound: the pieces are asked
// for on the synthesis thread, and no further ahead than synthesis has come.
TEST_F(EspeakEngineTest, PiecesAreAskedForOffTheWindowsThreadOnlyAsFarAsSynthesisHasCome) {
    QString text;
    while (text.size() < 200000)
        text += LongText + u'\n';
    auto pieces = std::make_shared<WatchedPieces>();
    const int stream = m_engine->Speak(SpeakRequest(text, 0, pieces));
    ASSERT_TRUE(playUntil([&] { return m_heard.has("Word", stream); }));
    {
        std::lock_guard lock(pieces->mutex);
        EXPECT_FALSE(pieces->onGuiThread);
        EXPECT_GE(pieces->furthest, 0);
        // Synthesis runs a few seconds of sound ahead; stretches of one voice go a chunk further.
        EXPECT_LT(pieces->furthest, 4 * EspeakSynthesizer::ChunkLength);
    }
    m_engine->Skip(QStringLiteral("Sentence"), INT_MAX);
    ASSERT_TRUE(playToEnd(stream));
}
