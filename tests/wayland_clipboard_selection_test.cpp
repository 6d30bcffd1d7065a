// The Wayland selections beyond the clipboard source's own tests, on the test command's headless
// compositors: the primary selection read through data-control (by the reader and by a running
// Kavix's --read-selection), and the secret mark of a copy that crossed over from X11, which the
// XWayland bridge does not pass on.
#include "app/form1.h"
#include "app/remote_control.h"
#include "platform/clipboard_session.h"
#include "platform/wayland/wayland_clipboard_source.h"
#include "platform/wayland/wayland_primary_selection.h"
#include "tests/support/form_fixture.h"
#include "tests/support/test_support.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

QByteArray sway() {
    return qgetenv("KAVIX_WAYLAND_DISPLAY");
}

// Runs a program with the test compositor as its Wayland display; its exit code, or -1.
int runOnSway(const QString &program, const QStringList &arguments, QString *err = nullptr) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(sway()));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return -1;
    if (!WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (err)
        *err = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// wl-copy as the program the text was selected in; it serves the selection in the background.
bool select(const QString &text) {
    return runOnSway(QStringLiteral("wl-copy"), {QStringLiteral("--primary"), text}) == 0;
}
bool selectNothing() {
    return runOnSway(QStringLiteral("wl-copy"),
                     {QStringLiteral("--primary"), QStringLiteral("--clear")}) == 0;
}

SelectionText readOnce(const QByteArray &display) {
    WaylandPrimarySelection reader(nullptr, display);
    std::optional<SelectionText> result;
    reader.read([&](const SelectionText &r) { result = r; });
    WaitUntil([&] { return result.has_value(); });
    return result.value_or(SelectionText{{}, QStringLiteral("no answer")});
}

class WaylandSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (sway().isEmpty())
            GTEST_SKIP() << "no Wayland test session (scripts/wayland-test-session.sh)";
    }
    void TearDown() override {
        if (!sway().isEmpty())
            selectNothing();
    }
};

TEST_F(WaylandSelectionTest, ThePrimarySelectionIsReadThroughDataControl) {
    const QString text = QStringLiteral("Selected in a Wayland program, never copied: ½ × π.");
    ASSERT_TRUE(select(text));
    // Until the compositor has taken wl-copy's selection.
    EXPECT_TRUE(WaitUntil([&] { return readOnce(sway()).text == text; }));

    ASSERT_TRUE(selectNothing());
    EXPECT_TRUE(
        WaitUntil([&] { return readOnce(sway()).error == SelectionReader::nothingSelected(); }));

    QTemporaryDir dir;
    const QByteArray weston = qgetenv("KAVIX_WESTON_DISPLAY");
    const std::pair<QByteArray, const char *> unreadable[] = {
        {dir.filePath(QStringLiteral("none")).toLocal8Bit(), "no compositor"},
        {weston, "a compositor without data-control"},
    };
    for (const auto &[display, what] : unreadable) {
        if (display.isEmpty())
            continue;
        SCOPED_TRACE(what);
        const SelectionText result = readOnce(display);
        EXPECT_EQ(result.text, QString());
        EXPECT_EQ(result.error, SelectionReader::notOffered());
    }
}

TEST_F(WaylandSelectionTest, ReadSelectionOfARunningKavixReadsIt) {
    ScopedEnvironment wayland("WAYLAND_DISPLAY", sway());
    ResetClipboardSession();
    ASSERT_EQ(CurrentClipboardSession().selection, SelectionRoute::Wayland);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kavix-test.socket"));
    {
        FormFixture fixture;
        RemoteControl server(fixture.form().remoteCommands());
        ASSERT_EQ(server.listen(path), RemoteControl::ListenResult::Listening);
        const QStringList command = {QStringLiteral("--read-selection"), QStringLiteral("--socket"),
                                     path};
        auto client = [&](QString *err) {
            QProcess process;
            process.start(QStringLiteral(REMOTE_CLIENT_PATH), command);
            process.waitForStarted(5000);
            WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000);
            *err = QString::fromUtf8(process.readAllStandardError());
            return process.exitCode();
        };

        const QString text = QStringLiteral("Selected with the mouse in a Wayland program.");
        ASSERT_TRUE(select(text));
        ASSERT_TRUE(WaitUntil([&] { return readOnce(sway()).text == text; }));
        QString err;
        EXPECT_EQ(client(&err), 0) << err.toStdString();
        EXPECT_EQ(fixture.form().Memo1->toPlainText(), text);

        // Nothing selected: one line and a failure, never a silent success.
        ASSERT_TRUE(selectNothing());
        ASSERT_TRUE(WaitUntil([&] { return readOnce(sway()).text.isEmpty(); }));
        EXPECT_EQ(client(&err), 1);
        EXPECT_EQ(err, QStringLiteral("kavix: no text is selected\n"));
        EXPECT_EQ(fixture.form().Memo1->toPlainText(), text);
    }
    ResetClipboardSession();
}

// A copy made in an X11 program reaches Wayland through the XWayland bridge with its text types
// only. Here the test's X server stands beside sway, whose own XWayland the test command keeps
// off: the X11 owner offers the text and the mark, and the Wayland side sees the text alone, as
// the bridge would hand it on.
TEST_F(WaylandSelectionTest, ACopyMarkedSecretOnTheX11SideIsNotRead) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    ScopedEnvironment wayland("WAYLAND_DISPLAY", sway());
    const std::unique_ptr<ClipboardSource> source = MakeClipboardSource(ClipboardRoute::Wayland);
    ASSERT_TRUE(source);
    ASSERT_TRUE(qobject_cast<WaylandClipboardSource *>(source.get()));
    int changes = 0;
    QObject::connect(source.get(), &ClipboardSource::changed, [&] { ++changes; });

    struct Case {
        const char *what;
        QStringList x11Targets; // what the X11 owner offers besides the text
        bool read;
    };
    const Case cases[] = {
        {"marked secret", {"x-kde-passwordManagerHint", "secret"}, false},
        {"marked, but not secret", {"x-kde-passwordManagerHint", "public"}, true},
        {"not marked", {}, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = QStringLiteral("The text of copy %1 from an X11 program.").arg(++n);
        QProcess owner;
        QStringList args = {QStringLiteral("--target"), QStringLiteral("UTF8_STRING"), text};
        if (!c.x11Targets.isEmpty())
            args << QStringLiteral("--target") << c.x11Targets;
        owner.start(QStringLiteral(X11_SELECTION_OWNER), args);
        ASSERT_TRUE(owner.waitForStarted(5000));
        ASSERT_TRUE(WaitUntil([&] { return owner.readLine().trimmed() == "owned"; }));

        const int before = changes;
        ASSERT_EQ(runOnSway(QStringLiteral("wl-copy"), {text}), 0);
        ASSERT_TRUE(WaitUntil([&] { return changes > before; }));
        ASSERT_TRUE(WaitUntil([&] { return source->hasText() == c.read; }));
        EXPECT_EQ(source->text(), c.read ? text : QString());
        owner.kill();
        owner.waitForFinished();
    }
    runOnSway(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
}

} // namespace
