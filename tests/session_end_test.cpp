// Saving the settings when the session ends or the process is asked to terminate.
#include "app/session_end.h"

#include "app/form1.h"
#include "app/settings.h"
#include "platform/exception.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QFile>
#include <QSessionManager>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <unistd.h>

using namespace Qt::StringLiterals;
using ::testing::_;

namespace {

QByteArray fileContent(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList &warnings() {
    static QStringList texts;
    return texts;
}

void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtWarningMsg)
        warnings().append(text);
}

class SessionEnd : public ::testing::Test {
protected:
    SessionEnd() {
        QApplication::setQuitOnLastWindowClosed(false);
        SetSettingsPathForTesting(path);
        warnings().clear();
        m_previousHandler = qInstallMessageHandler(recordWarning);
    }
    ~SessionEnd() override {
        qInstallMessageHandler(m_previousHandler);
        SetSettingsPathForTesting(QString());
        ErrorRecorder::take();
    }

    // Runs the event loop as main does, doing trigger once it runs; the program's exit code,
    // or -1 when nothing ended the loop in time.
    static int runUntilQuit(const std::function<void()> &trigger) {
        QTimer::singleShot(0, trigger);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        deadline.start(20000);
        return QApplication::exec();
    }
    static void terminate() { ::kill(::getpid(), SIGTERM); }

    QTemporaryDir dir;
    QString path = dir.filePath(u"kavix.ini"_s);

private:
    QtMessageHandler m_previousHandler;
};

// SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal closed) end the program as SIGTERM does.
class TerminationSignal : public SessionEnd, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationSignal, SavesTheSettingsAndQuits) {
    FormFixture fixture;
    fixture.form().CheckBox1->SetChecked(true);
    fixture.form().TrackBar1->SetPosition(-4);
    InstallSessionEndHandlers(fixture.form());
    EXPECT_EQ(runUntilQuit([] { ::kill(::getpid(), GetParam()); }), 0);
    const QByteArray saved = fileContent(path);
    EXPECT_TRUE(saved.contains("\nAutoread=1\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("\nRate=-4\n")) << saved.toStdString();
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// The desktop asks for the data at every save of the session, also when the session goes on.
TEST_F(SessionEnd, TheSessionsSaveRequestSavesTheSettingsAndKavixGoesOn) {
    auto *manager = qApp->findChild<QSessionManager *>();
    if (!manager)
        GTEST_SKIP() << "this Qt has no session management";
    FormFixture fixture;
    fixture.form().CheckBox4->SetChecked(true);
    InstallSessionEndHandlers(fixture.form());
    fixture.form().show();
    constexpr int StillRunning = 7;
    EXPECT_EQ(runUntilQuit([manager] {
                  emit qApp->commitDataRequest(*manager);
                  QTimer::singleShot(0, [] { QCoreApplication::exit(StillRunning); });
              }),
              StillRunning);
    EXPECT_TRUE(fileContent(path).contains("\nSentence=1\n"));
    EXPECT_TRUE(fixture.form().isVisible());
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

// The session manager's "die" comes to the application as a Quit event, while the window is open.
TEST_F(SessionEnd, TheEndOfTheDesktopSessionSavesTheSettingsAndQuits) {
    FormFixture fixture;
    fixture.form().CheckBox4->SetChecked(true);
    InstallSessionEndHandlers(fixture.form());
    fixture.form().show();
    EXPECT_EQ(runUntilQuit([] {
                  QEvent quit(QEvent::Quit);
                  QCoreApplication::sendEvent(qApp, &quit);
              }),
              0);
    EXPECT_TRUE(fileContent(path).contains("\nSentence=1\n"));
    EXPECT_EQ(ErrorRecorder::take(), QStringList());
}

// A close saves once, through the window's own close; the Quit that follows saves no more.
TEST_F(SessionEnd, AClosedWindowIsNotSavedAgainWhenTheProgramQuits) {
    FormFixture fixture;
    InstallSessionEndHandlers(fixture.form());
    fixture.form().show();
    ASSERT_TRUE(fixture.form().close());
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(runUntilQuit([] { QCoreApplication::quit(); }), 0);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(SessionEnd, AFailedSaveIsLoggedAndTheProgramQuitsAllTheSame) {
    QFile plain(dir.filePath(u"plain"_s));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString unwritable = dir.filePath(u"plain/kavix.ini"_s);
    SetSettingsPathForTesting(unwritable);
    FormFixture fixture;
    InstallSessionEndHandlers(fixture.form());
    fixture.form().show();
    EXPECT_EQ(runUntilQuit(terminate), 0);
    EXPECT_EQ(ErrorRecorder::take(), QStringList()); // no box holds the end up
    EXPECT_TRUE(warnings().join(u'\n').contains(u"Unable to write to "_s + unwritable))
        << warnings().join(u'\n').toStdString();
}

TEST_F(SessionEnd, AStartThatStoppedEarlySavesNothing) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Settings]\nVolume=80\n");
    file.close();
    auto engine = std::make_shared<::testing::NiceMock<FakeEngine>>();
    ON_CALL(*engine, GetVoices(_, _)).WillByDefault(::testing::Throw(Exception(u"No voices"_s)));
    FormFixture fixture(engine);
    ErrorRecorder::take();
    InstallSessionEndHandlers(fixture.form());
    EXPECT_EQ(runUntilQuit(terminate), 0);
    EXPECT_EQ(fileContent(path), QByteArray("[Settings]\nVolume=80\n"));
}

TEST_F(SessionEnd, TheSignalsAreNoLongerCaughtOnceTheWindowIsGone) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        struct sigaction before {};
        ASSERT_EQ(::sigaction(signal, nullptr, &before), 0);
        {
            FormFixture fixture;
            InstallSessionEndHandlers(fixture.form());
            struct sigaction during {};
            ASSERT_EQ(::sigaction(signal, nullptr, &during), 0);
            EXPECT_NE(during.sa_handler, before.sa_handler);
        }
        struct sigaction after {};
        ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

} // namespace
