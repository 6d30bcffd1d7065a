#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <sys/types.h>

class QSocketNotifier;

// The two ends of the command socket inside the running Kavix, on plain system calls driven by
// QSocketNotifier: QLocalServer would bring Qt Network, and with it Kerberos and libproxy, into
// every start of the program.

// One accepted client: a non-blocking descriptor, read by its owner when readyRead comes, and
// written without blocking (what the socket does not take now goes out when it has room).
class LocalConnection : public QObject {
    Q_OBJECT
public:
    // Takes the descriptor, non-blocking and close-on-exec.
    explicit LocalConnection(int descriptor, QObject *parent = nullptr);
    ~LocalConnection() override;

    int descriptor() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

    // Appends up to max bytes of what has come, as much as is there now; returns how many.
    // At the peer's end nothing more comes: the connection closes from the event loop, once
    // what was written has gone.
    qint64 readInto(QByteArray &buffer, qint64 max);
    void write(const QByteArray &data);
    // Ends our side once everything written has gone; the connection closes when the peer has
    // ended its side too (what it still sends is for the owner to read and drop).
    void closeWhenWritten();
    // Closes now; what was not sent yet is dropped.
    void abort();

signals:
    // Something to read, or the peer's end. Read at least a byte each time: it comes again
    // while anything is there.
    void readyRead();
    void bytesWritten();
    // Once the descriptor is closed, by either side; from the event loop, never from inside
    // one of the calls above.
    void disconnected();

private:
    void readable();
    void flush();
    void finishIfDone();
    void closeNow();

    int m_fd;
    QSocketNotifier *m_reader;
    QSocketNotifier *m_writer;
    QByteArray m_pending; // written, not yet taken by the socket
    qsizetype m_sent = 0; // of m_pending
    bool m_peerEnded = false;
    bool m_closing = false;
    bool m_shutDown = false; // for writing
};

// The listening end: a stream socket in the file system, closed to other users, that hands
// each client on as a LocalConnection.
class LocalServer : public QObject {
    Q_OBJECT
public:
    explicit LocalServer(QObject *parent = nullptr);
    ~LocalServer() override; // closes, and removes the socket file while it is still ours

    // Binds a new socket at path (mode 0600) and listens; false with errorString() when not.
    bool listen(const QString &path);
    void close();
    QString errorString() const { return m_error; }

signals:
    // The connection is a child of the server's; whoever takes it may reparent it.
    void newConnection(LocalConnection *connection);

private:
    void acceptClients();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QString m_path;
    dev_t m_device = 0; // the socket file we bound, told apart from one put there later
    ino_t m_inode = 0;
    QString m_error;
};
