#pragma once

#include "app/remote_options.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <list>

class LocalConnection;
class LocalServer;
class QTimer;

// What the window does for each command that reaches it from outside.
struct RemoteCommands {
    // Calls done once the selection has been read: with an empty text when it was, else with
    // why not.
    std::function<void(std::function<void(const QString &error)> done)> readSelection;
    std::function<void()> readClipboard, pause, stop, show;
    std::function<void(QString)> speak;
    // What Kavix's GNOME Shell extension tells.
    std::function<void()> shellHello;
    std::function<void(QString)> shellClipboard, shellSelection;
    std::function<void()> next, previous; // sentence steps of the reading
};

// The socket of this user's Kavix on this display: in $XDG_RUNTIME_DIR when that is a folder
// of ours closed to others (mode 0700, no link), else in a private folder /tmp/kavix-<uid>
// (created 0700). Empty when that folder is not safely ours either.
QString RemoteSocketPath();

// Runs one command through the matching callback; done gets its outcome (an empty text, or why
// it failed), at once for every command but ReadSelection.
void RunCommandLocally(const ParsedCommand &command, const RemoteCommands &commands,
                       std::function<void(const QString &error)> done = {});

// The running Kavix's end of the socket. The protocol: one request line "<command>\n"
// (read-selection, read-clipboard, pause, stop, next, previous, show, or "speak <n>" followed by n
// bytes of UTF-8 text; from the GNOME Shell extension shell-hello, "shell-clipboard <n>" and
// "shell-selection <n>" with their text), answered by one line, "ok" or "error: <why>", after
// which the server closes. read-selection is answered once the selection has been read.
class RemoteControl : public QObject {
    Q_OBJECT
public:
    enum class ListenResult { Listening, AnotherKavixRuns, Failed };

    static constexpr int MaxRequestLine = 1024;
    static constexpr int DefaultTimeLimitMs = 2000;
    static constexpr int DefaultMaxClients = 16;
    static constexpr int MaxQueuedCommands = 64;

    explicit RemoteControl(RemoteCommands commands, QObject *parent = nullptr);
    ~RemoteControl() override;

    // For a server that listens before the window exists: the commands arrive only once the
    // event loop runs.
    void setCommands(RemoteCommands commands) { m_commands = std::move(commands); }

    // Listens on path unless a Kavix answers there already; a socket left by a crash is replaced.
    ListenResult listen(const QString &path = RemoteSocketPath());
    QString errorString() const { return m_error; }
    int waitingClients() const; // connected and not yet answered

    // How long a client may stay silent before its request is complete (counted again from each
    // piece that comes), and how many may be connected at once.
    void setTimeLimit(int ms) { m_timeLimitMs = ms; }
    void setMaxClients(int count) { m_maxClients = count; }

signals:
    // Each client's answer, as sent; an accepted command runs later, from the event loop.
    void answered(const QString &reply);

private:
    struct Client {
        LocalConnection *socket = nullptr;
        QTimer *timer = nullptr;
        QByteArray buffer;
        bool haveLine = false;
        bool done = false;
        bool running = false; // accepted, answered when the command is done
        ParsedCommand command;
        qint64 payloadSize = 0;
    };

    void acceptClient(LocalConnection *socket);
    void readRequest(Client &client);
    bool takeRequestLine(Client &client);
    void answer(Client &client, const QByteArray &reply);
    void accept(Client &client);
    void dropClient(LocalConnection *socket);
    void runQueued();
    Client *clientOf(const LocalConnection *socket);

    struct Queued {
        ParsedCommand command;
        LocalConnection *answerTo = nullptr; // set for a command answered when it is done
    };

    RemoteCommands m_commands;
    LocalServer *m_server;
    std::list<Client> m_clients;
    std::deque<Queued> m_queue;
    bool m_running = false;
    int m_timeLimitMs = DefaultTimeLimitMs;
    int m_maxClients = DefaultMaxClients;
    QString m_error;
};

// The exit status for main; StartKavixAndRun when no Kavix runs and the command starts one:
// main then starts the window and runs the command there.
constexpr int StartKavixAndRun = -1;

// Sends the command to the running Kavix and waits for its answer (a command-line client, so it
// may block): timeoutMs for the connection, and again after each piece of the request or answer
// that moved. Messages go to standard error as one line each.
int RunRemoteCommand(const ParsedCommand &command, const QString &path = RemoteSocketPath(),
                     int timeoutMs = 5000);
