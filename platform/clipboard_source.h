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
    // The source stopped working (its connection was lost); another source may take over.
    void failed();
};
