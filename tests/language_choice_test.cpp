// The voice chosen by the text's language, as the window uses it with the real engine.
#include "speech/language_choice.h"

#include "app/form1.h"
#include "platform/exception.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/reading_control.h"
#include "tests/support/engine_events.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString English =
    QStringLiteral("We spent the whole summer in a small village by the sea and swam every day.\n");
const QString German =
    QStringLiteral("Am nächsten Morgen sind wir früh aufgestanden und nach Hause gefahren.");

class LanguageChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto output = std::make_unique<NullAudioOutput>();
        m_output = output.get();
        PlaybackWatch watch;
        watch.bound = std::chrono::minutes(2);
        try {
            m_engine = InProcessEngine::create(std::move(output), watch);
        } catch (const Exception &e) {
            GTEST_SKIP() << e.message().toStdString();
        }
        m_fixture = std::make_unique<FormFixture>(m_engine);
    }
    void TearDown() override {
        m_fixture.reset();
        m_engine.reset();
    }
    TForm1 &form() { return m_fixture->form(); }
    bool playUntil(const std::function<bool()> &done) {
        return PlayUntil(m_output, m_engine->sampleRate() / 20, done);
    }
    bool speaking() { return form().SpVoice1->Status()->RunningState() == SRSEIsSpeaking; }

    NullAudioOutput *m_output = nullptr;
    std::shared_ptr<InProcessEngine> m_engine;
    std::unique_ptr<FormFixture> m_fixture;
};

TEST_F(LanguageChoiceTest, TheVoiceListShowsTheVoiceInUseAndTheChosenOneAfterwards) {
    const QString chosen = form().ComboBox1->currentText();
    const QString chosenId = m_engine->Voice()->Id();
    form().OpenOptionsPanel();
    QTest::mouseClick(form().LanguageCheckBox, Qt::LeftButton, {},
                      QPoint(6, form().LanguageCheckBox->height() / 2));
    ASSERT_TRUE(form().LanguageCheckBox->isChecked());
    form().Memo1->setPlainText(English + German);

    QStringList shown;
    form().SpVoice1->OnWord = [&](TSpVoice *sender, int stream, const QVariant &position, int at,
                                  int length) {
        form().SpVoice1Word(sender, stream, position, at, length);
        if (shown.isEmpty() || shown.back() != form().ComboBox1->currentText())
            shown << form().ComboBox1->currentText();
    };
    QTest::mouseClick(form().SpeedButton1, Qt::LeftButton);
    ASSERT_TRUE(playUntil([&] { return !speaking(); }));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], chosen);
    EXPECT_TRUE(shown[1].contains(QLatin1String("German"))) << shown[1].toStdString();
    EXPECT_EQ(form().ComboBox1->currentText(), chosen); // the text has ended
    EXPECT_EQ(m_engine->Voice()->Id(), chosenId);       // shown, never chosen
}

TEST_F(LanguageChoiceTest, WithTheOptionOffAMixedTextIsOneTextInTheChosenVoice) {
    ASSERT_FALSE(form().LanguageCheckBox->isChecked());
    form().Memo1->setPlainText(English + German);
    const QString chosen = form().ComboBox1->currentText();
    QStringList shown;
    form().SpVoice1->OnWord = [&](TSpVoice *, int, const QVariant &, int, int) {
        shown << form().ComboBox1->currentText();
    };
    QTest::mouseClick(form().SpeedButton1, Qt::LeftButton);
    ASSERT_TRUE(playUntil([&] { return !speaking(); }));
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.filter(chosen).size(), shown.size());
}

// A text read by language is a reading like any other: the window knows it, and a step goes on
// from the next sentence.
TEST_F(LanguageChoiceTest, ATextReadByLanguageIsAReadingAStepGoesOnFrom) {
    const QString chosen = form().ComboBox1->currentText();
    form().OpenOptionsPanel();
    form().LanguageCheckBox->setChecked(true);
    form().Memo1->setPlainText(English + German);
    struct Heard {
        int stream;
        int at;
    };
    std::vector<Heard> heard;
    const auto word = form().SpVoice1->OnWord;
    form().SpVoice1->OnWord = [&, word](TSpVoice *sender, int stream, const QVariant &position,
                                        int at, int length) {
        word(sender, stream, position, at, length);
        heard.push_back({stream, at});
        if (heard.size() == 1)
            form().StepReading(ReadingStep::NextSentence);
    };
    VoiceLog log;
    QTest::mouseClick(form().SpeedButton1, Qt::LeftButton);
    EXPECT_TRUE(form().Reading().reading());
    ASSERT_TRUE(playUntil([&] { return !speaking() && !form().Reading().reading(); }));
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard.front().at, 0);
    const Heard &afterStep = heard[1];
    EXPECT_NE(afterStep.stream, heard.front().stream) << "the step is a stream of its own";
    EXPECT_EQ(afterStep.at, English.size()) << "it goes on from the German sentence";
    EXPECT_EQ(log.lines(afterStep.stream),
              QStringList{QStringLiteral("from %1 in voice gmw/de").arg(English.size())})
        << "in the German voice";
    for (const Heard &word : heard) {
        if (word.stream == afterStep.stream) {
            EXPECT_GE(word.at, English.size());
        }
    }
    EXPECT_EQ(form().ComboBox1->currentText(), chosen);
}

// Read from here inside the English paragraph: what follows keeps the voice of its language.
TEST_F(LanguageChoiceTest, ReadingFromAWordGoesOnInTheVoiceOfEachPiecesLanguage) {
    form().OpenOptionsPanel();
    form().LanguageCheckBox->setChecked(true);
    form().Memo1->setPlainText(English + German);
    const int from = int(English.indexOf(QLatin1String("village")));
    VoiceLog log;
    form().Reading().readFrom(from);
    ASSERT_TRUE(playUntil([&] { return !speaking() && !form().Reading().reading(); }));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("from %1 in voice ").arg(from)));
    EXPECT_FALSE(lines[0].endsWith(QLatin1String("/de")));
    EXPECT_EQ(lines[1], QStringLiteral("from %1 in voice gmw/de").arg(English.size()));
}

} // namespace
