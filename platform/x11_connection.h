#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;
struct xcb_get_property_reply_t;

// What xcb hands out (events, replies, errors) is freed with free().
struct XcbFree {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using XcbOwned = std::unique_ptr<T, XcbFree>;

// The atoms of names, asked in one go: the X server answers them at once, never a selection
// owner. Empty when the connection broke.
std::vector<uint32_t> InternAtoms(xcb_connection_t *connection,
                                  std::initializer_list<const char *> names);

// A connection of our own to the X server of $DISPLAY, with an input-only window on its screen
// that receives the answers of selection owners. The event loop watches its socket and calls
// readable whenever something came; nothing here waits for another program.
class X11Connection {
public:
    // Null when no X server can be reached. eventMask: what the window hears
    // (XCB_EVENT_MASK_...); atomNames are interned, atom(i) being the i-th.
    static std::unique_ptr<X11Connection> open(uint32_t eventMask,
                                               std::initializer_list<const char *> atomNames,
                                               std::function<void()> readable);
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    xcb_connection_t *get() const { return m_connection; }
    uint32_t window() const { return m_window; }
    uint32_t atom(size_t i) const { return m_atoms.at(i); }
    bool broken() const;

    // Asks selection's owner to write target into property of our window.
    void ask(uint32_t selection, uint32_t target, uint32_t property);
    // Reads and deletes property of our window, at most maxBytes of it; null when the server
    // refused. Deleting is what asks an incremental owner for its next piece.
    XcbOwned<xcb_get_property_reply_t> takeProperty(uint32_t property, uint32_t maxBytes);

private:
    X11Connection() = default;

    xcb_connection_t *m_connection = nullptr;
    uint32_t m_window = 0;
    std::vector<uint32_t> m_atoms;
    QSocketNotifier *m_notifier = nullptr;
};
