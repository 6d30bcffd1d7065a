// The main window: its frame, its control tree, its layouts, its keys, what a screen reader
// hears, and the error box.
#include "app/form1.h"
#include "app/help_command.h"
#include "platform/error_box.h"
#include "platform/exception.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QGroupBox>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct ControlRow {
    const char *name;
    const char *parent;
    QRect bounds;
    const char *caption; // nullptr: not checked
};

QString captionOf(QWidget *w) {
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    return {};
}

class Form1Test : public ::testing::Test {
protected:
    // The window as the form resource makes it, before FormCreate.
    FormFixture fixture{nullptr, false};
    TForm1 &form = fixture.form();
};

TEST_F(Form1Test, ControlTreeMatchesTheDesign) {
    const ControlRow rows[] = {
        {"Panel1", "Form1", {0, 0, 448, 89}, nullptr},
        {"SpeedButton1", "Panel1", {8, 8, 73, 73}, "Speak"},
        {"SpeedButton2", "Panel1", {80, 8, 73, 73}, "Pause"},
        {"SpeedButton3", "Panel1", {152, 8, 73, 73}, "Stop"},
        {"SpeedButton4", "Panel1", {224, 8, 73, 73}, "Options"},
        {"SpeedButton9", "Panel1", {296, 8, 73, 73}, "Help"},
        {"SpeedButton5", "Panel1", {368, 8, 73, 73}, "Exit"},
        {"Panel2", "Form1", {0, 89, 449, 536}, nullptr},
        {"SpeedButton6", "Panel2", {88, 488, 273, 41}, "Close"},
        {"GroupBox1", "Panel2", {88, 8, 273, 65}, "Voice"},
        {"ComboBox1", "GroupBox1", {8, 25, 257, 24}, "ComboBox1"},
        {"GroupBox2", "Panel2", {88, 80, 273, 65}, "Speech Rate"},
        {"TrackBar1", "GroupBox2", {3, 20, 198, 29}, nullptr},
        {"GroupBox3", "Panel2", {88, 152, 273, 65}, "Volume"},
        {"TrackBar2", "GroupBox3", {3, 20, 198, 29}, nullptr},
        {"GroupBox4", "Panel2", {88, 224, 273, 129}, "More Options"},
        {"CheckBox1", "GroupBox4", {8, 32, 249, 17}, "Automatically start reading clipboard"},
        {"CheckBox2", "GroupBox4", {8, 56, 233, 17}, "Show text when reading"},
        {"CheckBox3", "GroupBox4", {8, 80, 233, 17}, "Highlight each word when reading"},
        {"CheckBox4", "GroupBox4", {8, 104, 249, 17}, "Highlight each sentence when reading"},
        {"GroupBox5", "Panel2", {88, 360, 273, 121}, "Text Options"},
        {"SpeedButton7", "GroupBox5", {8, 24, 257, 41}, "Select Font / Font Colour"},
        {"SpeedButton8", "GroupBox5", {8, 72, 257, 41}, "Select Background Colour"},
        {"Memo1", "Form1", {8, 97, 25, 104}, nullptr},
    };
    for (const ControlRow &row : rows) {
        SCOPED_TRACE(row.name);
        auto *w = form.findChild<QWidget *>(QLatin1String(row.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(row.parent));
        EXPECT_EQ(w->geometry(), row.bounds);
        if (row.caption) {
            EXPECT_EQ(captionOf(w), QString::fromUtf8(row.caption));
        }
        EXPECT_TRUE(w->isEnabled());
    }
}

TEST_F(Form1Test, LabelsKeepTheirRightEdge) {
    for (TLabel *label : {form.Label1, form.Label2}) {
        label->SetCaption(QStringLiteral("-10"));
        EXPECT_EQ(label->geometry().right() + 1, 257);
        label->SetCaption(QStringLiteral("100"));
        EXPECT_EQ(label->geometry().right() + 1, 257);
        EXPECT_TRUE(label->alignment() & Qt::AlignRight);
    }
}

TEST_F(Form1Test, SlidersAsDesigned) {
    EXPECT_EQ(form.TrackBar1->minimum(), -10);
    EXPECT_EQ(form.TrackBar1->maximum(), 10);
    EXPECT_EQ(form.TrackBar1->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(form.TrackBar2->minimum(), 0);
    EXPECT_EQ(form.TrackBar2->maximum(), 100);
    EXPECT_EQ(form.TrackBar2->tickPosition(), QSlider::NoTicks);
    for (TTrackBar *bar : {form.TrackBar1, form.TrackBar2}) {
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->singleStep(), 1);
        EXPECT_EQ(bar->pageStep(), 2);
    }
}

TEST_F(Form1Test, PictureButtonsAreFlatAndTakeTheFocusByTabOnly) {
    for (TSpeedButton *b : form.findChildren<TSpeedButton *>()) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_TRUE(b->autoRaise());
        EXPECT_EQ(b->focusPolicy(), Qt::TabFocus);
        EXPECT_FALSE(b->text().contains(u'&'));
        EXPECT_FALSE(b->icon().isNull());
    }
    EXPECT_EQ(form.findChildren<TSpeedButton *>().size(), 9);
}

TEST_F(Form1Test, StackingFromBackToFront) {
    QStringList order;
    for (QObject *child : form.children())
        if (child->isWidgetType() && child->parent() == &form)
            order << child->objectName();
    EXPECT_EQ(order, (QStringList{"Panel1", "Panel2", "Memo1", "CarryOnOffer"}));
}

TEST_F(Form1Test, FixedSizeStayOnTopWindowWithoutMaximise) {
    fixture.create();
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Kavix"));
    EXPECT_EQ(form.size(), QSize(448, 89));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(form.font().pixelSize(), 13);
}

// --- layouts -----------------------------------------------------------------------------

enum class Step { Options, Close, EnterReading, LeaveReading };

struct LayoutRow {
    const char *name;
    std::vector<Step> steps;
    int clientHeight;
    bool panel2Aligned;
    bool memo1Aligned;
    const char *front; // which of Panel2 and Memo1 stands in front
};

class LayoutTest : public ::testing::TestWithParam<LayoutRow> {};

void run(TForm1 &form, Step step) {
    switch (step) {
    case Step::Options:
        QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
        break;
    case Step::Close:
        QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);
        break;
    case Step::EnterReading:
        form.EnterReadingLayout();
        break;
    case Step::LeaveReading:
        form.LeaveReadingLayout();
        break;
    }
}

QString frontOf(TForm1 &form) {
    const QObjectList kids = form.children();
    return kids.indexOf(form.Panel2) > kids.indexOf(form.Memo1) ? "Panel2" : "Memo1";
}

TEST_P(LayoutTest, Transition) {
    const LayoutRow &row = GetParam();
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.show();
    for (Step step : row.steps)
        run(form, step);
    EXPECT_EQ(form.ClientHeight(), row.clientHeight);
    EXPECT_EQ(form.Panel2Aligned(), row.panel2Aligned);
    EXPECT_EQ(form.Memo1Aligned(), row.memo1Aligned);
    EXPECT_EQ(frontOf(form), QLatin1String(row.front));
    const QRect below(0, 89, 448, row.clientHeight - 89);
    if (row.panel2Aligned) {
        EXPECT_EQ(form.Panel2->geometry(), below);
    }
    if (row.memo1Aligned) {
        EXPECT_EQ(form.Memo1->geometry(), below);
    }
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 0, 448, 89));
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(
        LayoutRow{"AfterCreate", {}, 89, false, false, "Memo1"},
        LayoutRow{"OptionsOpens", {S::Options}, 624, true, false, "Panel2"},
        LayoutRow{"OptionsTwiceCloses", {S::Options, S::Options}, 89, false, false, "Panel2"},
        LayoutRow{"CloseButtonCloses", {S::Options, S::Close}, 89, false, false, "Panel2"},
        LayoutRow{"ReadingFromToolbar", {S::EnterReading}, 532, false, true, "Memo1"},
        LayoutRow{"ReadingFromOptions", {S::Options, S::EnterReading}, 532, true, true, "Memo1"},
        LayoutRow{"ReadingTwice", {S::EnterReading, S::EnterReading}, 532, false, true, "Memo1"},
        LayoutRow{"LeaveReading", {S::EnterReading, S::LeaveReading}, 89, false, false, "Memo1"},
        // Stop from the options layout: the panel stays aligned; the next Options opens it whole.
        LayoutRow{"LeaveFromOptions", {S::Options, S::LeaveReading}, 89, true, false, "Panel2"},
        LayoutRow{"OptionsAfterLeaveFromOptions",
                  {S::Options, S::LeaveReading, S::Options},
                  624,
                  true,
                  false,
                  "Panel2"},
        // Options from the reading layout closes (the height is not 89); Memo1 stays aligned.
        LayoutRow{"OptionsFromReading", {S::EnterReading, S::Options}, 89, false, true, "Panel2"},
        LayoutRow{"OptionsAfterOptionsFromReading",
                  {S::EnterReading, S::Options, S::Options},
                  624,
                  true,
                  true,
                  "Panel2"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- commands ----------------------------------------------------------------------------

// Help: tests/help_command_test.cpp.

TEST(Form1Commands, ExitClosesTheWindowLikeTheCloseBox) {
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.SpeedButton5, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
}

// --- errors ------------------------------------------------------------------------------

TEST(ErrorBox, FullStopRule) {
    const std::pair<const char *, const char *> cases[] = {
        {"Unable to write to /x/kavix.ini", "Unable to write to /x/kavix.ini."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"Trailing blank ", "Trailing blank "},
        {"Ends in a comma,", "Ends in a comma,"},
        {"Ends in a dash-", "Ends in a dash-"},
        {"Ends in a slash/", "Ends in a slash/."},
        {"List index out of bounds (-1)", "List index out of bounds (-1)"},
        {"Ends in a colon:", "Ends in a colon:."},
        {"Ends in é", "Ends in é."},
        {"", "."},
    };
    for (const auto &[message, shown] : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(message)), QString::fromUtf8(shown)) << message;
}

TEST(ErrorBox, GuardReportsAndGoesOn) {
    bool after = false;
    EXPECT_FALSE(Guarded([] { throw Exception(QStringLiteral("Broken")); }));
    EXPECT_TRUE(Guarded([&] { after = true; }));
    EXPECT_TRUE(after);
    EXPECT_EQ(ErrorRecorder::take(), QStringList{QStringLiteral("Broken.")});
}

TEST(ErrorBox, FailingFormCreateSkipsTheRestAndTheWindowStillOpens) {
    ::testing::NiceMock<FakeEngine> *raw = nullptr;
    auto engine = std::make_shared<::testing::NiceMock<FakeEngine>>();
    raw = engine.get();
    ON_CALL(*raw, GetVoices(::testing::_, ::testing::_))
        .WillByDefault(::testing::Throw(Exception(QStringLiteral("No voices"))));
    FormFixture fixture(engine);
    TForm1 &form = fixture.form();
    EXPECT_EQ(ErrorRecorder::take(), QStringList{QStringLiteral("No voices.")});
    EXPECT_EQ(form.ClientHeight(), ToolbarHeight); // the steps before the failure ran
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("ComboBox1"));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Label1"));
    EXPECT_FALSE(form.SettingsLoaded());
    form.show();
    EXPECT_TRUE(form.isVisible());
}

} // namespace

namespace {

TEST(Form1Snap, MovesNearAWorkAreaEdgeLandOnIt) {
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect area = form.screen()->availableGeometry();
    const QSize frame = form.frameGeometry().size();
    struct Case {
        QPoint to;
        QPoint expected;
    };
    const Case cases[] = {
        {area.topLeft() + QPoint(29, 200), area.topLeft() + QPoint(0, 200)},
        {area.topLeft() + QPoint(300, 12), area.topLeft() + QPoint(300, 0)},
        {area.topLeft() + QPoint(30, 200), area.topLeft() + QPoint(30, 200)}, // 30 is not closer
        {QPoint(area.right() + 1 - frame.width() - 10, area.top() + 200),
         QPoint(area.right() + 1 - frame.width(), area.top() + 200)},
    };
    for (const Case &c : cases) {
        form.move(c.to);
        EXPECT_TRUE(WaitUntil([&] { return form.frameGeometry().topLeft() == c.expected; }, 2000))
            << "moved to " << c.to.x() << "," << c.to.y() << " stands at "
            << form.frameGeometry().x() << "," << form.frameGeometry().y();
    }
}

} // namespace

// --- keyboard ----------------------------------------------------------------------------

namespace {

using ::testing::_;

class KeyboardTest : public ::testing::Test {
protected:
    FormFixture fixture;
    TForm1 &form = fixture.form();

    void SetUp() override {
        form.show();
        form.activateWindow();
        if (!QTest::qWaitForWindowActive(&form))
            GTEST_SKIP() << "the window cannot be made active here";
        form.Memo1->setFocus();
        form.CheckBox2->SetChecked(false); // Speak keeps the toolbar layout
    }
};

struct KeyRow {
    const char *what;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char *button; // whose handler the key runs
};

TEST_F(KeyboardTest, EachShortcutRunsItsButtonsHandlerWhileTheTextBoxHasTheFocus) {
    const KeyRow rows[] = {
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, "SpeedButton1"},
        {"Ctrl+Enter on the keypad", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier,
         "SpeedButton1"},
        {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, "SpeedButton2"},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, "SpeedButton3"},
        {"Ctrl+O", Qt::Key_O, Qt::ControlModifier, "SpeedButton4"},
        {"F1", Qt::Key_F1, Qt::NoModifier, "SpeedButton9"},
        {"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier, "SpeedButton5"},
    };
    QStringList ran;
    for (TSpeedButton *button : form.findChildren<TSpeedButton *>())
        button->OnClick = [&ran, button] { ran << button->objectName(); };
    for (const KeyRow &row : rows) {
        SCOPED_TRACE(row.what);
        ran.clear();
        form.Memo1->setPlainText(QStringLiteral("some text"));
        QTest::keyClick(form.Memo1, Qt::Key(row.key), row.modifiers);
        EXPECT_EQ(ran, QStringList{QLatin1String(row.button)});
        EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("some text"));
    }
    // A disabled button's key does nothing, as a click on it does nothing.
    ran.clear();
    form.SpeedButton4->setEnabled(false);
    QTest::keyClick(form.Memo1, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(ran, QStringList{});
}

TEST_F(KeyboardTest, KeysDoWhatTheButtonsDo) {
    FakeEngine &engine = *fixture.fake();
    form.Memo1->setPlainText(QStringLiteral("Read me."));
    EXPECT_CALL(engine, Speak(QStringLiteral("Read me."), 1));
    QTest::keyClick(form.Memo1, Qt::Key_Return, Qt::ControlModifier);

    engine.runningState = SRSEIsSpeaking;
    EXPECT_CALL(engine, Pause());
    QTest::keyClick(form.Memo1, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(form.SpeedButton2->text(), QStringLiteral("Resume"));

    engine.runningState = SRSEDone;
    QTest::keyClick(form.Memo1, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(form.ClientHeight(), OptionsHeight);
    QTest::keyClick(form.Memo1, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(form.ClientHeight(), ToolbarHeight);

    form.CheckBox2->SetChecked(true);
    form.EnterReadingLayout();
    QTest::keyClick(form.Memo1, Qt::Key_Escape);
    EXPECT_EQ(form.ClientHeight(), ToolbarHeight);

    QStringList opened;
    HelpDesktop previous = SetHelpDesktop({[](const QString &) { return true; },
                                           [&](const QString &path) {
                                               opened << path;
                                               return true;
                                           }});
    QTest::keyClick(form.Memo1, Qt::Key_F1);
    SetHelpDesktop(previous);
    EXPECT_EQ(opened.size(), 1);

    QTest::keyClick(form.Memo1, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(ErrorRecorder::take().isEmpty());
}

TEST_F(KeyboardTest, AFailingCommandFromAKeyIsReportedAndTheWindowGoesOn) {
    form.Memo1->setPlainText(QStringLiteral("Read me."));
    EXPECT_CALL(*fixture.fake(), Speak(_, _))
        .WillOnce(::testing::Throw(Exception(QStringLiteral("No audio output"))));
    QTest::keyClick(form.Memo1, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(ErrorRecorder::take(), QStringList{QStringLiteral("No audio output.")});
    QTest::keyClick(form.Memo1, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(form.ClientHeight(), OptionsHeight);
}

TEST_F(KeyboardTest, TypingInTheTextBoxIsNotTakenByTheShortcuts) {
    EXPECT_CALL(*fixture.fake(), Speak(_, _)).Times(0);
    form.EnterReadingLayout();
    form.Memo1->clear();
    QTest::keyClicks(form.Memo1, QStringLiteral("Quiet open sQuare, Options? Q o"));
    QTest::keyClick(form.Memo1, Qt::Key_Return);
    QTest::keyClick(form.Memo1, Qt::Key_Space);
    QTest::keyClick(form.Memo1, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(form.Memo1, QStringLiteral("end"));
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("Quiet open sQuare, Options? Q o\n \nend"));
    EXPECT_EQ(form.ClientHeight(), ReadingHeight);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.SpeedButton2->text(), QStringLiteral("Pause"));
}

// --- what a screen reader hears -------------------------------------------------------------

QString accessibleText(QWidget *widget, QAccessible::Text which) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(which) : QString();
}

TEST_F(Form1Test, EveryControlHasANameAndADescription) {
    fixture.create();
    for (QWidget *control : form.findChildren<QWidget *>()) {
        if (control->objectName().isEmpty() || !control->objectName().front().isUpper())
            continue; // the parts Qt makes inside a control
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(accessibleText(control, QAccessible::Name).isEmpty());
        EXPECT_FALSE(accessibleText(control, QAccessible::Description).isEmpty());
    }
    const std::pair<QWidget *, const char *> names[] = {
        {form.SpeedButton1, "Speak"},
        {form.SpeedButton2, "Pause"},
        {form.SpeedButton3, "Stop"},
        {form.SpeedButton4, "Options"},
        {form.SpeedButton9, "Help"},
        {form.SpeedButton5, "Exit"},
        {form.TrackBar1, "Speech Rate"},
        {form.TrackBar2, "Volume"},
        {form.Memo1, "Text"},
        {form.CheckBox1, "Automatically start reading clipboard"},
        {form.SpeedButton6, "Close"},
    };
    for (const auto &[control, name] : names)
        EXPECT_EQ(accessibleText(control, QAccessible::Name), QString::fromUtf8(name))
            << control->objectName().toStdString();
    // On Linux an editable list is named by its text; what it is for comes from its label.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(form.ComboBox1);
    ASSERT_NE(list, nullptr);
    QStringList labels;
    for (const auto &[other, relation] : list->relations(QAccessible::Label))
        labels << other->text(QAccessible::Name);
    EXPECT_TRUE(labels.contains(QStringLiteral("Voice"))) << labels.join(',').toStdString();
}

TEST_F(Form1Test, TheToolbarsKeysAreInItsTooltipsAndDescriptions) {
    const std::tuple<TSpeedButton *, const char *, const char *> rows[] = {
        {form.SpeedButton1, "Speak (Ctrl+Return)", "Ctrl+Return"},
        {form.SpeedButton2, "Pause or resume (Ctrl+Space)", "Ctrl+Space"},
        {form.SpeedButton3, "Stop (Esc)", "Esc"},
        {form.SpeedButton4, "Options (Ctrl+O)", "Ctrl+O"},
        {form.SpeedButton9, "Help (F1)", "F1"},
        {form.SpeedButton5, "Exit (Ctrl+Q)", "Ctrl+Q"},
    };
    for (const auto &[button, tip, key] : rows) {
        SCOPED_TRACE(tip);
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(tip));
        EXPECT_TRUE(
            accessibleText(button, QAccessible::Description)
                .endsWith(QStringLiteral("Shortcut: ") + QLatin1String(key) + QLatin1Char('.')));
    }
}

TEST_F(Form1Test, ThePauseButtonIsNamedByItsCaption) {
    fixture.create();
    form.SpeedButton2->setText(QStringLiteral("Resume"));
    EXPECT_EQ(accessibleText(form.SpeedButton2, QAccessible::Name), QStringLiteral("Resume"));
}

// --- the layouts near the edges of the work area ------------------------------------------

enum class Grow { Options, Reading, ReadingFromOptions };

struct DockRow {
    const char *name;
    int fromBottom; // gap between the toolbar's frame and the bottom of the work area; -1: top
    Grow grow;
    bool movesUp; // whether the grown window must stand higher than the toolbar did
};

class DockingTest : public ::testing::TestWithParam<DockRow> {};

TEST_P(DockingTest, TheLayoutStaysInsideTheWorkAreaAndTheToolbarReturns) {
    const DockRow &row = GetParam();
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "needs a real X server's screen";
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect area = form.screen()->availableGeometry();
    const int frameHeight = form.frameGeometry().height();
    const int top =
        row.fromBottom < 0 ? area.top() : area.bottom() + 1 - frameHeight - row.fromBottom;
    const QPoint docked(area.left() + 300, top);
    form.move(docked);
    ASSERT_TRUE(WaitUntil([&] { return form.frameGeometry().topLeft() == docked; }, 2000));

    auto inside = [&] { return area.contains(form.frameGeometry()); };
    switch (row.grow) {
    case Grow::Options:
        QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
        break;
    case Grow::Reading:
        form.EnterReadingLayout();
        break;
    case Grow::ReadingFromOptions:
        QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil(inside, 2000));
        form.EnterReadingLayout();
        break;
    }
    EXPECT_TRUE(WaitUntil(inside, 2000))
        << "frame " << form.frameGeometry().y() << "+" << form.frameGeometry().height();
    EXPECT_EQ(form.frameGeometry().top() < docked.y(), row.movesUp);
    if (row.fromBottom == 0) {
        EXPECT_EQ(form.frameGeometry().bottom(), area.bottom()); // it grew upward
    }
    EXPECT_EQ(form.frameGeometry().left(), docked.x());

    if (row.grow == Grow::Options)
        QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
    else
        form.LeaveReadingLayout();
    EXPECT_EQ(form.ClientHeight(), ToolbarHeight);
    EXPECT_TRUE(WaitUntil([&] { return form.frameGeometry().topLeft() == docked; }, 2000))
        << "stands at " << form.frameGeometry().y() << ", docked at " << docked.y();
}

INSTANTIATE_TEST_SUITE_P(
    Edges, DockingTest,
    ::testing::Values(DockRow{"OptionsAtTheBottom", 0, Grow::Options, true},
                      DockRow{"ReadingAtTheBottom", 0, Grow::Reading, true},
                      DockRow{"ReadingFromOptionsAtTheBottom", 0, Grow::ReadingFromOptions, true},
                      DockRow{"OptionsNearTheBottom", 200, Grow::Options, true},
                      DockRow{"OptionsAtTheTop", -1, Grow::Options, false},
                      DockRow{"ReadingAtTheTop", -1, Grow::Reading, false},
                      DockRow{"ReadingInTheMiddle", 500, Grow::Reading, false},
                      DockRow{"OptionsInTheMiddle", 400, Grow::Options, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Form1Docking, AWindowMovedWhileGrownStaysWhereTheUserPutIt) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "needs a real X server's screen";
    FormFixture fixture;
    TForm1 &form = fixture.form();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect area = form.screen()->availableGeometry();
    form.move(area.left() + 300, area.bottom() + 1 - form.frameGeometry().height());
    form.EnterReadingLayout();
    const QPoint chosen(area.left() + 200, area.top() + 100);
    form.move(chosen);
    ASSERT_TRUE(WaitUntil([&] { return form.frameGeometry().topLeft() == chosen; }, 2000));
    form.LeaveReadingLayout();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.frameGeometry().topLeft(), chosen);
}

} // namespace
