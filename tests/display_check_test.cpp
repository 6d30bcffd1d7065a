// A display that is set but cannot be opened: the one-line message and exit 1, decided before
// any application object, for X11 and Wayland alike.
#include "app/command_line.h"
#include "app/display_check.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct Row {
    const char *name;
    QStringList arguments;   // after "kavix"
    QStringList environment; // NAME=value
    QStringList opens;       // the displays that can be opened
    const char *message;     // nullptr: none; else the part naming what cannot be opened
};

class UnopenableDisplay : public ::testing::TestWithParam<Row> {};

TEST_P(UnopenableDisplay, SaysSoOnlyWhenNoDisplayGivenCanBeOpened) {
    const Row &row = GetParam();
    QProcessEnvironment environment;
    for (const QString &pair : row.environment)
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    CommandLine commandLine;
    ASSERT_FALSE(commandLine.parse(QStringList{u"kavix"_s} + row.arguments).exit);
    QStringList asked;
    const auto opens = [&](const QString &name) {
        asked << name;
        return row.opens.contains(name);
    };
    const std::optional<QString> message =
        UnopenableDisplayMessage(environment, commandLine.parser(), {opens, opens});
    if (!row.message) {
        EXPECT_EQ(message, std::nullopt) << message->toStdString();
        return;
    }
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, u"kavix: cannot open the display "_s + QString::fromUtf8(row.message) +
                            u": run it inside a desktop session, or set DISPLAY or "
                            "WAYLAND_DISPLAY to a display that runs"_s);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnopenableDisplay,
    ::testing::Values(
        Row{"X11", {}, {u"DISPLAY=:99"_s}, {}, ":99 (X11)"},
        Row{"Wayland", {}, {u"WAYLAND_DISPLAY=wayland-9"_s}, {}, "wayland-9 (Wayland)"},
        Row{"Both",
            {},
            {u"DISPLAY=:99"_s, u"WAYLAND_DISPLAY=wayland-9"_s},
            {},
            ":99 (X11) nor wayland-9 (Wayland)"},
        Row{"TheDisplayOption",
            {u"--display"_s, u":98"_s},
            {u"DISPLAY=:0"_s},
            {u":0"_s},
            ":98 (X11)"},
        Row{"OneOfTwoOpens",
            {},
            {u"DISPLAY=:99"_s, u"WAYLAND_DISPLAY=wayland-0"_s},
            {u"wayland-0"_s},
            nullptr},
        // Qt told to use X11 alone cannot fall back to the Wayland display that runs.
        Row{"OnlyThePlatformsDisplayCounts",
            {u"-platform"_s, u"xcb"_s},
            {u"DISPLAY=:99"_s, u"WAYLAND_DISPLAY=wayland-0"_s},
            {u"wayland-0"_s},
            ":99 (X11)"},
        Row{"APlatformList",
            {},
            {u"QT_QPA_PLATFORM=wayland-egl;xcb"_s, u"DISPLAY=:99"_s,
             u"WAYLAND_DISPLAY=wayland-0"_s},
            {u"wayland-0"_s},
            nullptr},
        Row{"APlatformWithoutADisplay",
            {},
            {u"QT_QPA_PLATFORM=offscreen"_s, u"DISPLAY=:99"_s},
            {},
            nullptr},
        Row{"ADisplayThatOpens", {}, {u"DISPLAY=:0"_s}, {u":0"_s}, nullptr},
        Row{"NoneSet", {}, {}, {}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// A display number nothing listens on.
QString freeDisplay() {
    for (int n = 1000; n < 2000; ++n)
        if (!QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(n)) &&
            !QFile::exists(u"/tmp/.X%1-lock"_s.arg(n)))
            return u":%1"_s.arg(n);
    return {};
}

// The program itself: no Qt abort, no core dump, one line.
TEST(UnopenableDisplayProgram, EndsWithTheMessageAndStatusOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath(u"runtime"_s);
    ASSERT_TRUE(QDir().mkdir(runtime));
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString display = freeDisplay();
    ASSERT_FALSE(display.isEmpty());
    const struct {
        const char *name;
        QString display;
        QString wayland;
    } cases[] = {
        {"X11", display, {}},
        {"Wayland", {}, u"kavix-no-such-compositor"_s},
        {"Both", display, dir.filePath(u"no-such-socket"_s)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        environment.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
        environment.insert(u"HOME"_s, dir.path());
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        environment.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
        environment.insert(u"ASAN_OPTIONS"_s, qEnvironmentVariable("ASAN_OPTIONS"));
        if (!c.display.isEmpty())
            environment.insert(u"DISPLAY"_s, c.display);
        if (!c.wayland.isEmpty())
            environment.insert(u"WAYLAND_DISPLAY"_s, c.wayland);
        QProcess kavix;
        kavix.setProcessEnvironment(environment);
        kavix.start(QStringLiteral(KAVIX_PATH), {});
        ASSERT_TRUE(kavix.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(kavix.readAllStandardError());
        EXPECT_EQ(kavix.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(kavix.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith(u"kavix: cannot open the display "_s)) << err.toStdString();
        EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
    }
}

// The real opener: the display of the test run, and the test command's compositor.
TEST(DisplayOpenerSystem, OpensARunningDisplayAndNotAMissingOne) {
    const DisplayOpener opener = DisplayOpener::system();
    EXPECT_FALSE(opener.x11(freeDisplay()));
    EXPECT_FALSE(opener.wayland(u"/nonexistent/wayland-0"_s));
    const QString x11 = qEnvironmentVariable("DISPLAY");
    const QString wayland = qEnvironmentVariable("KAVIX_WAYLAND_DISPLAY");
    if (!x11.isEmpty()) {
        EXPECT_TRUE(opener.x11(x11)) << x11.toStdString();
    }
    if (!wayland.isEmpty()) {
        EXPECT_TRUE(opener.wayland(wayland)) << wayland.toStdString();
    }
    if (x11.isEmpty() && wayland.isEmpty())
        GTEST_SKIP() << "no running display to open";
}

} // namespace
