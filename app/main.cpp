#include "app/command_line.h"
#include "app/form1.h"
#include "app/session_end.h"
#include "platform/error_box.h"
#include "platform/wayland/clipboard_session.h"

#include <QApplication>
#include <QIcon>
#include <QProcessEnvironment>

#include <cstdio>

namespace {
QStringList argumentList(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}
} // namespace

int main(int argc, char *argv[]) {
    // Before the application object: --help needs no display, and without one Qt would abort.
    CommandLine commandLine;
    const CommandLine::Outcome outcome = commandLine.parse(argumentList(argc, argv));
    if (outcome.exit) {
        std::fputs(outcome.text.toLocal8Bit().constData(), outcome.status ? stderr : stdout);
        return outcome.status;
    }
    if (const auto message =
            NoDisplayMessage(QProcessEnvironment::systemEnvironment(), commandLine.parser())) {
        std::fprintf(stderr, "%s\n", message->toLocal8Bit().constData());
        return 1;
    }

    // Which clipboard this desktop lets us watch; it may put Qt on XWayland.
    PrepareClipboardSession(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavix"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kavix"));
    QApplication::setApplicationVersion(ProgramVersion());
    // The desktop entry's name: the window's app id on Wayland, its menu entry and icon.
    QGuiApplication::setDesktopFileName(DesktopEntryId());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/kavix.svg")));
    // A blinking caret would wake the program twice a second while it waits for the clipboard.
    QApplication::setCursorFlashTime(0);

    int exitCode = 0;
    {
        TForm1 form;
        form.Create();
        InstallSessionEndHandlers(form);
        form.show();
        // Where some copies cannot reach Kavix, the user hears of it once.
        const QString notice = TakeClipboardSessionNotice();
        if (!notice.isEmpty())
            ShowNoticeBox(notice);
        exitCode = QApplication::exec();
    } // FormDestroy runs here, then the voice references go with the window
    return exitCode;
}
