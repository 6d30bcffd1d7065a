#include "tests/support/wayland_offering_client.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

struct WaylandOfferingClient::Source {
    WaylandOfferingClient *client;
    zwlr_data_control_source_v1 *proxy;
    Items items;
    bool stall;
};

namespace {

struct Globals {
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
};

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
    auto *globals = static_cast<Globals *>(data);
    if (!globals->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        globals->seat =
            static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        globals->manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}
void onGlobalRemove(void *, wl_registry *, uint32_t) {}
constexpr wl_registry_listener RegistryListener = {onGlobal, onGlobalRemove};

// The device's events tell this client nothing it needs; offers it hears of are let go.
void onDataOffer(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
    zwlr_data_control_offer_v1_destroy(offer);
}
void onSelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *) {}
void onFinished(void *, zwlr_data_control_device_v1 *) {}
constexpr zwlr_data_control_device_v1_listener DeviceListener = {onDataOffer, onSelection,
                                                                 onFinished, nullptr};

void writeAll(int fd, const QByteArray &data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.constData() + done, size_t(data.size() - done));
        if (n <= 0)
            return; // the reader went away
        done += n;
    }
}

} // namespace

WaylandOfferingClient::WaylandOfferingClient(const QByteArray &displayName) {
    // A reader that closes its end early must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    m_display = wl_display_connect(displayName.constData());
    if (!m_display)
        return;
    Globals globals;
    wl_registry *registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(registry, &RegistryListener, &globals);
    // A test helper may wait on the compositor; Kavix itself never does.
    wl_display_roundtrip(m_display);
    wl_registry_destroy(registry);
    m_manager = globals.manager;
    if (globals.manager && globals.seat) {
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, globals.seat);
        zwlr_data_control_device_v1_add_listener(m_device, &DeviceListener, this);
    }
    if (globals.seat)
        wl_seat_destroy(globals.seat);
    wl_display_roundtrip(m_display);
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WaylandOfferingClient::dispatch);
}

WaylandOfferingClient::~WaylandOfferingClient() {
    m_stopFeeding = true;
    for (std::thread &feeder : m_feeders)
        feeder.join();
    for (int fd : m_stalled)
        close(fd);
    for (Source *source : m_sources) {
        zwlr_data_control_source_v1_destroy(source->proxy);
        delete source;
    }
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    if (m_manager)
        zwlr_data_control_manager_v1_destroy(m_manager);
    if (m_display) {
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
}

void WaylandOfferingClient::offer(const Items &items, bool stall) {
    if (!isConnected())
        return;
    static constexpr zwlr_data_control_source_v1_listener Listener = {onSend, onCancelled};
    auto *source =
        new Source{this, zwlr_data_control_manager_v1_create_data_source(m_manager), items, stall};
    zwlr_data_control_source_v1_add_listener(source->proxy, &Listener, source);
    for (const auto &[mimeType, data] : items)
        zwlr_data_control_source_v1_offer(source->proxy, mimeType.constData());
    zwlr_data_control_device_v1_set_selection(m_device, source->proxy);
    m_sources.push_back(source);
    flush();
}

void WaylandOfferingClient::answerStalled(const QByteArray &data) {
    for (int fd : m_stalled) {
        writeAll(fd, data);
        close(fd);
    }
    m_stalled.clear();
}

void WaylandOfferingClient::feedStalledForever(const QByteArray &chunk, int intervalMs) {
    for (int fd : m_stalled) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_feeders.emplace_back([this, fd, chunk, intervalMs] {
            while (!m_stopFeeding) {
                pollfd writable{fd, POLLOUT, 0};
                if (poll(&writable, 1, 10) <= 0)
                    continue;
                // The reader going raises SIGPIPE, which the constructor ignores.
                if (write(fd, chunk.constData(), size_t(chunk.size())) < 0 && errno != EAGAIN)
                    break; // the reader has gone
                if (intervalMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
            }
            close(fd);
        });
    }
    m_stalled.clear();
}

void WaylandOfferingClient::onSend(void *data, zwlr_data_control_source_v1 *, const char *mimeType,
                                   int fd) {
    auto *source = static_cast<Source *>(data);
    if (source->stall) {
        source->client->m_stalled.push_back(fd);
        return;
    }
    for (const auto &[offered, content] : source->items) {
        if (offered == mimeType)
            writeAll(fd, content);
    }
    close(fd);
}

void WaylandOfferingClient::onCancelled(void *data, zwlr_data_control_source_v1 *proxy) {
    auto *source = static_cast<Source *>(data);
    auto &sources = source->client->m_sources;
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
    zwlr_data_control_source_v1_destroy(proxy);
    delete source;
}

void WaylandOfferingClient::dispatch() {
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0) {
        m_notifier->setEnabled(false); // the compositor went away
        return;
    }
    flush();
}

void WaylandOfferingClient::flush() {
    wl_display_flush(m_display);
}
