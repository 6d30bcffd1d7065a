#include "platform/wayland/wayland_clipboard_source.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

WaylandClipboardSource::WaylandClipboardSource(QObject *parent, QByteArray displayName)
    : ClipboardSource(parent), m_displayName(std::move(displayName)), m_transfer(this) {}

WaylandClipboardSource::~WaylandClipboardSource() {
    disconnect();
}

const char *WaylandClipboardSource::protocolName() const {
    return m_manager ? m_manager->interfaceName() : nullptr;
}

bool WaylandClipboardSource::start() {
    if (m_display || m_failed)
        return isActive();
    m_display = wl_display_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
    if (!m_display) {
        m_failed = true;
        return false;
    }
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &DataControlGlobals::Listener, &m_globals);
    static constexpr wl_callback_listener Listed = {onGlobalsListed};
    m_sync = wl_display_sync(m_display);
    wl_callback_add_listener(m_sync, &Listed, this);

    m_displayNotifier =
        new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_displayNotifier, &QSocketNotifier::activated, this,
            &WaylandClipboardSource::dispatch);
    m_flushNotifier =
        new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Write, this);
    m_flushNotifier->setEnabled(false);
    connect(m_flushNotifier, &QSocketNotifier::activated, this, &WaylandClipboardSource::flush);
    flush();
    return isActive();
}

void WaylandClipboardSource::onGlobalsListed(void *data, wl_callback *callback, uint32_t) {
    auto *self = static_cast<WaylandClipboardSource *>(data);
    wl_callback_destroy(callback);
    self->m_sync = nullptr;
    self->bindDevice();
}

void WaylandClipboardSource::bindDevice() {
    if (!m_globals.offered()) {
        fail(); // the compositor offers no clipboard access to programs in the background
        return;
    }
    m_seat = m_globals.bindSeat(m_registry);
    m_manager = m_globals.bindManager(m_registry);
    m_device = m_manager->getDevice(m_seat, *this);
    // The compositor answers get_data_device with the selection of the moment; the sync after
    // it marks where later copies begin.
    static constexpr wl_callback_listener Sent = {onInitialSelectionSent};
    m_sync = wl_display_sync(m_display);
    wl_callback_add_listener(m_sync, &Sent, this);
}

void WaylandClipboardSource::onInitialSelectionSent(void *data, wl_callback *callback, uint32_t) {
    auto *self = static_cast<WaylandClipboardSource *>(data);
    wl_callback_destroy(callback);
    self->m_sync = nullptr;
    self->m_initial = false;
}

void WaylandClipboardSource::selectionChanged(std::unique_ptr<DataControlOffer> offer) {
    if (m_failed)
        return;
    // A new selection makes any answer still coming for the previous one worthless.
    cancelRead();
    ++m_selectionSerial;
    m_offer = std::move(offer);
    m_offerIsInitial = m_initial;
    if (!m_offer) {
        announce(false, QString()); // the clipboard was emptied
        return;
    }
    if (m_offer->offers(SecretHintMimeType))
        beginRead(Stage::Secret);
    else if (m_secretCheck)
        checkBridgedSecret();
    else
        beginRead(Stage::Text);
}

void WaylandClipboardSource::checkBridgedSecret() {
    QPointer<WaylandClipboardSource> self(this);
    const quint64 serial = m_selectionSerial;
    m_secretCheck([self, serial](bool secret) {
        if (!self || self->m_failed || !self->m_offer || serial != self->m_selectionSerial)
            return; // gone, or a newer selection came meanwhile
        if (secret)
            self->announce(false, QString());
        else
            self->beginRead(Stage::Text);
    });
}

void WaylandClipboardSource::deviceFinished() {
    fail();
}

void WaylandClipboardSource::dispatch() {
    if (!m_display)
        return;
    // Only this source reads from its connection, so prepare_read fails only while events
    // already read wait for dispatch.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0)
            return fail();
        if (!m_display)
            return; // a handler failed the source
    }
    if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0)
        return fail();
    if (m_display)
        flush();
}

void WaylandClipboardSource::flush() {
    if (!m_display)
        return;
    if (wl_display_flush(m_display) >= 0) {
        m_flushNotifier->setEnabled(false);
    } else if (errno == EAGAIN) {
        m_flushNotifier->setEnabled(true); // the socket is full: go on when it takes more
    } else {
        fail();
    }
}

void WaylandClipboardSource::fail() {
    if (m_failed)
        return;
    m_failed = true;
    cancelRead();
    if (m_displayNotifier)
        m_displayNotifier->setEnabled(false);
    // Not from inside libwayland's dispatch, which still uses the objects torn down here; and
    // whoever hears failed() may delete this source.
    QTimer::singleShot(0, this, [this] {
        disconnect();
        emit failed();
    });
}

void WaylandClipboardSource::disconnect() {
    cancelRead();
    m_offer.reset();
    m_device.reset();
    m_manager.reset();
    delete m_displayNotifier;
    m_displayNotifier = nullptr;
    delete m_flushNotifier;
    m_flushNotifier = nullptr;
    DisconnectDataControl(m_display, m_registry, m_sync, m_seat);
}

void WaylandClipboardSource::beginRead(Stage stage) {
    const char *mimeType = stage == Stage::Secret ? SecretHintMimeType : m_offer->textMimeType();
    if (!mimeType) {
        announce(false, QString()); // a picture, a list of files, ...
        return;
    }
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return; // out of descriptors: this change is lost, the next one may fare better
    // The request takes its own copy of the write end, so ours goes at once: the pipe then ends
    // when the owner closes its copy.
    m_offer->receive(mimeType, fds[1]);
    close(fds[1]);
    flush();
    if (m_failed) {
        close(fds[0]);
        return;
    }
    m_stage = stage;
    m_transfer.start(fds[0], {MaxTextBytes, m_readTimeoutMs, m_transferLimitMs},
                     [this](PipeTransfer::End end, const QByteArray &received, int) {
                         finishRead(end, received);
                     });
}

void WaylandClipboardSource::finishRead(PipeTransfer::End end, const QByteArray &received) {
    switch (end) {
    case PipeTransfer::End::TooLarge:
        return dropRead(DropReason::TooLarge);
    case PipeTransfer::End::Silent:
        return dropRead(DropReason::Silent); // the owner keeps the pipe open but sends nothing
    case PipeTransfer::End::TooLong:
        return dropRead(DropReason::TooLong);
    case PipeTransfer::End::Failed:
        return; // this change is lost, the next one may fare better
    case PipeTransfer::End::Complete:
        break;
    }
    if (m_stage == Stage::Secret) {
        if (received.trimmed() == "secret") {
            announce(false, QString());
            return;
        }
        beginRead(Stage::Text);
        return;
    }
    announce(true, QString::fromUtf8(received));
}

void WaylandClipboardSource::cancelRead() {
    m_transfer.cancel();
}

// Gives up the change being read; the text of the last one stays.
void WaylandClipboardSource::dropRead(DropReason reason) {
    cancelRead();
    if (!m_failed && !m_offerIsInitial)
        emit dropped(reason);
}

void WaylandClipboardSource::announce(bool hasText, const QString &text) {
    if (m_failed)
        return;
    m_hasText = hasText;
    m_text = text; // shared, not copied
    // Last: a handler may run a nested event loop, in which further copies arrive.
    if (!m_offerIsInitial)
        emit changed();
}
