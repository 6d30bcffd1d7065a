#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class QSocketNotifier;
class QTimer;

// Reads what another program writes into a pipe, to its end, without ever waiting on it: the
// event loop watches the pipe and one turn of it reads at most MaxBytesPerTurn. The transfer is
// given up once more than its bytes came, the writer stayed silent too long, or the whole took
// too long.
class PipeTransfer : public QObject {
    Q_OBJECT
public:
    // A writer as fast as we read never holds the window longer than this much reading.
    static constexpr qsizetype MaxBytesPerTurn = qsizetype(1) << 20;

    enum class End { Complete, TooLarge, Silent, TooLong, Failed };
    struct Limits {
        qsizetype maxBytes;
        int silenceMs; // neither data nor the end for this long
        int totalMs;   // the whole transfer, however steadily the writer writes
    };
    // bytes: all that came, for End::Complete; error: the errno of End::Failed.
    using Done = std::function<void(End end, QByteArray bytes, int error)>;

    explicit PipeTransfer(QObject *parent = nullptr);
    ~PipeTransfer() override;

    // Takes fd, the read end of a non-blocking pipe, and reads it until its end. done is called
    // once, from the event loop, unless cancel() comes first; it may start the next transfer.
    // A transfer still under way is cancelled.
    void start(int fd, Limits limits, Done done);
    // Closes the pipe; done is not called.
    void cancel();
    bool isRunning() const { return m_fd >= 0; }

private:
    void readable();
    void end(End how, int error = 0);

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_silence;
    QTimer *m_total;
    Limits m_limits{};
    QByteArray m_received;
    Done m_done;
};
