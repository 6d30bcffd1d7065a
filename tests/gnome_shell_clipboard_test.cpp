// Kavix's GNOME Shell extension in a headless GNOME Shell of the test's own (its own session
// bus, runtime folder and home): copies made in wl-copy and in a Qt program reach Kavix's box
// through it, a copy marked secret does not, and the selection is handed over too. This test
// program is the Kavix the extension talks to.
#include "app/form1.h"
#include "app/remote_control.h"
#include "platform/clipboard_session.h"
#include "platform/gnome_shell_clipboard_source.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {

constexpr const char *ShellDisplay = "wayland-gnome-kavix";

// The shell with what it needs around it, started once for the whole program.
class HeadlessGnomeShell {
public:
    // Empty when it runs; else why not.
    QString start() {
        for (const char *tool : {"gnome-shell", "gjs", "dbus-daemon", "gdbus", "gsettings",
                                 "gnome-extensions", "wl-copy"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
        }
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
        ::chmod(QFile::encodeName(runtime()).constData(), 0700);
        const QString extensions =
            m_dir.filePath(QStringLiteral("home/data/gnome-shell/extensions"));
        if (!copyFolder(QStringLiteral(KAVIX_GNOME_EXTENSION_DIR),
                        extensions + QStringLiteral("/kavix@kavix.org")) ||
            !copyFolder(qEnvironmentVariable("KAVIX_SOURCE_DIR") + QStringLiteral("/tests/data") +
                            QStringLiteral("/gnome-shell/kavix-test-unsafe@kavix.org"),
                        extensions + QStringLiteral("/kavix-test-unsafe@kavix.org")))
            return QStringLiteral("cannot copy the extensions");

        // Its own session bus, and a second bus standing in for the system's, which the shell
        // insists on reaching.
        for (const char *bus : {"session_bus", "system_bus"}) {
            auto &process = m_processes.emplace_back(std::make_unique<QProcess>());
            process->setProcessEnvironment(environment());
            process->start(QStringLiteral("dbus-daemon"),
                           {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--address=unix:path=") + runtime() + QLatin1Char('/') +
                                QLatin1String(bus)});
            if (!WaitUntil([&] { return QFile::exists(runtime() + '/' + QLatin1String(bus)); },
                           10000))
                return QStringLiteral("dbus-daemon did not start");
        }
        // Eval for the test from the start, and no welcome tour, whose dialog would hold the
        // keyboard focus.
        const QStringList settings[] = {
            {QStringLiteral("enabled-extensions"),
             QStringLiteral("['kavix-test-unsafe@kavix.org']")},
            {QStringLiteral("welcome-dialog-last-shown-version"), QStringLiteral("'999'")},
        };
        for (const QStringList &setting : settings) {
            if (!run(QStringLiteral("gsettings"),
                     QStringList{QStringLiteral("set"), QStringLiteral("org.gnome.shell")} +
                         setting))
                return QStringLiteral("gsettings failed");
        }

        auto &shell = m_processes.emplace_back(std::make_unique<QProcess>());
        shell->setProcessEnvironment(environment());
        shell->setStandardOutputFile(m_dir.filePath(QStringLiteral("gnome-shell.log")));
        shell->setStandardErrorFile(m_dir.filePath(QStringLiteral("gnome-shell.log")));
        shell->start(QStringLiteral("gnome-shell"),
                     {QStringLiteral("--headless"), QStringLiteral("--wayland"),
                      QStringLiteral("--no-x11"),
                      QStringLiteral("--wayland-display=") + QLatin1String(ShellDisplay),
                      QStringLiteral("--virtual-monitor"), QStringLiteral("1280x800")});
        if (!WaitUntil([&] { return !eval(QStringLiteral("1")).isEmpty(); }, 60000))
            return QStringLiteral("gnome-shell did not start; see ") +
                   m_dir.filePath(QStringLiteral("gnome-shell.log"));

        m_keyboard = m_processes.emplace_back(std::make_unique<QProcess>()).get();
        QProcess *keyboard = m_keyboard;
        keyboard->setProcessEnvironment(environment());
        keyboard->start(QStringLiteral("gjs"),
                        {qEnvironmentVariable("KAVIX_SOURCE_DIR") + QStringLiteral("/tests/data") +
                         QStringLiteral("/gnome-shell/virtual_keyboard.js")});
        if (!WaitUntil([&] { return keyboard->readAllStandardOutput().contains("ready"); }, 20000))
            return QStringLiteral("no virtual keyboard: ") +
                   QString::fromLocal8Bit(keyboard->readAllStandardError());
        return {};
    }

    ~HeadlessGnomeShell() {
        // The shell and its helpers first, the buses last.
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) {
                (*it)->kill();
                (*it)->waitForFinished(5000);
            }
        }
    }

    QString runtime() const { return m_dir.filePath(QStringLiteral("runtime")); }

    // A key press for the window with the focus.
    // The answer may come in pieces, and late on a loaded machine with the shell on it.
    bool pressKey() {
        m_keyboard->write("press\n");
        QByteArray said;
        return WaitUntil(
            [&] {
                said += m_keyboard->readAllStandardOutput();
                return said.contains("pressed");
            },
            20000);
    }

    // Out of the overview, which the shell opens at start-up and which keeps the keyboard focus
    // from every window.
    bool leaveOverview() {
        const QString script =
            QStringLiteral("const M = imports.ui.main; const up = !M.layoutManager._startingUp; "
                           "if (up) M.overview.hide(); "
                           "'' + (up && !M.overview.visible && !M.overview.animationInProgress && "
                           "M.modalCount === 0)");
        return WaitUntil([&] { return eval(script).contains(QLatin1String("true")); }, 20000);
    }
    // What holds the keyboard focus, and the end of the shell's log, for a failure's message.
    std::string logTail() {
        const QString focus = eval(QStringLiteral(
            "const M = imports.ui.main; 'focus ' + global.display.focus_window + ', overview ' + "
            "M.overview.visible + ', modal ' + M.modalCount"));
        QFile log(m_dir.filePath(QStringLiteral("gnome-shell.log")));
        log.open(QIODevice::ReadOnly);
        return focus.toStdString() + '\n' + log.readAll().right(2000).toStdString();
    }

    // The session's environment, for the shell and the programs in it.
    QProcessEnvironment environment(bool inSession = false) const {
        QProcessEnvironment env;
        const QString home = m_dir.filePath(QStringLiteral("home"));
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + runtime() + QStringLiteral("/session_bus"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + runtime() + QStringLiteral("/system_bus"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        if (inSession) {
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), QLatin1String(ShellDisplay));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        }
        return env;
    }

    bool run(const QString &program, const QStringList &arguments, bool inSession = false) {
        QProcess process;
        process.setProcessEnvironment(environment(inSession));
        process.start(program, arguments);
        if (!WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // Runs JavaScript in the shell; its answer as gdbus prints it.
    QString eval(const QString &script) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("gdbus"),
                      {QStringLiteral("call"), QStringLiteral("--session"),
                       QStringLiteral("--dest"), QStringLiteral("org.gnome.Shell"),
                       QStringLiteral("--object-path"), QStringLiteral("/org/gnome/Shell"),
                       QStringLiteral("--method"), QStringLiteral("org.gnome.Shell.Eval"), script});
        WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000);
        const QString answer = QString::fromUtf8(process.readAllStandardOutput());
        return answer.startsWith(QLatin1String("(true,")) ? answer : QString();
    }

private:
    static bool copyFolder(const QString &from, const QString &to) {
        QDir().mkpath(to);
        const QStringList files = QDir(from).entryList(QDir::Files);
        for (const QString &file : files) {
            if (!QFile::copy(from + '/' + file, to + '/' + file))
                return false;
        }
        return !files.isEmpty();
    }

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QProcess *m_keyboard = nullptr;
};

class GnomeShellClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_shell = new HeadlessGnomeShell;
        // Where Qt draws on no desktop, Kavix watches no clipboard of one.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            s_why = QStringLiteral("Qt is offscreen");
        else
            s_why = s_shell->start();
    }
    static void TearDownTestSuite() {
        delete s_shell;
        s_shell = nullptr;
    }

    void SetUp() override {
        if (!s_why.isEmpty())
            GTEST_SKIP() << "no headless GNOME Shell: " << s_why.toStdString();
        m_runtime =
            std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", s_shell->runtime().toUtf8());
        ResetClipboardSession();
        m_fixture = std::make_unique<FormFixture>();
        form().CheckBox1->SetChecked(true); // every copy is read aloud
        QObject::connect(form().Memo1, &TMemo::textChanged, form().Memo1,
                         [this] { m_shown << form().Memo1->toPlainText(); });
        RemoteCommands commands = form().remoteCommands();
        commands.shellHello = ShellExtensionSaidHello;
        commands.shellClipboard = ShellClipboardChanged;
        commands.shellSelection = ShellSelectionChanged;
        m_server = std::make_unique<RemoteControl>(commands);
        ASSERT_EQ(m_server->listen(), RemoteControl::ListenResult::Listening);
    }
    void TearDown() override {
        m_server.reset();
        m_fixture.reset();
        ResetClipboardSession();
    }

    TForm1 &form() { return m_fixture->form(); }
    bool shows(const QString &text) {
        return WaitUntil([&] { return form().Memo1->toPlainText() == text; }, 10000);
    }

    static HeadlessGnomeShell *s_shell;
    static QString s_why;
    QStringList m_shown;

private:
    // Kavix as GNOME starts it: it finds its socket where the extension looks for it.
    ScopedEnvironment m_wayland{"WAYLAND_DISPLAY", ShellDisplay};
    ScopedEnvironment m_desktop{"XDG_CURRENT_DESKTOP", "GNOME"};
    std::unique_ptr<ScopedEnvironment> m_runtime;
    std::unique_ptr<FormFixture> m_fixture;
    std::unique_ptr<RemoteControl> m_server;
};

HeadlessGnomeShell *GnomeShellClipboardTest::s_shell = nullptr;
QString GnomeShellClipboardTest::s_why;

TEST_F(GnomeShellClipboardTest, EveryCopyReachesTheBoxAndASecretOneDoesNot) {
    ASSERT_EQ(CurrentClipboardSession().route, ClipboardRoute::GnomeShell);
    // The step the notice asks of the user.
    ASSERT_TRUE(s_shell->run(
        QStringLiteral("gnome-extensions"),
        {QStringLiteral("enable"), QLatin1String(GnomeShellClipboardSource::ExtensionUuid)}));
    ASSERT_TRUE(WaitUntil([] { return ShellExtensionAnswered(); }, 20000));
    EXPECT_EQ(TakeClipboardSessionNotice(), QString()); // the extension is at work

    for (int i = 1; i <= 20; ++i) {
        const QString text = QStringLiteral("Copied in wl-copy, number %1.").arg(i);
        // The shell may still open its overview after start-up.
        ASSERT_TRUE(s_shell->leaveOverview());
        ASSERT_TRUE(s_shell->run(QStringLiteral("wl-copy"), {text}, true)) << s_shell->logTail();
        ASSERT_TRUE(shows(text)) << i;
    }

    ASSERT_TRUE(s_shell->leaveOverview());
    QProcess qt;
    qt.setProcessEnvironment(s_shell->environment(true));
    qt.start(QStringLiteral(QT_CLIPBOARD_COPIER));
    ASSERT_TRUE(qt.waitForStarted(5000));
    ASSERT_TRUE(WaitUntil([&] { return qt.readAllStandardOutput().contains("ready"); }, 10000))
        << qt.readAllStandardError().toStdString();
    // Qt copies with the serial of its last input event, which the shell wants newer than the
    // one of the copy before: a key for each copy, as Ctrl+C would be, and the copy only once
    // the program has the key.
    QByteArray said;
    const auto pressKey = [&] {
        const qsizetype before = said.count("key\n");
        return s_shell->pressKey() && WaitUntil(
                                          [&] {
                                              said += qt.readAllStandardOutput();
                                              return said.count("key\n") > before;
                                          },
                                          20000);
    };
    for (int i = 1; i <= 20; ++i) {
        const QString text = QStringLiteral("Copied in a Qt program, number %1.").arg(i);
        ASSERT_TRUE(pressKey());
        qt.write("copy " + text.toUtf8() + '\n');
        ASSERT_TRUE(shows(text)) << i << qt.readAllStandardError().toStdString();
    }
    const QString secret = QStringLiteral("correct horse battery staple");
    ASSERT_TRUE(pressKey());
    qt.write("secret " + secret.toUtf8() + '\n');
    ASSERT_TRUE(WaitUntil([&] { return qt.readAllStandardOutput().contains("copied"); }));
    ASSERT_TRUE(pressKey());
    qt.write("copy After the secret.\n");
    EXPECT_TRUE(shows(QStringLiteral("After the secret.")));
    EXPECT_FALSE(m_shown.contains(secret));
    qt.closeWriteChannel();
    qt.waitForFinished(5000);

    // The selection goes to Kavix too, and the read-selection command reads it.
    const QString selected = QStringLiteral("Selected in a Wayland program.");
    ASSERT_TRUE(
        s_shell->run(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), selected}, true));
    EXPECT_TRUE(WaitUntil([&] { return ShellSelection() == selected; }, 10000));
    std::optional<QString> error;
    form().remoteCommands().readSelection([&](const QString &e) { error = e; });
    EXPECT_TRUE(WaitUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error, QString());
    EXPECT_EQ(form().Memo1->toPlainText(), selected);

    s_shell->run(QStringLiteral("wl-copy"), {QStringLiteral("--clear")}, true);
    s_shell->run(QStringLiteral("wl-copy"),
                 {QStringLiteral("--primary"), QStringLiteral("--clear")}, true);
}

} // namespace
