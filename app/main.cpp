// The entry point. It links only Qt Core and Network: --help, --version and a command for the
// running Kavix (a desktop shortcut's `kavix --read-selection`) are answered at once, and the
// window's half, with the widgets, fonts and speech libraries, is loaded only when a window (or
// a save as audio, which makes none) is wanted.
#include "app/command_line.h"
#include "app/display_check.h"
#include "app/remote_control.h"
#include "app/remote_options.h"
#include "app/save_audio_options.h"
#include "app/window_main.h"

#include <QCoreApplication>
#include <QFile>

#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

QStringList argumentList(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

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

// An entry point of the window module: beside the program in a build folder, in its library
// folder once installed.
void *moduleEntry(const char *argv0, const char *name) {
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = length > 0 ? std::string(self, size_t(length)) : std::string(argv0);
    folder.erase(folder.find_last_of('/') + 1);
    std::string failure;
    for (const std::string &place : {folder, folder + KAVIX_WINDOW_MODULE_DIR "/"}) {
        const std::string path = place + KAVIX_WINDOW_MODULE;
        // Bound at each function's first call, as a program's own libraries are: most of the
        // module's calls come after the window is shown.
        if (void *module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
            if (void *entry = ::dlsym(module, name))
                return entry; // the module stays loaded until the end
        }
        if (failure.empty())
            failure = ::dlerror();
    }
    printError(QStringLiteral("cannot load the window: ") + QString::fromLocal8Bit(failure));
    return nullptr;
}

int runWindow(int argc, char *argv[], const ParsedCommand &command) {
    using Entry = int (*)(int, char **, const ParsedCommand *);
    auto entry = reinterpret_cast<Entry>(moduleEntry(argv[0], KAVIX_WINDOW_MAIN));
    return entry ? entry(argc, argv, &command) : 1;
}

// Needs no display: the module makes no window for it.
int runSave(int argc, char *argv[], const SaveAudioCommand &save) {
    using Entry = int (*)(int, char **, const SaveAudioCommand *);
    auto entry = reinterpret_cast<Entry>(moduleEntry(argv[0], KAVIX_SAVE_AUDIO_MAIN));
    return entry ? entry(argc, argv, &save) : 1;
}

} // namespace

int main(int argc, char *argv[]) {
    // Before any application object: --help needs no display, and without one Qt would abort.
    CommandLine commandLine;
    for (const QCommandLineOption &option : RemoteOptions() + SaveAudioOptions())
        commandLine.addOption(option);
    const CommandLine::Outcome outcome = commandLine.parse(argumentList(argc, argv));
    if (outcome.exit) {
        std::fputs(outcome.text.toLocal8Bit().constData(), outcome.status ? stderr : stdout);
        return outcome.status;
    }

    QString saveError;
    if (const auto save = ReadSaveAudioOptions(commandLine.parser(), &saveError))
        return runSave(argc, argv, *save);
    if (!saveError.isEmpty()) {
        printError(saveError);
        return 2;
    }

    const std::optional<ParsedCommand> command = commandFrom(commandLine.parser());
    if (!command)
        return 2;
    if (command->kind != ParsedCommand::Kind::None) {
        QCoreApplication client(argc, argv);
        const int status = RunRemoteCommand(*command);
        if (status != StartKavixAndRun)
            return status;
    } // the window makes an application object of its own

    if (const auto message =
            NoDisplayMessage(QProcessEnvironment::systemEnvironment(), commandLine.parser())) {
        std::fprintf(stderr, "%s\n", message->toLocal8Bit().constData());
        return 1;
    }
    if (const auto message =
            UnopenableDisplayMessage(QProcessEnvironment::systemEnvironment(), commandLine.parser(),
                                     DisplayOpener::system())) {
        std::fprintf(stderr, "%s\n", message->toLocal8Bit().constData());
        return 1;
    }
    return runWindow(argc, argv, *command);
}
