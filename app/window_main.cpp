// The window's half of the program, loaded by app/main.cpp only when a window is wanted: a
// command for a running Kavix never pays for loading the widgets, fonts and speech libraries.
#include "app/window_main.h"
#include "app/command_line.h"
#include "app/engine_module.h"
#include "app/form1.h"
#include "app/remote_control.h"
#include "app/remote_options.h"
#include "app/session_end.h"
#include "platform/clipboard_session.h"
#include "platform/controls.h"
#include "platform/error_box.h"
#include "platform/font_warm_up.h"
#include "platform/gnome_shell_clipboard_source.h"
#include "speech/pending_file.h"
#include "speech/voice_list.h"

#include <QAccessible>
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QScopeGuard>
#include <QStyle>
#include <QTimer>

#include <cstdio>

namespace {

void printError(const QString &message) {
    std::fprintf(stderr, "kavix: %s\n", message.toLocal8Bit().constData());
}

} // namespace

extern "C" int KavixWindowMain(int argc, char **argv, const ParsedCommand *given) {
    // Which clipboard this desktop lets us watch; it may put Qt on XWayland.
    PrepareClipboardSession(argc, argv);
    // The speech libraries' start changes the environment: before any thread.
    EngineModuleLoading engines;
    QApplication app(argc, argv);
    // The fonts are read on a thread while the window is made. Begun before the application
    // object, the thread slowed Qt's own start by more than it saved; and Qt takes a launcher's
    // startup token out of the environment meanwhile, which is not safe beside threads. Qt's
    // font database and the fallbacks of the window's fonts are global: found beside the rest
    // of the start, they are ready when the first caption asks.
    FontWarmUp fonts;
    fonts.warm(TForm1::FirstFonts());
    const auto fontsDone = qScopeGuard([&fonts] { fonts.wait(); }); // before the application goes
    ParsedCommand command = *given;

    // One Kavix per user and display: a second start brings the first one forward.
    RemoteControl remote(RemoteCommands{});
    switch (remote.listen()) {
    case RemoteControl::ListenResult::AnotherKavixRuns: {
        if (command.kind == ParsedCommand::Kind::None)
            command.kind = ParsedCommand::Kind::Show;
        const int status = RunRemoteCommand(command);
        return status == StartKavixAndRun ? 1 : status;
    }
    case RemoteControl::ListenResult::Failed:
        printError(QStringLiteral("commands from outside will not reach this Kavix: ") +
                   remote.errorString());
        break;
    case RemoteControl::ListenResult::Listening:
        break;
    }

    // The speech libraries load while the window is made: after the application object, whose
    // own loading of Qt's display plugin would otherwise wait for theirs, and only once no other
    // Kavix runs. The window's first call on the engine takes the voices, their languages' names
    // found too.
    engines.start([](const QStringList &languages) { KnowLanguageNames(languages, QLocale()); });

    QApplication::setApplicationName(QStringLiteral("Kavix"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kavix"));
    QApplication::setApplicationVersion(ProgramVersion());
    // The desktop entry's name: the window's app id on Wayland, its menu entry and icon.
    QGuiApplication::setDesktopFileName(DesktopEntryId());
    // The icon's pictures, drawn from resources/kavix.svg at build time, decoded meanwhile.
    QStringList iconPictures;
    for (const int size : {16, 32, 64, 128})
        iconPictures << QStringLiteral(":/pictures/kavix-%1.png").arg(size);
    fonts.readPictures(iconPictures);
    // A blinking caret would wake the program twice a second while it waits for the clipboard.
    QApplication::setCursorFlashTime(0);

    RemoveAbandonedSaves(); // of a save killed before

    int exitCode = 0;
    // None of these needs a font: made while the fonts' thread finishes, rather than by the
    // first control after it, they cost the start nothing.
    QApplication::style();
    QAccessible::isActive(); // the screen readers' bridge
    PrepareClipboardSource();
    fonts.wait();
    QIcon icon;
    // Added as pictures: a file name would have Qt load its icon plugins first.
    for (QImage &picture : fonts.pictures())
        icon.addPixmap(QPixmap::fromImage(std::move(picture)));
    QApplication::setWindowIcon(icon);
    {
        TForm1 form;
        form.Create();
        // Where FormCreate stopped before its first call on the engine.
        engines.finish();
        InstallSessionEndHandlers(form);
        RemoteCommands commands = form.remoteCommands();
        commands.shellHello = ShellExtensionSaidHello;
        commands.shellClipboard = ShellClipboardChanged;
        commands.shellSelection = ShellSelectionChanged;
        remote.setCommands(commands);
        form.show();
        // Where some copies cannot reach Kavix, the user hears of it once. On GNOME the
        // extension has a moment to say it is there first.
        const bool askShell = CurrentClipboardSession().route == ClipboardRoute::GnomeShell;
        QTimer::singleShot(askShell ? ShellExtensionGraceMs : 0, &form, [] {
            const QString notice = TakeClipboardSessionNotice();
            if (!notice.isEmpty())
                ShowNoticeBox(notice);
        });
        if (command.kind != ParsedCommand::Kind::None) {
            QTimer::singleShot(0, &form, [&] {
                RunCommandLocally(command, form.remoteCommands(), [](const QString &error) {
                    if (!error.isEmpty())
                        printError(error);
                });
            });
        }
        exitCode = QApplication::exec();
        remote.setCommands(RemoteCommands{});
    } // FormDestroy runs here, then the voice references go with the window
    return exitCode;
}
