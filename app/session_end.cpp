#include "app/session_end.h"

#include "app/form1.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The self-pipe: the signal handler may only write to it; the GUI thread reads it.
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

void saveAndQuit(TForm1 &form) {
    try {
        form.SaveSettings();
    } catch (const std::exception &e) {
        // No error box: nobody is there to answer it, and it must not hold the session up.
        qWarning("Kavix: settings not saved at the end of the session: %s", e.what());
    }
    // exit(), not quit(): quit() would close the window, and a close can be refused.
    QCoreApplication::exit(0);
}

// Lives as a child of the window; while it does, SIGTERM is ours.
class SessionEndWatcher : public QObject {
public:
    explicit SessionEndWatcher(TForm1 &form) : QObject(&form), m_form(form) {
        connect(qApp, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager &) { saveAndQuit(m_form); });
        if (!openTerminationPipe()) {
            qWarning("Kavix: cannot watch for SIGTERM: %s", strerror(errno));
            return;
        }
        m_notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { onTermination(); });
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        // A second SIGTERM, while the first is still being handled, ends the process at once.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        m_installed = ::sigaction(SIGTERM, &action, &m_previous) == 0;
    }
    ~SessionEndWatcher() override {
        if (m_installed)
            ::sigaction(SIGTERM, &m_previous, nullptr);
    }

private:
    void onTermination() {
        char buffer[64];
        while (::read(terminationPipe[0], buffer, sizeof buffer) > 0) {
        }
        saveAndQuit(m_form);
    }

    TForm1 &m_form;
    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_previous {};
    bool m_installed = false;
};

} // namespace

void InstallSessionEndHandlers(TForm1 &form) {
    new SessionEndWatcher(form);
}
