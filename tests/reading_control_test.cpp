// Reading control: Speak, Pause/Resume, Stop and the two events that frame every spoken text.
#include "app/form1.h"
#include "platform/exception.h"
#include "speech/engine/in_process_engine.h"
#include "speech/engine/null_audio_output.h"
#include "speech/reading_control.h"
#include "tests/support/engine_events.h"
#include "tests/support/espeak_window.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QMetaObject>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>

using ::testing::_;
using ::testing::Invoke;

namespace {

struct Layout {
    int clientHeight;
    bool memo1Aligned;
    bool panel2Aligned;
    bool operator==(const Layout &) const = default;
};
void PrintTo(const Layout &l, std::ostream *os) {
    *os << "{height " << l.clientHeight << ", Memo1 " << (l.memo1Aligned ? "aligned" : "free")
        << ", Panel2 " << (l.panel2Aligned ? "aligned" : "free") << "}";
}
constexpr Layout Toolbar{ToolbarHeight, false, false};
constexpr Layout Reading{ReadingHeight, true, false};
constexpr Layout Options{OptionsHeight, false, true};
constexpr Layout ToolbarPanelAligned{ToolbarHeight, false, true};

enum class From {
    Idle,              // caption "Pause"
    IdleResume,        // caption "Resume" left behind by a Stop while paused
    Speaking,          // a text is being spoken, Options disabled
    Paused,            // paused by Pause/Resume; the engine still reports "speaking"
    PausedReportsDone, // paused; the engine reports "not speaking" while paused
};

enum class Action { Speak, PauseResume, Stop, TextEnds };

struct Row {
    const char *name;
    From from;
    Layout before;
    bool showText; // CheckBox2
    Action action;
    QString text;       // Memo1 when the action runs
    const char *failOn; // the engine call that fails, if any
    QStringList calls;  // engine calls, including those of events the action brings about
    // What the window is left in:
    quint8 paused;
    QString caption;
    bool optionsEnabled;
    Layout after;
};
void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

const QString Skip = QStringLiteral("Skip(Sentence, 2147483647)");
const QString Status = QStringLiteral("Status");
const QString Pause = QStringLiteral("Pause");
const QString Resume = QStringLiteral("Resume");
QString speak(const QString &text) {
    return QStringLiteral("Speak(%1, 1)").arg(text);
}

// The window speaking to a small model of an engine: one text at a time, further texts
// queued, StartStream and EndStream posted to the event loop the way the engine delivers them.
class ReadingControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorRecorder::take();
        ON_CALL(fake, Speak(_, _)).WillByDefault(Invoke([this](const QString &text, int flags) {
            call(QStringLiteral("Speak(%1, %2)").arg(text).arg(flags));
            ++m_streams;
            if (fake.runningState == SRSEIsSpeaking) {
                ++m_queued;
            } else {
                fake.runningState = SRSEIsSpeaking;
                m_current = true;
                post([this, stream = m_streams] { fake.sink()->StartStream(stream, 0); });
            }
            return m_streams;
        }));
        ON_CALL(fake, Status()).WillByDefault(Invoke([this] {
            call(Status);
            return std::make_shared<FakeVoiceStatus>(fake.runningState);
        }));
        ON_CALL(fake, Pause()).WillByDefault(Invoke([this] { call(Pause); }));
        ON_CALL(fake, Resume()).WillByDefault(Invoke([this] { call(Resume); }));
        ON_CALL(fake, Skip(_, _)).WillByDefault(Invoke([this](const QString &type, int count) {
            call(QStringLiteral("Skip(%1, %2)").arg(type).arg(count));
            if (m_current)
                endText();
            return 0;
        }));
        form.SpVoice1->Rate(); // connects, so that the engine has somewhere to send events
        ASSERT_NE(fake.sink(), nullptr);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    void TearDown() override {
        drain(); // nothing posted may outlive the fixture
        ErrorRecorder::take();
    }

    // An engine call: recorded, then failing if the test says so.
    void call(const QString &what) {
        calls << what;
        if (m_failOn && what.startsWith(QLatin1String(m_failOn)))
            throw Exception(QStringLiteral("The engine refused %1").arg(QLatin1String(m_failOn)));
    }

    void post(std::function<void()> event) {
        ++m_pending;
        QMetaObject::invokeMethod(
            qApp,
            [this, event = std::move(event)] {
                --m_pending;
                event();
            },
            Qt::QueuedConnection);
    }

    void endText() {
        m_current = false;
        fake.runningState = m_queued > 0 ? SRSEIsSpeaking : SRSEDone;
        post([this, stream = m_streams] { fake.sink()->EndStream(stream, 0); });
    }

    void drain() {
        ASSERT_TRUE(WaitUntil([this] { return m_pending == 0; }));
    }

    void enter(const Row &row) {
        form.CheckBox2->SetChecked(row.showText);
        if (row.before.panel2Aligned)
            form.OpenOptionsPanel();
        if (row.before.memo1Aligned)
            form.EnterReadingLayout();
        const bool speaking = row.from != From::Idle && row.from != From::IdleResume;
        const bool paused = row.from == From::Paused || row.from == From::PausedReportsDone;
        fake.runningState =
            speaking && row.from != From::PausedReportsDone ? SRSEIsSpeaking : SRSEDone;
        m_current = speaking;
        form.Reading().SpeechPaused = paused ? 1 : 0;
        form.Reading().setPauseButton(paused || row.from == From::IdleResume
                                          ? ReadingControl::PauseButton::Resume
                                          : ReadingControl::PauseButton::Pause);
        form.SpeedButton4->setEnabled(!speaking);
        form.Memo1->setPlainText(row.text);
        ASSERT_EQ(layout(), row.before);
        calls.clear();
    }

    void act(const Row &row) {
        m_failOn = row.failOn;
        switch (row.action) {
        case Action::Speak:
            QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
            break;
        case Action::PauseResume:
            QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
            break;
        case Action::Stop:
            QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
            break;
        case Action::TextEnds:
            endText();
            break;
        }
        drain();
        m_failOn = nullptr;
    }

    Layout layout() const {
        return {form.ClientHeight(), form.Memo1Aligned(), form.Panel2Aligned()};
    }

    FormFixture fixture;
    TForm1 &form = fixture.form();
    FakeEngine &fake = *fixture.fake();
    QStringList calls;

private:
    const char *m_failOn = nullptr;
    int m_pending = 0;
    int m_streams = 0;
    int m_queued = 0;
    bool m_current = false;
};

class ReadingControlTable : public ReadingControlTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ReadingControlTable, LeavesTheStateTheRowSays) {
    const Row &row = GetParam();
    enter(row);
    if (HasFatalFailure())
        return;
    act(row);
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(form.Reading().SpeechPaused, row.paused);
    EXPECT_EQ(form.SpeedButton2->text(), row.caption);
    EXPECT_EQ(form.SpeedButton4->isEnabled(), row.optionsEnabled);
    EXPECT_EQ(layout(), row.after);
    const QStringList errors =
        row.failOn ? QStringList{QStringLiteral("The engine refused %1.").arg(row.failOn)}
                   : QStringList{};
    EXPECT_EQ(ErrorRecorder::take(), errors);
}

const QString Text = QStringLiteral("Copied text.");
const QString Second = QStringLiteral("Another text.");

// clang-format off
const Row Transitions[] = {
    // name, from, layout before, CheckBox2, action, Memo1, failing call,
    // engine calls, SpeechPaused, caption, Options enabled, layout after
    {"IdleSpeakShowText", From::Idle, Toolbar, true, Action::Speak, Text, nullptr,
     {speak(Text)}, 0, Pause, false, Reading},
    {"IdleSpeakHideText", From::Idle, Toolbar, false, Action::Speak, Text, nullptr,
     {speak(Text)}, 0, Pause, false, Toolbar},
    {"IdleSpeakFromOptions", From::Idle, Options, true, Action::Speak, Text, nullptr,
     {speak(Text)}, 0, Pause, false, {ReadingHeight, true, true}},
    {"IdleSpeakEmpty", From::Idle, Toolbar, true, Action::Speak, QString(), nullptr,
     {}, 0, Pause, true, Toolbar},
    {"IdleSpeakLineBreaksOnly", From::Idle, Toolbar, true, Action::Speak, QStringLiteral("\n\n"),
     nullptr, {speak(QStringLiteral("\n\n"))}, 0, Pause, false, Reading},
    {"IdleSpeakMarkupAsPlainText", From::Idle, Toolbar, false, Action::Speak,
     QStringLiteral("<speak>Grüße, 你好 &amp; \U0001F600</speak>"), nullptr,
     {speak(QStringLiteral("<speak>Grüße, 你好 &amp; \U0001F600</speak>"))}, 0, Pause, false,
     Toolbar},
    {"SpeakingTextEndsShowText", From::Speaking, Reading, true, Action::TextEnds, Text, nullptr,
     {Status}, 0, Pause, true, Toolbar},
    {"SpeakingTextEndsHideText", From::Speaking, Toolbar, false, Action::TextEnds, Text, nullptr,
     {Status}, 0, Pause, true, Toolbar},
    {"SpeakingStopShowText", From::Speaking, Reading, true, Action::Stop, Text, nullptr,
     {Status, Skip, Status}, 0, Pause, true, Toolbar},
    {"SpeakingStopHideText", From::Speaking, Toolbar, false, Action::Stop, Text, nullptr,
     {Status, Skip, Status}, 0, Pause, true, Toolbar},
    {"SpeakingPause", From::Speaking, Reading, true, Action::PauseResume, Text, nullptr,
     {Status, Pause}, 1, Resume, false, Reading},
    {"SpeakingSpeakQueues", From::Speaking, Reading, true, Action::Speak, Second, nullptr,
     {speak(Second)}, 0, Pause, false, Reading},
    {"PausedResume", From::Paused, Reading, true, Action::PauseResume, Text, nullptr,
     {Resume}, 0, Pause, false, Reading},
    {"PausedSpeakQueues", From::Paused, Reading, true, Action::Speak, Second, nullptr,
     {speak(Second)}, 1, Resume, false, Reading},
    {"PausedStop", From::Paused, Reading, true, Action::Stop, Text, nullptr,
     {Status, Skip, Resume, Skip, Status}, 0, Resume, true, Toolbar},
    {"PausedStopHideText", From::Paused, Toolbar, false, Action::Stop, Text, nullptr,
     {Status, Skip, Resume, Skip, Status}, 0, Resume, true, Toolbar},
    {"PausedReportingDoneStop", From::PausedReportsDone, Reading, true, Action::Stop, Text,
     nullptr, {Status, Resume, Skip, Status}, 0, Resume, true, Toolbar},
    {"IdleCaptionResumeResumes", From::IdleResume, Toolbar, true, Action::PauseResume, Text,
     nullptr, {Resume}, 0, Pause, true, Toolbar},
    {"IdleCaptionPauseResumes", From::Idle, Toolbar, true, Action::PauseResume, Text, nullptr,
     {Status, Resume}, 0, Pause, true, Toolbar},
    {"IdleStopShowTextLeavesOptions", From::Idle, Options, true, Action::Stop, Text, nullptr,
     {Status}, 0, Pause, true, ToolbarPanelAligned},
    {"IdleStopHideText", From::Idle, Options, false, Action::Stop, Text, nullptr,
     {Status}, 0, Pause, true, Options},
};

// A failing engine call skips the rest of its command and undoes nothing.
const Row Failures[] = {
    {"SpeakFailsKeepsReadingLayout", From::Idle, Toolbar, true, Action::Speak, Text, "Speak",
     {speak(Text)}, 0, Pause, true, Reading},
    {"PauseFails", From::Speaking, Reading, true, Action::PauseResume, Text, "Pause",
     {Status, Pause}, 0, Pause, false, Reading},
    {"StatusFailsInPauseResume", From::Speaking, Reading, true, Action::PauseResume, Text,
     "Status", {Status}, 0, Pause, false, Reading},
    {"ResumeFails", From::Paused, Reading, true, Action::PauseResume, Text, "Resume",
     {Resume}, 1, Resume, false, Reading},
    // A failing engine call is reported, and the window still comes back to rest.
    {"StopStatusFails", From::Paused, Reading, true, Action::Stop, Text, "Status",
     {Status}, 1, Resume, false, Toolbar},
    {"StopFirstSkipFails", From::Paused, Reading, true, Action::Stop, Text, "Skip",
     {Status, Skip}, 1, Resume, false, Toolbar},
    {"StopResumeFails", From::PausedReportsDone, Reading, true, Action::Stop, Text, "Resume",
     {Status, Resume}, 1, Resume, false, Toolbar},
    {"StopSecondSkipFails", From::PausedReportsDone, Reading, true, Action::Stop, Text, "Skip",
     {Status, Resume, Skip}, 1, Resume, false, Toolbar},
    {"EndStreamStopFailsStillEnablesOptions", From::Speaking, Reading, true, Action::TextEnds,
     Text, "Status", {Status}, 0, Pause, true, Toolbar},
};
// clang-format on

TEST_F(ReadingControlTest, EventsOfTheNewTextArriveBeforeSpeakReturns) {
    form.Memo1->setPlainText(Text);
    form.SpeedButton1Click(form.SpeedButton1);
    EXPECT_EQ(calls, QStringList{speak(Text)});
    EXPECT_FALSE(form.SpeedButton4->isEnabled());
}

TEST_F(ReadingControlTest, SpeakWithAnEmptyTextBoxStillLetsWaitingEventsThrough) {
    bool delivered = false;
    post([&] { delivered = true; });
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(form.SpeedButton4->isEnabled());
}

TEST_F(ReadingControlTest, FailedSpeakLetsNothingThrough) {
    bool delivered = false;
    // Posted from inside Speak, so that only the command's own pumping could deliver it.
    EXPECT_CALL(fake, Speak(_, _)).WillOnce(Invoke([&](const QString &, int) -> int {
        post([&] { delivered = true; });
        throw Exception(QStringLiteral("No audio output can be opened"));
    }));
    form.CheckBox2->SetChecked(true);
    form.Memo1->setPlainText(Text);
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    EXPECT_FALSE(delivered);
    EXPECT_EQ(ErrorRecorder::take(), QStringList{QStringLiteral("No audio output can be opened.")});
    EXPECT_EQ(layout(), Reading);
    drain();
}

TEST_F(ReadingControlTest, ShowTextIsReadWhenTheTextEndsNotWhenItStarted) {
    form.CheckBox2->SetChecked(false);
    form.OpenOptionsPanel();
    form.Memo1->setPlainText(Text);
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(layout(), Options);
    QTest::mouseClick(form.CheckBox2, Qt::LeftButton, {}, QPoint(6, form.CheckBox2->height() / 2));
    ASSERT_TRUE(form.CheckBox2->isChecked());
    endText();
    drain();
    EXPECT_EQ(layout(), ToolbarPanelAligned);
    EXPECT_TRUE(form.SpeedButton4->isEnabled());
}

TEST_F(ReadingControlTest, AfterStopWhilePausedPausingTakesOneMoreClick) {
    form.Memo1->setPlainText(Text);
    auto click = [](TSpeedButton *button) { QTest::mouseClick(button, Qt::LeftButton); };
    click(form.SpeedButton1);
    click(form.SpeedButton2);
    click(form.SpeedButton3);
    drain();
    EXPECT_EQ(form.SpeedButton2->text(), Resume);
    EXPECT_EQ(form.Reading().SpeechPaused, 0);

    click(form.SpeedButton1);
    calls.clear();
    click(form.SpeedButton2); // takes the resume branch
    EXPECT_EQ(calls, QStringList{Resume});
    EXPECT_EQ(form.SpeedButton2->text(), Pause);
    click(form.SpeedButton2);
    EXPECT_EQ(calls, (QStringList{Resume, Status, Pause}));
    EXPECT_EQ(form.SpeedButton2->text(), Resume);
    EXPECT_EQ(form.Reading().SpeechPaused, 1);
}

// The caption only shows what the button does: whatever else writes it, a click does what the
// reading control last offered.
TEST_F(ReadingControlTest, TheBranchFollowsTheStateNotTheCaption) {
    fake.runningState = SRSEIsSpeaking;
    for (const QString &caption : {QStringLiteral("Resume"), QStringLiteral("pause"), QString()}) {
        SCOPED_TRACE(caption.toStdString());
        form.Reading().setPauseButton(ReadingControl::PauseButton::Pause);
        form.SpeedButton2->setText(caption);
        calls.clear();
        QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
        EXPECT_EQ(calls, (QStringList{Status, Pause}));
        EXPECT_EQ(form.SpeedButton2->text(), Resume);
        EXPECT_EQ(form.Reading().SpeechPaused, 1);

        form.SpeedButton2->setText(Pause);
        calls.clear();
        QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
        EXPECT_EQ(calls, QStringList{Resume});
        EXPECT_EQ(form.SpeedButton2->text(), Pause);
        EXPECT_EQ(form.Reading().SpeechPaused, 0);
    }
}

std::string rowName(const ::testing::TestParamInfo<Row> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(StateTable, ReadingControlTable, ::testing::ValuesIn(Transitions),
                         rowName);
INSTANTIATE_TEST_SUITE_P(Failures, ReadingControlTable, ::testing::ValuesIn(Failures), rowName);

// The same commands through espeak-ng, with an output whose clock the test moves.
class ReadingThroughEspeak : public EspeakWindowTest {
protected:
    void SetUp() override {
        EspeakWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Watch the stream events on their way to the window's own handlers.
        auto starts = form().SpVoice1->OnStartStream;
        form().SpVoice1->OnStartStream = [this, starts](TSpVoice *s, int n, const QVariant &p) {
            events << QStringLiteral("start %1").arg(n);
            starts(s, n, p);
        };
        auto ends = form().SpVoice1->OnEndStream;
        form().SpVoice1->OnEndStream = [this, ends](TSpVoice *s, int n, const QVariant &p) {
            events << QStringLiteral("end %1").arg(n);
            ends(s, n, p);
        };
        showWindow();
    }

    void click(TSpeedButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    bool speaking() { return m_engine->Status()->RunningState() == SRSEIsSpeaking; }

    // Plays whatever has been synthesised until pred holds.
    bool playUntil(const std::function<bool()> &pred) {
        return EspeakWindowTest::playUntil(std::numeric_limits<qint64>::max(), pred, 20000);
    }
    // Plays the first samples one at a time: StartStream counts as heard with the first of them.
    bool hearUntilStarted() {
        return WaitUntil([&] {
            m_output->advance(1);
            return !optionsEnabled();
        });
    }
    bool optionsEnabled() { return form().SpeedButton4->isEnabled(); }

    QStringList events;
};

TEST_F(ReadingThroughEspeak, SpeakToTheEndEnablesOptionsAgain) {
    form().CheckBox2->SetChecked(true);
    form().Memo1->setPlainText(QStringLiteral("Hello there. This is Kavix."));
    click(form().SpeedButton1);
    EXPECT_EQ(form().ClientHeight(), ReadingHeight);
    ASSERT_TRUE(hearUntilStarted());
    EXPECT_TRUE(speaking());

    ASSERT_TRUE(playUntil([&] { return optionsEnabled(); }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("start 1"), QStringLiteral("end 1")}));
    EXPECT_FALSE(speaking());
    EXPECT_EQ(form().ClientHeight(), ToolbarHeight);
    EXPECT_FALSE(form().Memo1Aligned());
    EXPECT_EQ(form().SpeedButton2->text(), Pause);
    EXPECT_EQ(form().Reading().SpeechPaused, 0);
    EXPECT_EQ(ErrorRecorder::take(), QStringList{});
}

TEST_F(ReadingThroughEspeak, StopWhilePausedEndsTheText) {
    form().CheckBox2->SetChecked(true);
    form().Memo1->setPlainText(
        QStringLiteral("A longer text, so that there is something left to stop. ").repeated(20));
    click(form().SpeedButton1);
    ASSERT_TRUE(hearUntilStarted());
    ASSERT_TRUE(WaitUntil([&] { return m_output->bufferedSamples() >= 2000; }));
    m_output->advance(2000);

    click(form().SpeedButton2);
    EXPECT_EQ(form().SpeedButton2->text(), Resume);
    EXPECT_EQ(form().Reading().SpeechPaused, 1);
    const qint64 heard = m_output->playedSamples();
    m_output->playAll();
    EXPECT_EQ(m_output->playedSamples(), heard) << "a paused engine plays nothing";

    click(form().SpeedButton3);
    EXPECT_EQ(form().Reading().SpeechPaused, 0);
    EXPECT_EQ(form().SpeedButton2->text(), Resume);
    EXPECT_EQ(form().ClientHeight(), ToolbarHeight);
    ASSERT_TRUE(playUntil([&] { return optionsEnabled(); }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("start 1"), QStringLiteral("end 1")}));
    EXPECT_FALSE(speaking());

    // The caption was left at "Resume", so the next click resumes rather than pauses.
    click(form().SpeedButton2);
    EXPECT_EQ(form().SpeedButton2->text(), Pause);
    EXPECT_EQ(ErrorRecorder::take(), QStringList{});
}

TEST_F(ReadingThroughEspeak, SpeakWhileSpeakingQueuesTheNewText) {
    form().Memo1->setPlainText(QStringLiteral("The first text."));
    click(form().SpeedButton1);
    ASSERT_TRUE(hearUntilStarted());
    form().Memo1->setPlainText(QStringLiteral("The second text."));
    click(form().SpeedButton1);
    EXPECT_EQ(events, QStringList{QStringLiteral("start 1")}) << "the first is still spoken";

    ASSERT_TRUE(playUntil([&] { return events.size() >= 4 || (optionsEnabled() && !speaking()); }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("start 1"), QStringLiteral("end 1"),
                                   QStringLiteral("start 2"), QStringLiteral("end 2")}));
    EXPECT_TRUE(optionsEnabled());
    EXPECT_EQ(ErrorRecorder::take(), QStringList{});
}

TEST_F(ReadingThroughEspeak, OneStopEndsTheTextsQueuedBehindTheSpokenOne) {
    int words = 0;
    form().SpVoice1->OnWord = [&](TSpVoice *, int, const QVariant &, int, int) { ++words; };
    for (const char *text :
         {"The first text is being read.", "The second waits.", "So does a third."}) {
        form().Memo1->setPlainText(QString::fromLatin1(text));
        click(form().SpeedButton1);
    }
    ASSERT_TRUE(hearUntilStarted());

    click(form().SpeedButton3);
    const int wordsAtStop = words;
    ASSERT_TRUE(playUntil([&] { return optionsEnabled() && !speaking(); }));
    EXPECT_EQ(words, wordsAtStop) << "nothing is read after the Stop";
    EXPECT_EQ(events.filter(QStringLiteral("end")).size(), 3) << events.join(u' ').toStdString();
    EXPECT_EQ(ErrorRecorder::take(), QStringList{});
}

} // namespace
