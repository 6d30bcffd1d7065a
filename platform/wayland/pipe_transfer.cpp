#include "platform/wayland/pipe_transfer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <utility>

namespace {

constexpr qsizetype ReadSize = 65536;

} // namespace

PipeTransfer::PipeTransfer(QObject *parent)
    : QObject(parent), m_silence(new QTimer(this)), m_total(new QTimer(this)) {
    m_silence->setSingleShot(true);
    connect(m_silence, &QTimer::timeout, this, [this] { end(End::Silent); });
    m_total->setSingleShot(true);
    connect(m_total, &QTimer::timeout, this, [this] { end(End::TooLong); });
}

PipeTransfer::~PipeTransfer() {
    cancel();
}

void PipeTransfer::start(int fd, Limits limits, Done done) {
    cancel();
    m_fd = fd;
    m_limits = limits;
    m_done = std::move(done);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PipeTransfer::readable);
    m_silence->start(m_limits.silenceMs);
    m_total->start(m_limits.totalMs);
}

void PipeTransfer::cancel() {
    m_silence->stop();
    m_total->stop();
    if (m_notifier) {
        // This may run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_received = QByteArray();
    m_done = nullptr;
}

// Reads straight into the buffer handed on, one bounded helping a turn; one byte past the limit
// tells a text that is too long from one that just fits.
void PipeTransfer::readable() {
    const qsizetype max = m_limits.maxBytes;
    for (qsizetype taken = 0; taken < MaxBytesPerTurn;) {
        const qsizetype had = m_received.size();
        if (had > max)
            return end(End::TooLarge);
        const qsizetype room = std::min(ReadSize, max + 1 - had);
        m_received.resize(had + room);
        const ssize_t n = ::read(m_fd, m_received.data() + had, size_t(room));
        m_received.resize(had + std::max<ssize_t>(n, 0));
        if (n > 0) {
            taken += n;
            continue;
        }
        if (n == 0)
            return end(m_received.size() > max ? End::TooLarge : End::Complete);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            break;
        return end(End::Failed, errno);
    }
    m_silence->start(m_limits.silenceMs); // still coming
}

void PipeTransfer::end(End how, int error) {
    QByteArray bytes = how == End::Complete ? std::exchange(m_received, {}) : QByteArray();
    const Done done = std::exchange(m_done, nullptr);
    cancel(); // first: done may start the next transfer
    if (done)
        done(how, std::move(bytes), error);
}
