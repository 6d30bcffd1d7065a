#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QTimer;
class X11Connection;

// Asks the owner of the X11 CLIPBOARD selection whether its copy is marked secret by a password
// manager (target x-kde-passwordManagerHint holding "secret"). An XWayland bridge may pass only
// the text of an X11 program's copy on to Wayland, so a Wayland offer is checked here too.
// Nothing is waited on: the questions go out on a connection of our own and the answers come
// through the event loop; an owner that does not answer in time counts as unmarked.
class X11SecretMark : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 500;

    explicit X11SecretMark(QObject *parent = nullptr);
    ~X11SecretMark() override;

    void setTimeout(int ms) { m_timeoutMs = ms; }
    // done(secret), later, from the event loop. A check asked while one runs gets its answer.
    void check(std::function<void(bool secret)> done);

private:
    enum class Stage { Idle, Targets, Hint };

    bool connectDisplay();
    void ask(unsigned target);
    void readEvents();
    void answered(bool refused);
    void finish(bool secret);

    std::unique_ptr<X11Connection> m_x11;
    QTimer *m_timer;
    Stage m_stage = Stage::Idle;
    int m_timeoutMs = DefaultTimeoutMs;
    std::vector<std::function<void(bool)>> m_waiting;
};
