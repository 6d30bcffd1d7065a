#pragma once

#include <QObject>
#include <QString>

// One way of learning the desktop's clipboard changes (X11 CLIPBOARD selection, Wayland
// data-control, ...). A source reads the text of a change before it announces the change, so
// hasText() and text() answer at once and never wait on another program. The source only
// reads: it never offers or takes the selection.
class ClipboardSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The most text Kavix takes from another program at once, in bytes: one change of a source
    // (a larger text is dropped whole and the previous text kept), the selected text, and a text
    // sent to the running Kavix. A whole book fits.
    static constexpr qsizetype MaxTextBytes = qsizetype(32) << 20;
    // "32 MiB", for messages about the bound.
    static QString maxTextSize() { return QStringLiteral("%1 MiB").arg(MaxTextBytes >> 20); }
    // The longest one change may take to arrive, however steadily its owner keeps sending.
    static constexpr int DefaultTransferLimitMs = 10000;

    // Why a change was given up (the previous text stays).
    enum class DropReason {
        Silent,   // the owner stopped answering
        TooLarge, // the text is over MaxTextBytes
        TooLong,  // the transfer went on past its time limit
    };
    Q_ENUM(DropReason)

    // Starts watching. False when the source cannot work in this session; it then stays quiet.
    virtual bool start() = 0;
    // The latest change offered text (a change that offers none, or is marked secret by a
    // password manager, has no text).
    virtual bool hasText() const = 0;
    // The latest change's text, as a paste would insert it.
    virtual QString text() const = 0;

signals:
    // A change whose content has been read.
    void changed();
    // A change was given up, once for each change; changed() is not emitted for it.
    void dropped(ClipboardSource::DropReason reason);
    // The source stopped working (its connection was lost); another source may take over.
    void failed();
};
