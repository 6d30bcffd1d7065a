#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

class QSocketNotifier;
struct wl_display;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;

// A Wayland client of the test's own that sets the clipboard through data-control, with several
// MIME types at once (as a password manager does) or as an owner that never answers. It runs on
// the test's thread, on its own connection, and writes each answer at once: keep answers small
// (well under a pipe's 64 KiB), or the write would wait for the reader on the same thread.
class WaylandOfferingClient : public QObject {
    Q_OBJECT
public:
    using Items = std::vector<std::pair<QByteArray, QByteArray>>; // MIME type, data

    explicit WaylandOfferingClient(const QByteArray &displayName);
    ~WaylandOfferingClient() override;
    bool isConnected() const { return m_manager && m_device; }

    // Makes items the clipboard. With stall, every request for the data is kept open unanswered.
    void offer(const Items &items, bool stall = false);
    // Requests held open so far.
    int stalledRequests() const { return int(m_stalled.size()); }
    // Answers the held requests late, with data, and closes them.
    void answerStalled(const QByteArray &data);
    // Answers the held requests with chunk after chunk and never ends them, as a buggy or hostile
    // program would: as fast as the reader takes them, or one every intervalMs. Each goes on, on
    // a thread of its own, until the reader closes its end.
    void feedStalledForever(const QByteArray &chunk, int intervalMs = 0);

private:
    struct Source;
    static void onSend(void *data, zwlr_data_control_source_v1 *, const char *mimeType, int fd);
    static void onCancelled(void *data, zwlr_data_control_source_v1 *);
    void dispatch();
    void flush();

    wl_display *m_display = nullptr;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    std::vector<Source *> m_sources;
    std::vector<int> m_stalled;
    std::atomic<bool> m_stopFeeding{false};
    std::vector<std::thread> m_feeders;
};
