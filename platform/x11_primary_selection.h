#pragma once

#include "platform/clipboard_source.h"
#include "platform/selection_reader.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QTimer;
class X11Connection;

// Reads the X11 PRIMARY selection (the text last selected with the mouse) as plain text without
// waiting for its owner: the request goes out on a connection of our own, and the answer comes
// back through the event loop, or not at all when the owner does not answer in time.
class X11PrimarySelection : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 1000;

    explicit X11PrimarySelection(QObject *parent = nullptr);
    ~X11PrimarySelection() override;

    // How long the owner may stay silent, and how long the whole of a read may take.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    void setTransferLimit(int ms) { m_transferLimitMs = ms; }

    // done gets the selected text, or why there is none: nothing selected (also when no X
    // display is reachable or the owner did not answer in time), or a text over the bound. A
    // read asked while one runs gets the same answer.
    void read(std::function<void(const SelectionText &)> done);

private:
    enum class Stage { Idle, Utf8, Latin1, Incremental };

    bool connectDisplay();
    void ask(unsigned target);
    void readEvents();
    void takeProperty(bool incremental);
    void finish(const SelectionText &result);

    std::unique_ptr<X11Connection> m_x11;
    QTimer *m_timer;
    Stage m_stage = Stage::Idle;
    unsigned m_target = 0;
    QByteArray m_data;
    int m_timeoutMs = DefaultTimeoutMs;
    int m_transferLimitMs = ClipboardSource::DefaultTransferLimitMs;
    QDeadlineTimer m_deadline;
    std::vector<std::function<void(const SelectionText &)>> m_waiting;
};
