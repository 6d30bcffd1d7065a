#include "app/form1.h"
#include "app/remote_control.h"
#include "app/remote_options.h"
#include "app/session_end.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QIcon>
#include <QTimer>

#include <cstdio>

namespace {

void printError(const QString &message) {
    std::fprintf(stderr, "kavix: %s\n", message.toLocal8Bit().constData());
}

// The command the command line gives, its text read from standard input for "--speak -".
std::optional<ParsedCommand> commandFrom(const QCommandLineParser &parser) {
    QString error;
    std::optional<ParsedCommand> command = ReadRemoteOptions(parser, &error);
    if (command && command->speakFromStdin) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly) || !ReadSpeakInput(*command, input, &error))
            command.reset();
    }
    if (!command)
        printError(error);
    return command;
}

// Whether the command line holds a command for a running Kavix.
bool hasRemoteCommand(int argc, char *argv[]) {
    QCommandLineParser parser;
    AddRemoteOptions(parser);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);
    QString error;
    const std::optional<ParsedCommand> command = ReadRemoteOptions(parser, &error);
    return !command || command->kind != ParsedCommand::Kind::None;
}

} // namespace

int main(int argc, char *argv[]) {
    // A command for the running Kavix is sent without connecting to the window system, so that
    // a desktop shortcut's key is heard sooner.
    std::optional<ParsedCommand> command;
    if (hasRemoteCommand(argc, argv)) {
        QCoreApplication client(argc, argv);
        QCommandLineParser parser;
        AddRemoteOptions(parser);
        parser.process(client);
        command = commandFrom(parser);
        if (!command)
            return 1;
        const int status = RunRemoteCommand(*command);
        if (status != StartKavixAndRun)
            return status;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavix"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kavix"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/kavix.svg")));
    // A blinking caret would wake the program twice a second while it waits for the clipboard.
    QApplication::setCursorFlashTime(0);

    if (!command) {
        QCommandLineParser parser;
        AddRemoteOptions(parser);
        parser.process(app);
        command = ParsedCommand{};
    }

    // One Kavix per user and display: a second start brings the first one forward.
    RemoteControl remote(RemoteCommands{});
    switch (remote.listen()) {
    case RemoteControl::ListenResult::AnotherKavixRuns: {
        if (command->kind == ParsedCommand::Kind::None)
            command->kind = ParsedCommand::Kind::Show;
        const int status = RunRemoteCommand(*command);
        return status == StartKavixAndRun ? 1 : status;
    }
    case RemoteControl::ListenResult::Failed:
        printError(QStringLiteral("commands from outside will not reach this Kavix: ") +
                   remote.errorString());
        break;
    case RemoteControl::ListenResult::Listening:
        break;
    }

    int exitCode = 0;
    {
        TForm1 form;
        form.Create();
        InstallSessionEndHandlers(form);
        remote.setCommands(form.remoteCommands());
        form.show();
        if (command->kind != ParsedCommand::Kind::None) {
            QTimer::singleShot(0, &form,
                               [&] { RunCommandLocally(*command, form.remoteCommands()); });
        }
        exitCode = QApplication::exec();
        remote.setCommands(RemoteCommands{});
    } // FormDestroy runs here, then the voice references go with the window
    return exitCode;
}
