#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_callback;
struct wl_display;
struct wl_registry;
struct wl_registry_listener;
struct wl_seat;

// The two data-control protocols (ext-data-control-v1 and its forerunner
// zwlr_data_control_manager_v1) carry the same requests and events under different names. These
// classes hide which one the compositor offers.

// One offer of the selection, with the MIME types it announced.
class DataControlOffer {
public:
    virtual ~DataControlOffer() = default; // destroys the protocol object
    // Asks the offering client to write the data as mimeType into fd. The caller keeps fd.
    virtual void receive(const char *mimeType, int fd) = 0;

    const std::vector<std::string> &mimeTypes() const { return m_mimeTypes; }
    bool offers(const std::string &mimeType) const;
    // The text type a paste would take (all of them UTF-8); null when it offers no text.
    const char *textMimeType() const;
    void addMimeType(const char *mimeType) { m_mimeTypes.emplace_back(mimeType); }

private:
    std::vector<std::string> m_mimeTypes;
};

// What a seat's data device reports.
class DataControlDeviceListener {
public:
    virtual ~DataControlDeviceListener() = default;
    // A new clipboard selection; null when the clipboard was emptied.
    virtual void selectionChanged(std::unique_ptr<DataControlOffer> offer) = 0;
    // A new primary selection (text selected with the mouse); null when there is none. Only
    // where the compositor has a primary selection (zwlr version 2, ext). Left unread unless a
    // listener wants it.
    virtual void primarySelectionChanged(std::unique_ptr<DataControlOffer>) {}
    // The compositor took the device away.
    virtual void deviceFinished() = 0;
};

class DataControlDevice {
public:
    virtual ~DataControlDevice() = default; // destroys the protocol object
};

// The bound manager global.
class DataControlManager {
public:
    virtual ~DataControlManager() = default; // destroys the protocol object
    // Binds the global when interface names a data-control manager (ext preferred by the
    // caller); null otherwise.
    static std::unique_ptr<DataControlManager> bind(wl_registry *registry, uint32_t name,
                                                    const char *interface, uint32_t version);
    static bool isManagerInterface(const char *interface);
    static bool isExtInterface(const char *interface);

    virtual std::unique_ptr<DataControlDevice> getDevice(wl_seat *seat,
                                                         DataControlDeviceListener &listener) = 0;
    virtual const char *interfaceName() const = 0;
};

// The globals a data-control client binds, as the registry announces them: the first seat (a
// desktop session has one) and each data-control manager.
struct DataControlGlobals {
    uint32_t seatName = 0;
    uint32_t extName = 0, extVersion = 0, wlrName = 0, wlrVersion = 0;

    // Listens to a registry with the globals as its data: each announced global is noted.
    static const wl_registry_listener Listener;
    void note(uint32_t name, const char *interface, uint32_t version);
    // A seat and a manager to bind; withPrimary: one that has a primary selection (ext, or zwlr
    // from its version 2 on).
    bool offered(bool withPrimary = false) const;
    // Only once offered(): the seat, and the manager, ext where the compositor has both.
    wl_seat *bindSeat(wl_registry *registry) const;
    std::unique_ptr<DataControlManager> bindManager(wl_registry *registry) const;
};

// Does the compositor at displayName (null: $WAYLAND_DISPLAY) offer data-control and a seat?
// Connects, lists the globals and disconnects, waiting at most timeoutMs for the compositor.
enum class DataControlProbe { Offered, NotOffered, NoCompositor };
DataControlProbe ProbeDataControl(const char *displayName, int timeoutMs);

// Flushes and then reads and dispatches what the compositor sent, waiting at most timeoutMs for
// it (0: only what is already there). False when the connection is broken.
bool DispatchWithin(wl_display *display, int timeoutMs);

// Ends a data-control client's connection: destroys the pending sync callback, the seat and the
// registry before the display they came from, and nulls each pointer. Any of them may be null.
void DisconnectDataControl(wl_display *&display, wl_registry *&registry, wl_callback *&sync,
                           wl_seat *&seat);
