#pragma once

#include "platform/clipboard_source.h"

#include <QTimer>

#include <memory>
#include <optional>

class QSocketNotifier;

// The X11 CLIPBOARD selection (never PRIMARY), watched and read on an X connection of this
// source's own, whose socket the event loop watches: nothing here ever waits for the
// selection's owner. Each change is read into a window of its own, so the answers to a change
// that a newer one has superseded are simply never seen. An owner that stays silent longer than
// timeout() while its change is read, sends more than MaxTextBytes, or is still sending after
// transferLimit(), costs that change (dropped() instead of changed()); the next change is read as
// usual. However fast an owner sends, the event loop gets its turn between a few chunks.
//
// The text is the one Qt's own clipboard gives for the same owner (QMimeData::text() on xcb):
// the same targets in the same order, decoded the same way, line ends untouched. A change marked
// secret by a password manager (target x-kde-passwordManagerHint holding "secret") has no text.
class X11ClipboardSource : public ClipboardSource {
    Q_OBJECT
public:
    explicit X11ClipboardSource(QObject *parent = nullptr);
    ~X11ClipboardSource() override;

    bool start() override;
    // The X connection that the next start() in this process takes, made now: the few round
    // trips to the server are made while the program has nothing else to do. Start-up only.
    static void prepare();
    bool hasText() const override { return m_hasText; }
    QString text() const override { return m_text; }

    // How long (ms) the owner may stay silent while a change is read; each answer restarts it.
    void setTimeout(int ms) { m_timer.setInterval(ms); }
    int timeout() const { return m_timer.interval(); }
    // How long (ms) the whole of one change may take, however steadily its owner answers.
    void setTransferLimit(int ms) { m_transferTimer.setInterval(ms); }
    int transferLimit() const { return m_transferTimer.interval(); }

    // A change is being read now.
    bool isReading() const;
    // The changes heard of so far, whatever became of them (read, superseded, dropped).
    quint64 changesSeen() const { return m_changesSeen; }
    // The window that watches the selection; tests break the connection through it.
    quint32 windowId() const;

private:
    struct Xcb;
    struct Read;

    static std::unique_ptr<Xcb> connectXcb();
    static std::unique_ptr<Xcb> &preparedConnection(); // the GUI thread's alone

    void drain();
    bool handleEvent(void *event);
    bool pollReply();
    void beginRead(quint32 owner, quint32 time);
    void convert(quint32 target);
    void received(bool refused, QByteArrayView data);
    void chooseTextTarget();
    void finish(bool hasText, QString text);
    void abandonRead();
    void drop(DropReason reason);
    void discardRest();
    void timedOut(DropReason reason);
    void fail();

    std::unique_ptr<Xcb> m_xcb;
    std::unique_ptr<Read> m_read;
    // A change that came while the owner was still answering the read's request: some owners
    // (weston's XWayland bridge) serve one request at a time and drop the older one, so the
    // next request goes out only once the owner has answered, or the time is up.
    std::optional<std::pair<quint32, quint32>> m_deferred;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_timer;         // the owner's silence while a change is read
    QTimer m_transferTimer; // the whole of a change's read
    QTimer m_resume;        // the next pass of a drain() that gave the event loop its turn
    bool m_hasText = false;
    QString m_text;
    bool m_failed = false;
    quint64 m_changesSeen = 0;
    // Re-entry from a nested event loop only asks the running drain() for another pass.
    bool m_draining = false;
    bool m_drainAgain = false;
    // What drain() announces once its state is consistent again.
    bool m_announceChange = false;
    std::optional<DropReason> m_announceDrop;
    bool m_announceFailure = false;
};
