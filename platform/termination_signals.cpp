#include "platform/termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler may only write to the pipe; the GUI thread reads it.
int terminationPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(terminationPipe[1], &byte, 1);
    errno = savedErrno;
}

bool openTerminationPipe() {
    return terminationPipe[0] >= 0 || ::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {
    if (!openTerminationPipe()) {
        qWarning("Kavix: cannot watch for termination signals: %s", strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        drain();
        emit terminationRequested();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a second signal, while the first is still being handled, ends the process.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    m_installed = true;
    for (size_t i = 0; i < std::size(Signals); ++i)
        m_installed = ::sigaction(Signals[i], &action, &m_previous[i]) == 0 && m_installed;
}

TerminationSignals::~TerminationSignals() {
    for (size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &m_previous[i], nullptr);
}

void TerminationSignals::drain() {
    char buffer[64];
    while (::read(terminationPipe[0], buffer, sizeof buffer) > 0) {
    }
}
