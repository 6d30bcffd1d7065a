// Reading from a chosen word and stepping through sentences and paragraphs, with espeak-ng's
// own voices: the positions heard are those of the whole text.
#include "app/carry_on_offer.h"
#include "app/form1.h"
#include "app/position_store.h"
#include "app/reading_places.h"
#include "platform/exception.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/reading_control.h"
#include "speech/sentence_steps.h"
#include "tests/support/engine_events.h"
#include "tests/support/espeak_window.h"
#include "tests/support/test_support.h"
#include "tests/support/xclip_owner.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The engine with the voice whose identifier ends in voiceSuffix ("/de"); false when missing.
bool chooseVoice(ISpeechVoice &engine, const QString &voiceSuffix) {
    const SpeechTokens voices = engine.GetVoices(QString(), QString());
    for (int i = 0; i < voices->Count(); ++i) {
        if (voices->Item(i)->Id().endsWith(voiceSuffix)) {
            engine.SetVoice(voices->Item(i));
            return true;
        }
    }
    return false;
}

struct Language {
    const char *name;
    QString voice;
    QString text;
};
void PrintTo(const Language &l, std::ostream *os) {
    *os << l.name;
}

const Language Languages[] = {
    {"English", "/en",
     "The quick brown fox jumps over the lazy dog. Then it runs into the wide green field."},
    {"German", "/de", "Die schöne Überfahrt nach Köln dauerte länger. Müde Gäste aßen süße Äpfel."},
    {"Chinese", "/cmn", "今天的天气非常好。我们一起去公园散步吧。"},
    {"Arabic", "/ar", "ذهب الولد إلى المدرسة صباحا. ثم عاد إلى البيت مساء."},
};

class EngineReadsFrom : public EspeakTest, public testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        EspeakTest::SetUp();
        if (m_engine)
            m_engine->Advise(&m_heard);
    }
    void TearDown() override {
        if (m_engine)
            m_engine->Advise(nullptr);
        EspeakTest::TearDown();
    }
    bool playUntil(const std::function<bool()> &pred) {
        return EspeakTest::playUntil(m_engine->sampleRate() / 10, pred);
    }
    std::vector<Heard> words(int stream) const {
        std::vector<Heard> result;
        for (const Heard &e : m_heard.events)
            if (e.kind == QLatin1String("Word") && e.stream == stream)
                result.push_back(e);
        return result;
    }

    Recorder m_heard;
};

TEST_P(EngineReadsFrom, AWordMidTextIsTheFirstWordHeardAtItsOwnOffsets) {
    const Language &language = GetParam();
    if (!chooseVoice(*m_engine, language.voice))
        GTEST_SKIP() << "no voice " << language.voice.toStdString();
    const QString &text = language.text;
    const int whole = m_engine->Speak(text, SVSFlagsAsync);
    ASSERT_TRUE(playUntil([&] { return m_heard.has("EndStream", whole); }));
    const std::vector<Heard> all = words(whole);
    ASSERT_GE(all.size(), 3u);
    const Heard middle = all[all.size() / 2];

    const int from = m_engine->Speak(SpeakRequest(text, middle.position));
    ASSERT_TRUE(playUntil([&] { return m_heard.has("EndStream", from); }));
    const std::vector<Heard> heard = words(from);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().position, middle.position);
    EXPECT_EQ(heard.front().length, middle.length);
    // The rest of the text is heard at the same places as when it was read whole.
    EXPECT_EQ(m_heard.spans("Word", text, from),
              m_heard.spans("Word", text, whole).mid(int(all.size() / 2)));
}

INSTANTIATE_TEST_SUITE_P(Scripts, EngineReadsFrom, testing::ValuesIn(Languages),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineReadsFrom, AnOffsetOutsideTheTextOrInsideACharacterIsRefused) {
    const QString text = QStringLiteral("Smile 😀 now.");
    for (const int offset :
         {-1, int(text.size()) + 1, int(text.indexOf(QStringLiteral("😀"))) + 1}) {
        SCOPED_TRACE(offset);
        EXPECT_THROW(m_engine->Speak(SpeakRequest(text, offset)), Exception);
    }
    EXPECT_EQ(m_engine->Status()->RunningState(), SRSEDone); // nothing was queued
}

// A step's target in texts too long for the first look around the position.
TEST(SentenceSteps, BoundariesFarFromThePositionAreFoundInLongSentences) {
    const QString longWords = QStringLiteral("word ").repeated(3000); // 15000 units, no end
    const QString text =
        QStringLiteral("Start here. Then ") + longWords + QStringLiteral("End. Last.");
    const int inside = 12 + 9000;
    EXPECT_EQ(SentenceSteps::target(text, inside, ReadingStep::NextSentence),
              text.indexOf(QLatin1String("Last.")));
    EXPECT_EQ(SentenceSteps::target(text, inside, ReadingStep::PreviousSentence), 12);
    EXPECT_EQ(SentenceSteps::target(text, 12, ReadingStep::PreviousSentence), 0);
    EXPECT_EQ(SentenceSteps::target(text, text.indexOf(QLatin1String("Last.")),
                                    ReadingStep::NextSentence),
              std::nullopt);
}

TEST(SentenceSteps, ReadFromHereStartsAtTheWordTheCaretIsIn) {
    const QString text = QStringLiteral("Hello there, world.  ");
    struct Row {
        int caret;
        std::optional<int> word;
    } rows[] = {
        {0, 0},             // at a word's start
        {3, 0},             // inside it
        {5, 0},             // right behind it, as a highlight leaves the caret
        {6, 6},             // between words: the next one
        {11, 6},            // behind "there", before the comma
        {19, std::nullopt}, // only blanks follow
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.caret);
        EXPECT_EQ(SentenceSteps::wordAt(text, row.caret), row.word);
    }
}

// The window reading with espeak-ng: Read from here, then a step while a word is heard.
class WindowSteps : public EspeakWindowTest {
protected:
    void SetUp() override {
        EspeakWindowTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            watch();
    }
    // Watches the window's words and ends on their way to its own handlers.
    void watch() {
        auto word = form().SpVoice1->OnWord;
        form().SpVoice1->OnWord = [this, word](TSpVoice *s, int n, const QVariant &p, int at,
                                               int length) {
            m_words.push_back({QStringLiteral("Word"), n, at, length});
            word(s, n, p, at, length);
            // As a key pressed while exactly this word is heard.
            if (const std::optional<ReadingStep> step = std::exchange(m_stepAtNextWord, {}))
                form().StepReading(*step);
        };
        auto end = form().SpVoice1->OnEndStream;
        form().SpVoice1->OnEndStream = [this, end](TSpVoice *s, int n, const QVariant &p) {
            end(s, n, p);
            m_heightsAfterEnds.push_back(form().ClientHeight());
        };
        showWindow();
    }
    bool playUntil(const std::function<bool()> &pred) {
        return EspeakWindowTest::playUntil(m_engine->sampleRate() / 20, pred);
    }
    // Reads from offset and plays until the first word of that reading is heard.
    bool readFrom(const QString &text, int offset) {
        form().Memo1->setPlainText(text);
        form().Memo1->SetSel(offset, offset);
        m_words.clear();
        form().ReadFromHere();
        return playUntil([&] { return !m_words.empty(); });
    }
    // Reads from offset, takes step while its first word is heard; the first word heard then,
    // and second the first word heard of this reading.
    std::pair<std::optional<Heard>, std::optional<Heard>>
    stepAfterFirstWord(const QString &text, int offset, ReadingStep step) {
        form().Memo1->setPlainText(text);
        form().Memo1->SetSel(offset, offset);
        m_words.clear();
        m_stepAtNextWord = step;
        form().ReadFromHere();
        if (!playUntil([&] { return m_words.size() >= 2; }))
            return {};
        return {m_words[1], m_words[0]};
    }

    std::vector<Heard> m_words;
    std::vector<int> m_heightsAfterEnds;
    std::optional<ReadingStep> m_stepAtNextWord;
};

struct StepRow {
    const char *name;
    QString voice;
    QString text;
    QString readFrom;  // the first place of this text: where reading starts
    ReadingStep step;  // taken while the first word read from there is heard
    QString heardNext; // the first place of this text: where the first word heard next starts
};
void PrintTo(const StepRow &row, std::ostream *os) {
    *os << row.name;
}

const QString English =
    QStringLiteral("First sentence here. Second one is this. Third and last.\n\n"
                   "Another paragraph starts. It has two sentences.\nThe final paragraph.");

const StepRow StepRows[] = {
    {"NextSentence", "/en", English, "Second", ReadingStep::NextSentence, "Third"},
    {"PreviousFromMidSentence", "/en", English, "is this", ReadingStep::PreviousSentence, "Second"},
    {"PreviousFromAFirstWord", "/en", English, "Second", ReadingStep::PreviousSentence, "First"},
    {"PreviousAtTheFirstSentence", "/en", English, "First", ReadingStep::PreviousSentence, "First"},
    {"NextAtTheLastSentenceReadsOn", "/en", English, "final", ReadingStep::NextSentence,
     "paragraph."},
    {"NextSentenceOverABlankLine", "/en", English, "and last", ReadingStep::NextSentence,
     "Another"},
    {"NextParagraph", "/en", English, "Second", ReadingStep::NextParagraph, "Another"},
    {"NextParagraphAfterOneLineBreak", "/en", English, "It has", ReadingStep::NextParagraph,
     "The final"},
    {"PreviousParagraphFromInside", "/en", English, "has", ReadingStep::PreviousParagraph,
     "Another"},
    {"PreviousParagraphFromItsFirstWord", "/en", English, "Another", ReadingStep::PreviousParagraph,
     "First"},
    {"NextParagraphAtTheLastReadsOn", "/en", English, "final", ReadingStep::NextParagraph,
     "paragraph."},
    {"GermanNext", "/de", "Grüße aus München. Über Äpfel reden wir später.", "aus",
     ReadingStep::NextSentence, "Über"},
    {"GermanPrevious", "/de", "Grüße aus München. Über Äpfel reden wir später.", "Über",
     ReadingStep::PreviousSentence, "Grüße"},
    {"ChineseNext", "/cmn", "今天的天气非常好。我们一起去公园散步吧。", "今天",
     ReadingStep::NextSentence, "我们"},
    {"ChinesePrevious", "/cmn", "今天的天气非常好。我们一起去公园散步吧。", "我们",
     ReadingStep::PreviousSentence, "今天"},
    {"ArabicNext", "/ar", "ذهب الولد إلى المدرسة صباحا. ثم عاد إلى البيت مساء.", "الولد",
     ReadingStep::NextSentence, "ثم"},
    {"ArabicPrevious", "/ar", "ذهب الولد إلى المدرسة صباحا. ثم عاد إلى البيت مساء.", "عاد",
     ReadingStep::PreviousSentence, "ثم"},
};

class WindowStepTable : public WindowSteps, public testing::WithParamInterface<StepRow> {};

TEST_P(WindowStepTable, TheStepIsHeardAtOnceAndTheWindowStaysInTheReadingLayout) {
    const StepRow &row = GetParam();
    if (!chooseVoice(*m_engine, row.voice))
        GTEST_SKIP() << "no voice " << row.voice.toStdString();
    const int start = int(row.text.indexOf(row.readFrom));
    const auto [next, first] = stepAfterFirstWord(row.text, start, row.step);
    ASSERT_TRUE(next && first);
    EXPECT_EQ(first->position, start);
    EXPECT_EQ(next->position, int(row.text.indexOf(row.heardNext)))
        << row.text.mid(next->position, next->length).toStdString();
    // The text that gave way ended without the window leaving the reading layout.
    for (const int height : m_heightsAfterEnds)
        EXPECT_EQ(height, ReadingHeight);
    EXPECT_EQ(form().ClientHeight(), ReadingHeight);
    EXPECT_FALSE(form().SpeedButton4->isEnabled());

    form().SpeedButton3Click(form().SpeedButton3);
    ASSERT_TRUE(playUntil([&] { return !form().Reading().reading(); }));
    EXPECT_EQ(form().ClientHeight(), ToolbarHeight);
    EXPECT_TRUE(form().SpeedButton4->isEnabled());
    EXPECT_EQ(ErrorRecorder::take(), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Texts, WindowStepTable, testing::ValuesIn(StepRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowSteps, StopLeavesTheCaretOnTheWordHeardAndReadFromHereCarriesOn) {
    const QString text = English;
    ASSERT_TRUE(chooseVoice(*m_engine, QStringLiteral("/en")));
    ASSERT_TRUE(readFrom(text, int(text.indexOf(QLatin1String("Second")))));
    ASSERT_TRUE(playUntil([&] { return m_words.back().position == text.indexOf(u"this"); }));
    form().SpeedButton3Click(form().SpeedButton3);
    ASSERT_TRUE(playUntil([&] { return !form().Reading().reading(); }));

    m_words.clear();
    form().ReadFromHere();
    ASSERT_TRUE(playUntil([&] { return !m_words.empty(); }));
    EXPECT_EQ(m_words.front().position, text.indexOf(u"this"));
}

// A copy that arrives from another program, as the clipboard watcher puts it in the box, and
// its place looked up.
bool copyArrives(TForm1 &form, XclipOwner &owner, const QString &text) {
    return owner.start(text.toUtf8()) &&
           WaitUntil([&] { return form.Memo1->toPlainText() == text && form.Places().settled(); },
                     20000);
}

TEST_F(WindowSteps, AtTheNextStartTheSameCopyOffersToCarryOnWhereItStopped) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (DISPLAY) for a copy from another program";
    QTemporaryDir config;
    ScopedEnvironment configHome("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString text = English;
    const int stoppedAt = int(text.indexOf(u"this"));
    enum class End { Stop, CloseWhileReading };
    for (const End end : {End::Stop, End::CloseWhileReading}) {
        SCOPED_TRACE(end == End::Stop ? "Stop" : "close while reading");
        newWindow();
        watch();
        ASSERT_TRUE(chooseVoice(*m_engine, QStringLiteral("/en")));
        {
            XclipOwner owner;
            ASSERT_TRUE(copyArrives(form(), owner, text));
            EXPECT_FALSE(form().Offer()->isVisible()); // never read before
            m_words.clear();
            form().SpeedButton1Click(form().SpeedButton1);
            ASSERT_TRUE(playUntil(
                [&] { return !m_words.empty() && m_words.back().position == stoppedAt; }));
            if (end == End::Stop)
                form().SpeedButton3Click(form().SpeedButton3);
            form().close();
        }
        newWindow();
        watch();
        EXPECT_FALSE(form().Offer()->isVisible());
        {
            XclipOwner owner;
            ASSERT_TRUE(copyArrives(form(), owner, text));
            ASSERT_TRUE(form().Offer()->isVisible());
            // Offered, not forced: the keyboard stays where it was.
            EXPECT_FALSE(form().Offer()->isAncestorOf(QApplication::focusWidget()));
            EXPECT_EQ(form().Offer()->carryOnButton()->focusPolicy(), Qt::TabFocus);
            m_words.clear();
            QTest::mouseClick(form().Offer()->carryOnButton(), Qt::LeftButton);
            ASSERT_TRUE(playUntil([&] { return !m_words.empty(); }));
            EXPECT_EQ(m_words.front().position, stoppedAt);
            EXPECT_FALSE(form().Offer()->isVisible());
            form().SpeedButton3Click(form().SpeedButton3);
            ASSERT_TRUE(playUntil([&] { return !form().Reading().reading(); }));
        }
        {
            XclipOwner owner; // a changed text was never read
            ASSERT_TRUE(copyArrives(form(), owner, text + QStringLiteral(" One more.")));
            EXPECT_FALSE(form().Offer()->isVisible());
        }
        form().close();
        m_fixture.reset();
        QFile::remove(PositionStore::defaultPath());
    }
    EXPECT_EQ(ErrorRecorder::take(), QStringList{});
}

TEST_F(WindowSteps, StepsDoNothingWhileNothingIsRead) {
    form().Memo1->setPlainText(English);
    form().StepReading(ReadingStep::NextSentence);
    EXPECT_FALSE(form().Reading().reading());
    EXPECT_EQ(m_engine->Status()->RunningState(), SRSEDone);
    EXPECT_EQ(form().ClientHeight(), ToolbarHeight);
}

} // namespace
