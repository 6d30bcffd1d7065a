#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread (a self-pipe: the signal
// handler only writes a byte). While an object lives, those signals are its; a second signal
// while the first is being handled ends the process at once.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool installed() const { return m_installed; }

signals:
    void terminationRequested();

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
    static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction m_previous[std::size(Signals)]{};
    bool m_installed = false;
};
