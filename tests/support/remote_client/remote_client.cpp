// The client half of the program's command line on its own: sends one command to the Kavix
// listening at --socket, as "kavix --pause" and the like do. When it would start Kavix, it
// prints "start Kavix" and exits with 3.
#include "app/remote_control.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    AddRemoteOptions(parser);
    parser.addOption(
        {QStringLiteral("socket"), QStringLiteral("The socket."), QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("show"), QStringLiteral("Bring the window forward.")});
    parser.process(app);

    QString error;
    std::optional<ParsedCommand> command = ReadRemoteOptions(parser, &error);
    if (command && parser.isSet(QStringLiteral("show")))
        command->kind = ParsedCommand::Kind::Show;
    if (command && command->speakFromStdin) {
        QFile input;
        input.open(stdin, QIODevice::ReadOnly);
        if (!ReadSpeakInput(*command, input, &error))
            command.reset();
    }
    if (!command) {
        std::fprintf(stderr, "kavix: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    const int status = RunRemoteCommand(*command, parser.value(QStringLiteral("socket")));
    if (status == StartKavixAndRun) {
        std::printf("start Kavix\n");
        return 3;
    }
    return status;
}
