// The entry point. It links only Qt Core and Network: a command for the running Kavix (a desktop
// shortcut's `kavix --read-selection`) is sent at once, and the window's half, with the widgets,
// fonts and speech libraries, is loaded only when a window is wanted.
#include "app/remote_control.h"
#include "app/remote_options.h"
#include "app/window_main.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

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

// Whether the command line holds a command for a running Kavix (or a wrong one).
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

// The window module: beside the program in a build, under ../lib/kavix/ once installed.
int runWindow(int argc, char *argv[], const ParsedCommand *command) {
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = length > 0 ? std::string(self, size_t(length)) : std::string(argv[0]);
    folder.erase(folder.find_last_of('/') + 1);
    std::string failure;
    for (const std::string &place : {folder, folder + "../lib/kavix/"}) {
        const std::string path = place + KAVIX_WINDOW_MODULE;
        if (void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            using Entry = int (*)(int, char **, const ParsedCommand *);
            if (auto entry = reinterpret_cast<Entry>(::dlsym(module, KAVIX_WINDOW_MAIN)))
                return entry(argc, argv, command); // the module stays loaded until the end
        }
        if (failure.empty())
            failure = ::dlerror();
    }
    printError(QStringLiteral("cannot load the window: ") + QString::fromLocal8Bit(failure));
    return 1;
}

} // namespace

int main(int argc, char *argv[]) {
    if (!hasRemoteCommand(argc, argv))
        return runWindow(argc, argv, nullptr);

    std::optional<ParsedCommand> command;
    {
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
    } // the window makes an application object of its own
    return runWindow(argc, argv, &*command);
}
