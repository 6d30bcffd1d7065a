#include "platform/wayland/data_control.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <strings.h>

bool DataControlOffer::offers(const std::string &mimeType) const {
    return std::find(m_mimeTypes.begin(), m_mimeTypes.end(), mimeType) != m_mimeTypes.end();
}

namespace {

// In the order a paste prefers them; all three are read as UTF-8.
constexpr const char *TextMimeTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};

} // namespace

const char *DataControlOffer::textMimeType() const {
    for (const char *wanted : TextMimeTypes) {
        for (const std::string &offered : m_mimeTypes) {
            if (strcasecmp(offered.c_str(), wanted) == 0)
                return offered.c_str();
        }
    }
    return nullptr;
}

namespace {

// The calls of each protocol under one set of names, so that the classes below are written once.
struct ExtProtocol {
    using Manager = ext_data_control_manager_v1;
    using Device = ext_data_control_device_v1;
    using Offer = ext_data_control_offer_v1;
    using DeviceListener = ext_data_control_device_v1_listener;
    using OfferListener = ext_data_control_offer_v1_listener;
    static const wl_interface *managerInterface() { return &ext_data_control_manager_v1_interface; }
    static constexpr uint32_t MaxVersion = 1;
    static Device *getDevice(Manager *m, wl_seat *s) {
        return ext_data_control_manager_v1_get_data_device(m, s);
    }
    static void destroy(Manager *m) { ext_data_control_manager_v1_destroy(m); }
    static void destroy(Device *d) { ext_data_control_device_v1_destroy(d); }
    static void destroy(Offer *o) { ext_data_control_offer_v1_destroy(o); }
    static void listen(Device *d, const DeviceListener *l, void *data) {
        ext_data_control_device_v1_add_listener(d, l, data);
    }
    static void listen(Offer *o, const OfferListener *l, void *data) {
        ext_data_control_offer_v1_add_listener(o, l, data);
    }
    static void receive(Offer *o, const char *mimeType, int fd) {
        ext_data_control_offer_v1_receive(o, mimeType, fd);
    }
};

struct WlrProtocol {
    using Manager = zwlr_data_control_manager_v1;
    using Device = zwlr_data_control_device_v1;
    using Offer = zwlr_data_control_offer_v1;
    using DeviceListener = zwlr_data_control_device_v1_listener;
    using OfferListener = zwlr_data_control_offer_v1_listener;
    static const wl_interface *managerInterface() {
        return &zwlr_data_control_manager_v1_interface;
    }
    // Version 2 announces the primary selection apart, so it is never taken for the clipboard.
    static constexpr uint32_t MaxVersion = 2;
    static Device *getDevice(Manager *m, wl_seat *s) {
        return zwlr_data_control_manager_v1_get_data_device(m, s);
    }
    static void destroy(Manager *m) { zwlr_data_control_manager_v1_destroy(m); }
    static void destroy(Device *d) { zwlr_data_control_device_v1_destroy(d); }
    static void destroy(Offer *o) { zwlr_data_control_offer_v1_destroy(o); }
    static void listen(Device *d, const DeviceListener *l, void *data) {
        zwlr_data_control_device_v1_add_listener(d, l, data);
    }
    static void listen(Offer *o, const OfferListener *l, void *data) {
        zwlr_data_control_offer_v1_add_listener(o, l, data);
    }
    static void receive(Offer *o, const char *mimeType, int fd) {
        zwlr_data_control_offer_v1_receive(o, mimeType, fd);
    }
};

template <class P> class Offer final : public DataControlOffer {
public:
    explicit Offer(typename P::Offer *offer) : m_offer(offer) { P::listen(offer, &Listener, this); }
    ~Offer() override { P::destroy(m_offer); }
    Offer(const Offer &) = delete;
    Offer &operator=(const Offer &) = delete;

    void receive(const char *mimeType, int fd) override { P::receive(m_offer, mimeType, fd); }
    typename P::Offer *proxy() const { return m_offer; }

private:
    static void onOffer(void *data, typename P::Offer *, const char *mimeType) {
        static_cast<Offer *>(data)->addMimeType(mimeType);
    }
    static constexpr typename P::OfferListener Listener = {onOffer};

    typename P::Offer *m_offer;
};

template <class P> class Device final : public DataControlDevice {
public:
    Device(typename P::Device *device, DataControlDeviceListener &listener)
        : m_device(device), m_listener(listener) {
        P::listen(device, &Listener, this);
    }
    ~Device() override { P::destroy(m_device); }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

private:
    // Every offer is introduced before the event that says which selection it is for.
    std::unique_ptr<Offer<P>> takeIntroduced(typename P::Offer *proxy) {
        if (!proxy)
            return nullptr;
        auto it = std::find_if(m_introduced.begin(), m_introduced.end(),
                               [proxy](const auto &offer) { return offer->proxy() == proxy; });
        if (it == m_introduced.end())
            return nullptr;
        std::unique_ptr<Offer<P>> offer = std::move(*it);
        m_introduced.erase(it);
        return offer;
    }

    static void onDataOffer(void *data, typename P::Device *, typename P::Offer *offer) {
        static_cast<Device *>(data)->m_introduced.push_back(std::make_unique<Offer<P>>(offer));
    }
    static void onSelection(void *data, typename P::Device *, typename P::Offer *offer) {
        auto *self = static_cast<Device *>(data);
        self->m_listener.selectionChanged(self->takeIntroduced(offer));
    }
    static void onFinished(void *data, typename P::Device *) {
        static_cast<Device *>(data)->m_listener.deviceFinished();
    }
    // Mouse selections: never taken for the clipboard.
    static void onPrimarySelection(void *data, typename P::Device *, typename P::Offer *offer) {
        auto *self = static_cast<Device *>(data);
        self->m_listener.primarySelectionChanged(self->takeIntroduced(offer));
    }
    static constexpr typename P::DeviceListener Listener = {onDataOffer, onSelection, onFinished,
                                                            onPrimarySelection};

    typename P::Device *m_device;
    DataControlDeviceListener &m_listener;
    std::vector<std::unique_ptr<Offer<P>>> m_introduced;
};

template <class P> class Manager final : public DataControlManager {
public:
    Manager(wl_registry *registry, uint32_t name, uint32_t version)
        : m_manager(static_cast<typename P::Manager *>(wl_registry_bind(
              registry, name, P::managerInterface(), std::min(version, P::MaxVersion)))) {}
    ~Manager() override { P::destroy(m_manager); }
    Manager(const Manager &) = delete;
    Manager &operator=(const Manager &) = delete;

    std::unique_ptr<DataControlDevice> getDevice(wl_seat *seat,
                                                 DataControlDeviceListener &listener) override {
        return std::make_unique<Device<P>>(P::getDevice(m_manager, seat), listener);
    }
    const char *interfaceName() const override { return P::managerInterface()->name; }

private:
    typename P::Manager *m_manager;
};

} // namespace

bool DataControlManager::isExtInterface(const char *interface) {
    return std::strcmp(interface, ExtProtocol::managerInterface()->name) == 0;
}

bool DataControlManager::isManagerInterface(const char *interface) {
    return isExtInterface(interface) ||
           std::strcmp(interface, WlrProtocol::managerInterface()->name) == 0;
}

std::unique_ptr<DataControlManager> DataControlManager::bind(wl_registry *registry, uint32_t name,
                                                             const char *interface,
                                                             uint32_t version) {
    if (isExtInterface(interface))
        return std::make_unique<Manager<ExtProtocol>>(registry, name, version);
    if (std::strcmp(interface, WlrProtocol::managerInterface()->name) == 0)
        return std::make_unique<Manager<WlrProtocol>>(registry, name, version);
    return nullptr;
}

namespace {

void noteGlobal(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version) {
    static_cast<DataControlGlobals *>(data)->note(name, interface, version);
}
void globalRemoved(void *, wl_registry *, uint32_t) {}

} // namespace

const wl_registry_listener DataControlGlobals::Listener = {noteGlobal, globalRemoved};

void DataControlGlobals::note(uint32_t name, const char *interface, uint32_t version) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) {
        if (!seatName)
            seatName = name;
    } else if (DataControlManager::isExtInterface(interface)) {
        extName = name;
        extVersion = version;
    } else if (DataControlManager::isManagerInterface(interface)) {
        wlrName = name;
        wlrVersion = version;
    }
}

bool DataControlGlobals::offered(bool withPrimary) const {
    // zwlr's first version has no primary selection.
    return seatName && (extName || (wlrName && (!withPrimary || wlrVersion >= 2)));
}

wl_seat *DataControlGlobals::bindSeat(wl_registry *registry) const {
    return static_cast<wl_seat *>(wl_registry_bind(registry, seatName, &wl_seat_interface, 1));
}

std::unique_ptr<DataControlManager> DataControlGlobals::bindManager(wl_registry *registry) const {
    if (extName)
        return DataControlManager::bind(registry, extName, ExtProtocol::managerInterface()->name,
                                        extVersion);
    return DataControlManager::bind(registry, wlrName, WlrProtocol::managerInterface()->name,
                                    wlrVersion);
}

bool DispatchWithin(wl_display *display, int timeoutMs) {
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0)
            return false;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
    }
    pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
    int ready;
    do {
        ready = poll(&pfd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        wl_display_cancel_read(display);
        return ready == 0;
    }
    if (wl_display_read_events(display) < 0)
        return false;
    return wl_display_dispatch_pending(display) >= 0;
}

void DisconnectDataControl(wl_display *&display, wl_registry *&registry, wl_callback *&sync,
                           wl_seat *&seat) {
    if (sync)
        wl_callback_destroy(sync);
    sync = nullptr;
    if (seat)
        wl_seat_destroy(seat);
    seat = nullptr;
    if (registry)
        wl_registry_destroy(registry);
    registry = nullptr;
    if (display)
        wl_display_disconnect(display);
    display = nullptr;
}

namespace {

struct ProbeState {
    DataControlGlobals globals;
    bool done = false;
};

void probeDone(void *data, wl_callback *, uint32_t) {
    static_cast<ProbeState *>(data)->done = true;
}
constexpr wl_callback_listener ProbeDoneListener = {probeDone};

} // namespace

DataControlProbe ProbeDataControl(const char *displayName, int timeoutMs) {
    wl_display *display = wl_display_connect(displayName);
    if (!display)
        return DataControlProbe::NoCompositor;
    ProbeState state;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &DataControlGlobals::Listener, &state.globals);
    wl_callback *done = wl_display_sync(display);
    wl_callback_add_listener(done, &ProbeDoneListener, &state);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool connected = true;
    while (connected && !state.done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        connected = DispatchWithin(display, int(left));
    }
    wl_callback_destroy(done);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!state.done)
        return DataControlProbe::NoCompositor;
    return state.globals.offered() ? DataControlProbe::Offered : DataControlProbe::NotOffered;
}
