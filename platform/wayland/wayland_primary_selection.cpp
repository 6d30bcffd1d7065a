#include "platform/wayland/wayland_primary_selection.h"

#include "platform/clipboard_source.h"
#include "platform/wayland/wayland_clipboard_source.h"

#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString notInTime() {
    return QStringLiteral("the program holding the selection did not answer in time");
}

} // namespace

WaylandPrimarySelection::WaylandPrimarySelection(QObject *parent, QByteArray displayName)
    : SelectionReader(parent), m_displayName(std::move(displayName)), m_transfer(this),
      m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { finish({{}, notInTime()}); });
}

WaylandPrimarySelection::~WaylandPrimarySelection() {
    disconnect();
}

void WaylandPrimarySelection::read(std::function<void(const SelectionText &)> done) {
    m_waiting.push_back(std::move(done));
    if (m_stage != Stage::Idle)
        return;
    m_stage = Stage::Globals;
    m_timer->start(m_timeoutMs);
    m_display = wl_display_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
    if (!m_display) {
        // Answered from the event loop, like every other read.
        QMetaObject::invokeMethod(
            this,
            [this] {
                finish({{}, notOffered()});
            },
            Qt::QueuedConnection);
        return;
    }
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &DataControlGlobals::Listener, &m_globals);
    sync();
    m_displayNotifier =
        new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_displayNotifier, &QSocketNotifier::activated, this,
            &WaylandPrimarySelection::dispatch);
    // What is already there, and the requests out.
    QMetaObject::invokeMethod(this, &WaylandPrimarySelection::dispatch, Qt::QueuedConnection);
}

void WaylandPrimarySelection::sync() {
    static constexpr wl_callback_listener Listener = {onSynced};
    m_sync = wl_display_sync(m_display);
    wl_callback_add_listener(m_sync, &Listener, this);
}

void WaylandPrimarySelection::onSynced(void *data, wl_callback *callback, uint32_t) {
    auto *self = static_cast<WaylandPrimarySelection *>(data);
    wl_callback_destroy(callback);
    self->m_sync = nullptr;
    self->synced();
}

void WaylandPrimarySelection::synced() {
    if (m_stage == Stage::Globals) {
        if (!m_globals.offered(/*withPrimary=*/true))
            return conclude({{}, notOffered()});
        m_seat = m_globals.bindSeat(m_registry);
        m_manager = m_globals.bindManager(m_registry);
        m_device = m_manager->getDevice(m_seat, *this);
        m_stage = Stage::Device;
        sync(); // the selections of the moment come before its answer
        return;
    }
    if (m_stage != Stage::Device)
        return;
    if (!m_primarySent)
        return conclude({{}, notOffered()}); // a compositor without a primary selection
    if (!m_offer)
        return conclude({{}, nothingSelected()});
    transfer(m_offer->offers(WaylandClipboardSource::SecretHintMimeType) ? Stage::Secret
                                                                         : Stage::Text);
}

void WaylandPrimarySelection::primarySelectionChanged(std::unique_ptr<DataControlOffer> offer) {
    if (m_stage != Stage::Device)
        return; // a later selection: this read is about the one of the moment
    m_primarySent = true;
    m_offer = std::move(offer);
}

void WaylandPrimarySelection::deviceFinished() {
    conclude({{}, notOffered()});
}

void WaylandPrimarySelection::conclude(SelectionText result) {
    if (!m_result)
        m_result = std::move(result);
}

void WaylandPrimarySelection::dispatch() {
    if (!m_display)
        return;
    // What the handlers asked goes out at once: the answers are what we wait for.
    const bool connected = DispatchWithin(m_display, 0) && wl_display_flush(m_display) >= 0;
    if (!m_result && !connected)
        m_result = SelectionText{{}, notOffered()};
    if (m_result)
        finish(*m_result);
}

void WaylandPrimarySelection::transfer(Stage stage) {
    const char *mimeType = stage == Stage::Secret ? WaylandClipboardSource::SecretHintMimeType
                                                  : m_offer->textMimeType();
    if (!mimeType)
        return conclude({{}, nothingSelected()}); // a picture, a list of files, ...
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return conclude({{}, QString::fromLocal8Bit(std::strerror(errno))});
    m_offer->receive(mimeType, fds[1]);
    close(fds[1]); // the pipe ends when the owner closes its copy
    wl_display_flush(m_display);
    m_stage = stage;
    // The whole read's own time limit runs on: the transfer is bounded by it too.
    m_transfer.start(fds[0], {ClipboardSource::MaxTextBytes, m_timeoutMs, m_timeoutMs},
                     [this](PipeTransfer::End end, const QByteArray &received, int error) {
                         transferred(end, received, error);
                     });
}

void WaylandPrimarySelection::transferred(PipeTransfer::End end, const QByteArray &received,
                                          int error) {
    switch (end) {
    case PipeTransfer::End::TooLarge:
        return finish({{}, tooLong()});
    case PipeTransfer::End::Silent:
    case PipeTransfer::End::TooLong:
        return finish({{}, notInTime()});
    case PipeTransfer::End::Failed:
        return finish({{}, QString::fromLocal8Bit(std::strerror(error))});
    case PipeTransfer::End::Complete:
        break;
    }
    if (m_stage == Stage::Secret) {
        // A password a password manager marked is never read out.
        if (received.trimmed() == "secret")
            return finish({{}, nothingSelected()});
        transfer(Stage::Text);
        if (m_result)
            finish(*m_result);
        return;
    }
    const QString text = QString::fromUtf8(received);
    finish(text.isEmpty() ? SelectionText{{}, nothingSelected()} : SelectionText{text, {}});
}

void WaylandPrimarySelection::finish(const SelectionText &result) {
    m_timer->stop();
    // Not inside libwayland's dispatch: finish runs after it or from our own notifiers.
    disconnect();
    m_stage = Stage::Idle;
    std::vector<std::function<void(const SelectionText &)>> waiting;
    waiting.swap(m_waiting);
    for (const auto &done : waiting)
        done(result);
}

void WaylandPrimarySelection::disconnect() {
    m_transfer.cancel();
    m_result.reset();
    m_primarySent = false;
    m_offer.reset();
    m_device.reset();
    m_manager.reset();
    if (m_displayNotifier) {
        m_displayNotifier->setEnabled(false);
        m_displayNotifier->deleteLater();
        m_displayNotifier = nullptr;
    }
    DisconnectDataControl(m_display, m_registry, m_sync, m_seat);
    m_globals = {};
}
