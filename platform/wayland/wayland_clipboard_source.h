#pragma once

#include "platform/clipboard_source.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/pipe_transfer.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <memory>

class QSocketNotifier;
struct wl_callback;
struct wl_display;
struct wl_registry;
struct wl_seat;

// The clipboard of a Wayland session, through the data-control protocol (ext-data-control-v1
// where the compositor offers it, else zwlr_data_control_manager_v1) on a connection of its own
// beside Qt's, so that it hears every copy whether or not Kavix has the focus and whichever
// platform Qt runs on. Everything happens on the thread that owns it: the connection and the
// transfer pipe are watched by socket notifiers and never waited on.
//
// The selection that is current when the source starts is read but not announced: only later
// copies are changes. A copy marked secret by a password manager is a change without text. On a
// lost connection, or when the compositor takes the device away, it emits failed() once and
// stays quiet.
class WaylandClipboardSource final : public ClipboardSource, private DataControlDeviceListener {
    Q_OBJECT
public:
    // displayName: the compositor's socket (a name in $XDG_RUNTIME_DIR or an absolute path);
    // empty for $WAYLAND_DISPLAY.
    explicit WaylandClipboardSource(QObject *parent = nullptr, QByteArray displayName = {});
    ~WaylandClipboardSource() override;

    bool start() override;
    bool hasText() const override { return m_hasText; }
    QString text() const override { return m_text; }

    // Where an X display stands beside the compositor: an XWayland bridge may pass on only the
    // text of an X11 program's copy, without its secret mark. check asks the X11 owner and
    // answers later whether its copy is marked secret; an offer without the mark of its own is
    // read only once it has answered no.
    using SecretCheck = std::function<void(std::function<void(bool secret)> answer)>;
    void setSecretCheck(SecretCheck check) { m_secretCheck = std::move(check); }

    // How long a transfer may stall (no data, no end) before its change is dropped.
    void setReadTimeout(int ms) { m_readTimeoutMs = ms; }
    int readTimeout() const { return m_readTimeoutMs; }
    // How long the whole of a transfer may take, however steadily the owner writes.
    void setTransferLimit(int ms) { m_transferLimitMs = ms; }
    // The data-control interface in use; null until it is bound.
    const char *protocolName() const;
    // True from start() until it fails.
    bool isActive() const { return m_display && !m_failed; }
    // The selection of the moment has been heard: every copy from now on is a change.
    bool isWatching() const { return m_device && !m_initial && !m_failed; }
    // A transfer is under way.
    bool isReading() const { return m_transfer.isRunning(); }

    // The MIME type a password manager adds to a copy, and the value that marks it secret.
    static constexpr const char *SecretHintMimeType = "x-kde-passwordManagerHint";

private:
    enum class Stage { Secret, Text };

    // Wayland side
    static void onGlobalsListed(void *data, wl_callback *, uint32_t);
    static void onInitialSelectionSent(void *data, wl_callback *, uint32_t);
    void bindDevice();
    void selectionChanged(std::unique_ptr<DataControlOffer> offer) override;
    void deviceFinished() override;
    void dispatch();
    void flush();
    void fail();
    void disconnect();

    // Transfers
    void beginRead(Stage stage);
    void finishRead(PipeTransfer::End end, const QByteArray &received);
    void cancelRead();
    void dropRead(DropReason reason);
    void announce(bool hasText, const QString &text);

    void checkBridgedSecret();

    QByteArray m_displayName;
    SecretCheck m_secretCheck;
    quint64 m_selectionSerial = 0; // counts selections, so that a late answer is told apart
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_callback *m_sync = nullptr;
    wl_seat *m_seat = nullptr;
    DataControlGlobals m_globals;
    std::unique_ptr<DataControlManager> m_manager;
    std::unique_ptr<DataControlDevice> m_device;
    QSocketNotifier *m_displayNotifier = nullptr;
    QSocketNotifier *m_flushNotifier = nullptr;
    bool m_failed = false;
    // Until the compositor has sent the selection of the moment: that one is not a change.
    bool m_initial = true;

    // The selection being read: its offer, the stage and the transfer through the pipe.
    std::unique_ptr<DataControlOffer> m_offer;
    bool m_offerIsInitial = false;
    Stage m_stage = Stage::Text;
    PipeTransfer m_transfer;
    int m_readTimeoutMs = 2000;
    int m_transferLimitMs = DefaultTransferLimitMs;

    bool m_hasText = false;
    QString m_text;
};
