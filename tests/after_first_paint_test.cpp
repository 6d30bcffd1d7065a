// The window shown before the rest of it is built: what waits for the first paint, and that the
// user meets the same window as one built whole.
#include "app/after_first_paint.h"
#include "app/form1.h"
#include "app/settings.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Notes each paint of the window or of a control in it.
class PaintRecorder : public QObject {
public:
    PaintRecorder(QWidget *window, QStringList &log) : m_window(window), m_log(log) {
        qApp->installEventFilter(this);
    }
    ~PaintRecorder() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *target, QEvent *event) override {
        if (event->type() == QEvent::Paint && target->isWidgetType() &&
            static_cast<QWidget *>(target)->window() == m_window)
            m_log << QStringLiteral("paint");
        return false;
    }

private:
    QWidget *m_window;
    QStringList &m_log;
};

TEST(AfterFirstPaint, RunsOnceTheWindowHasBeenPainted) {
    QWidget window;
    QStringList log;
    PaintRecorder recorder(&window, log);
    AfterFirstPaint(
        &window, [&] { log << QStringLiteral("then"); }, 60s);
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return log.contains(QStringLiteral("then")); }));
    EXPECT_EQ(log.first(), QStringLiteral("paint"));
    QTest::qWait(50); // a later paint runs nothing again
    window.update();
    EXPECT_EQ(log.count(QStringLiteral("then")), 1);
}

TEST(AfterFirstPaint, RunsAfterTheBoundWhenTheWindowIsNeverPainted) {
    QWidget window;
    bool ran = false;
    AfterFirstPaint(
        &window, [&] { ran = true; }, 20ms);
    EXPECT_TRUE(WaitUntil([&] { return ran; }));
}

TEST(AfterFirstPaint, APressBeforeItRunsItFirst) {
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("Press"), &window);
    QStringList log;
    AfterFirstPaint(
        &window, [&] { log << QStringLiteral("then"); }, 60s);
    QObject::connect(button, &QPushButton::clicked, [&] { log << QStringLiteral("clicked"); });
    window.show(); // not painted yet: no event has been handled
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(log, (QStringList{"then", "clicked"}));
}

// What a user or a screen reader meets of every control, and the Tab order.
QStringList described(TForm1 &form) {
    QStringList rows;
    for (QWidget *w : form.findChildren<QWidget *>()) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        rows << QStringLiteral("%1 %2 in %3 %4,%5 %6x%7 shown %8 enabled %9 '%10' '%11' '%12'")
                    .arg(w->objectName(), QString::fromUtf8(w->metaObject()->className()),
                         w->parentWidget()->objectName())
                    .arg(w->x())
                    .arg(w->y())
                    .arg(w->width())
                    .arg(w->height())
                    .arg(w->isVisibleTo(&form))
                    .arg(w->isEnabled())
                    .arg(a ? a->text(QAccessible::Name) : QString(),
                         a ? a->text(QAccessible::Description) : QString(), w->toolTip());
    }
    QWidget *w = form.SpeedButton1;
    for (int i = 0; i < 100; ++i, w = w->nextInFocusChain()) {
        if (i > 0 && w == form.SpeedButton1)
            break;
        if (w->focusPolicy() & Qt::TabFocus)
            rows << QStringLiteral("tab ") + w->objectName();
    }
    rows << QStringLiteral("at %1,%2 %3x%4")
                .arg(form.x())
                .arg(form.y())
                .arg(form.width())
                .arg(form.height());
    rows << QStringLiteral("rate %1 volume %2 voices %3 '%4' boxes %5%6%7%8")
                .arg(form.TrackBar1->Position())
                .arg(form.TrackBar2->Position())
                .arg(form.ComboBox1->count())
                .arg(form.ComboBox1->currentText())
                .arg(form.CheckBox1->isChecked())
                .arg(form.CheckBox2->isChecked())
                .arg(form.CheckBox3->isChecked())
                .arg(form.CheckBox4->isChecked());
    return rows;
}

class ToolbarFirst : public ::testing::Test {
protected:
    void SetUp() override {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Settings]\nLeft=300\nTop=200\nAutoread=1\nSentence=1\nRate=4\nVolume=70\n");
        file.close();
        SetSettingsPathForTesting(m_path);
    }
    void TearDown() override { SetSettingsPathForTesting(QString()); }

    QTemporaryDir m_dir;
    QString m_path = m_dir.filePath(QStringLiteral("kavix.ini"));
};

TEST_F(ToolbarFirst, TheWindowEndsAsOneBuiltWhole) {
    FormFixture whole;
    FormFixture staged(nullptr, true, TForm1::Construction::ToolbarFirst);
    EXPECT_EQ(described(staged.form()), described(whole.form()));
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

TEST_F(ToolbarFirst, AtTheFirstPaintItIsTheToolbarAtItsStoredPlace) {
    FormFixture fixture(nullptr, false, TForm1::Construction::ToolbarFirst);
    TForm1 &form = fixture.form();
    QStringList log;
    PaintRecorder recorder(&form, log);
    QRect painted;
    bool completeAtPaint = true;
    AfterFirstPaint(
        &form, [&] { fixture.create(); }, 60s);
    form.show();
    ASSERT_TRUE(WaitUntil([&] {
        if (!log.isEmpty() && painted.isNull()) {
            // move() places the frame's corner, as the settings store it.
            painted = QRect(form.frameGeometry().topLeft(), form.size());
            completeAtPaint = form.ControlsComplete();
        }
        return form.ControlsComplete();
    }));
    EXPECT_EQ(painted, QRect(300, 200, 448, 89));
    EXPECT_FALSE(completeAtPaint);
    EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(300, 200));
    EXPECT_TRUE(form.CheckBox1->isChecked());
    EXPECT_EQ(form.TrackBar1->Position(), 4);
}

TEST_F(ToolbarFirst, OptionsClickedBeforeTheFirstPaintOpensTheWholePanel) {
    FormFixture fixture(nullptr, false, TForm1::Construction::ToolbarFirst);
    TForm1 &form = fixture.form();
    AfterFirstPaint(
        &form, [&] { fixture.create(); }, 60s);
    form.show();
    QTest::mouseClick(form.SpeedButton4, Qt::LeftButton);
    ASSERT_TRUE(form.ControlsComplete());
    EXPECT_EQ(form.ClientHeight(), OptionsHeight);
    EXPECT_TRUE(form.Panel2->isVisible());
    EXPECT_GE(form.ComboBox1->count(), int(fixture.fake()->tokens().size()));
    EXPECT_GE(form.ComboBox1->currentIndex(), 0) << "the voice in use is selected";
    EXPECT_EQ(form.TrackBar2->Position(), 70);
}

TEST_F(ToolbarFirst, ClosedBeforeItsStartIsDoneItWritesNothing) {
    {
        FormFixture fixture(nullptr, false, TForm1::Construction::ToolbarFirst);
        EXPECT_TRUE(fixture.form().close());
    }
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              "[Settings]\nLeft=300\nTop=200\nAutoread=1\nSentence=1\nRate=4\nVolume=70\n");
}

} // namespace
