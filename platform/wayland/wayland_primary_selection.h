#pragma once

#include "platform/selection_reader.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/pipe_transfer.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;
struct wl_callback;
struct wl_display;
struct wl_registry;
struct wl_seat;

// Reads the primary selection of a Wayland session through data-control (ext-data-control-v1,
// or zwlr_data_control_manager_v1 from version 2 on), on a connection of its own made for each
// read: the compositor sends the selection of the moment when the device is bound. Nothing is
// waited on: the connection and the transfer pipe are watched by socket notifiers, and a read
// that has not ended in time ends with an error.
class WaylandPrimarySelection final : public SelectionReader, private DataControlDeviceListener {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 1500;

    // displayName: the compositor's socket; empty for $WAYLAND_DISPLAY.
    explicit WaylandPrimarySelection(QObject *parent = nullptr, QByteArray displayName = {});
    ~WaylandPrimarySelection() override;

    void setTimeout(int ms) { m_timeoutMs = ms; }
    // A read asked while one runs gets the same answer.
    void read(std::function<void(const SelectionText &)> done) override;

private:
    enum class Stage { Idle, Globals, Device, Secret, Text };

    static void onSynced(void *data, wl_callback *, uint32_t);
    void synced();
    void selectionChanged(std::unique_ptr<DataControlOffer>) override {}
    void primarySelectionChanged(std::unique_ptr<DataControlOffer> offer) override;
    void deviceFinished() override;
    void sync();
    void dispatch();
    void transfer(Stage stage);
    void transferred(PipeTransfer::End end, const QByteArray &received, int error);
    void conclude(SelectionText result);
    void finish(const SelectionText &result);
    void disconnect();

    QByteArray m_displayName;
    int m_timeoutMs = DefaultTimeoutMs;
    Stage m_stage = Stage::Idle;
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_callback *m_sync = nullptr;
    wl_seat *m_seat = nullptr;
    DataControlGlobals m_globals;
    std::unique_ptr<DataControlManager> m_manager;
    std::unique_ptr<DataControlDevice> m_device;
    QSocketNotifier *m_displayNotifier = nullptr;
    bool m_primarySent = false;
    std::unique_ptr<DataControlOffer> m_offer;
    PipeTransfer m_transfer;
    // The answer found inside libwayland's dispatch, given once the dispatch is over.
    std::optional<SelectionText> m_result;
    QTimer *m_timer;
    std::vector<std::function<void(const SelectionText &)>> m_waiting;
};
