// What Orca says of the window: a screen reader running headless beside it, on the test's own
// accessibility bus, its speech read from its debug log.
#include "app/form1.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QAccessible>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int OrcaTimeoutMs = 30000;

class OrcaTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString orca = QStandardPaths::findExecutable(QStringLiteral("orca"));
        if (orca.isEmpty())
            GTEST_SKIP() << "Orca is not installed";
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "Orca reads X11 programs here";
        // Orca's speech must go to the test command's speech service, never start one.
        if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS"))
            GTEST_SKIP() << "no private speech service (SPEECHD_ADDRESS)";
        if (!WaitUntil([] { return QAccessible::isActive(); }, 10000))
            GTEST_SKIP() << "no accessibility bus";
        // Orca runs once per user and would replace another only by killing it.
        QProcess pgrep;
        pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-x"), QStringLiteral("orca")});
        if (pgrep.waitForFinished() && pgrep.exitCode() == 0)
            GTEST_SKIP() << "another Orca runs for this user";

        form.show();
        m_orca.setProcessChannelMode(QProcess::MergedChannels);
        m_orca.setStandardOutputFile(m_dir.filePath(QStringLiteral("orca.out")));
        m_orca.start(orca, {QStringLiteral("-u"), m_dir.filePath(QStringLiteral("prefs")),
                            QStringLiteral("--debug-file"), log()});
        ASSERT_TRUE(m_orca.waitForStarted());
        ASSERT_TRUE(said("Screen reader on."))
            << "Orca did not speak: is the speech service at SPEECHD_ADDRESS working?";
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    void TearDown() override {
        if (m_orca.state() != QProcess::NotRunning) {
            m_orca.terminate();
            if (!m_orca.waitForFinished(5000)) {
                m_orca.kill();
                m_orca.waitForFinished();
            }
        }
        EXPECT_EQ(ErrorRecorder::take(), QStringList());
    }

    QString log() const { return m_dir.filePath(QStringLiteral("orca.log")); }
    // Waits until Orca has spoken the text, letting the window answer Orca meanwhile.
    bool said(const char *text) {
        const QByteArray line = QByteArray("SPEECH OUTPUT: '") + text + '\'';
        return WaitUntil(
            [&] {
                QFile file(log());
                return file.open(QIODevice::ReadOnly) && file.readAll().contains(line);
            },
            OrcaTimeoutMs);
    }

    QTemporaryDir m_dir;
    FormFixture fixture;
    TForm1 &form = fixture.form();
    QProcess m_orca;
};

TEST_F(OrcaTest, NamesTheRateSliderAndReadsTheHighlightedWord) {
    form.OpenOptionsPanel();
    form.TrackBar1->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(said("Speech Rate slider 0."));

    form.CheckBox2->SetChecked(true);
    form.CheckBox3->SetChecked(true);
    form.Memo1->setPlainText(QStringLiteral("hello wonderful world"));
    form.EnterReadingLayout();
    ASSERT_NE(fixture.fake()->sink(), nullptr);
    fixture.fake()->sink()->Word(1, QVariant(), 6, 9);
    EXPECT_TRUE(said("wonderful"));
}

} // namespace
