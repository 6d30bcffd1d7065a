#include "platform/x11_primary_selection.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

// The most text taken from an owner, as for any other text handed to Kavix.
constexpr qint64 MaxSelectionBytes = ClipboardSource::MaxTextBytes;

template <typename T> struct Freed {
    T *p;
    ~Freed() { std::free(p); }
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Atoms are the X server's to answer, never the selection owner's, and asked once per connection.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(connection, cookie, nullptr)};
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

X11PrimarySelection::X11PrimarySelection(QObject *parent)
    : QObject(parent), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Whatever the owner sends later must not land in the next read: a new connection.
        closeDisplay();
        finish(QString());
    });
}

X11PrimarySelection::~X11PrimarySelection() {
    closeDisplay();
}

void X11PrimarySelection::read(std::function<void(const QString &)> done) {
    m_waiting.push_back(std::move(done));
    if (m_stage != Stage::Idle)
        return;
    if (!connectDisplay()) {
        // Answered from the event loop, like every other read.
        QMetaObject::invokeMethod(
            this, [this] { finish(QString()); }, Qt::QueuedConnection);
        m_stage = Stage::Utf8;
        return;
    }
    m_data.clear();
    m_deadline = QDeadlineTimer(m_transferLimitMs);
    m_timer->start(m_timeoutMs);
    m_stage = Stage::Utf8;
    ask(m_utf8Atom);
}

bool X11PrimarySelection::connectDisplay() {
    if (m_connection)
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        closeDisplay();
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    m_window = xcb_generate_id(m_connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1,
                      0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    m_utf8Atom = internAtom(m_connection, "UTF8_STRING");
    m_incrAtom = internAtom(m_connection, "INCR");
    m_propertyAtom = internAtom(m_connection, "KAVIX_PRIMARY_SELECTION");
    m_notifier =
        new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11PrimarySelection::readEvents);
    return true;
}

void X11PrimarySelection::closeDisplay() {
    delete m_notifier;
    m_notifier = nullptr;
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}

void X11PrimarySelection::ask(unsigned target) {
    m_target = target;
    xcb_convert_selection(m_connection, m_window, XCB_ATOM_PRIMARY, target, m_propertyAtom,
                          XCB_CURRENT_TIME);
    xcb_flush(m_connection);
}

void X11PrimarySelection::readEvents() {
    while (m_connection) {
        Freed<xcb_generic_event_t> event{xcb_poll_for_event(m_connection)};
        if (!event) {
            if (xcb_connection_has_error(m_connection)) {
                closeDisplay();
                finish(QString());
            }
            return;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_NOTIFY && m_stage != Stage::Incremental &&
            m_stage != Stage::Idle) {
            auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event.p);
            if (notify->property != XCB_ATOM_NONE)
                takeProperty(false);
            else if (m_stage == Stage::Utf8) {
                m_stage = Stage::Latin1; // an older owner may offer STRING only
                ask(XCB_ATOM_STRING);
            } else
                finish(QString());
        } else if (type == XCB_PROPERTY_NOTIFY && m_stage == Stage::Incremental) {
            auto *change = reinterpret_cast<xcb_property_notify_event_t *>(event.p);
            if (change->atom == m_propertyAtom && change->state == XCB_PROPERTY_NEW_VALUE)
                takeProperty(true);
        }
    }
}

// Reads and deletes the property the owner wrote; deleting it asks an incremental owner for the
// next piece. The reply comes from the X server, which answers at once: only the owner is waited
// for, and that through events.
void X11PrimarySelection::takeProperty(bool incremental) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(m_connection, 1, m_window, m_propertyAtom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         uint32_t(MaxSelectionBytes / 4));
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(m_connection, cookie, nullptr)};
    xcb_flush(m_connection);
    if (!reply) {
        finish(QString());
        return;
    }
    if (!incremental && reply->type == m_incrAtom) {
        m_stage = Stage::Incremental;
        return;
    }
    const int length = xcb_get_property_value_length(reply.p);
    if (reply->bytes_after > 0) {
        finish(QString()); // over the limit in one piece
        return;
    }
    if (!incremental || length == 0) {
        if (!incremental)
            m_data = QByteArray(static_cast<const char *>(xcb_get_property_value(reply.p)), length);
        if (m_target == XCB_ATOM_STRING)
            finish(QString::fromLatin1(m_data));
        else
            finish(QString::fromUtf8(m_data));
        return;
    }
    if (m_data.size() + length > MaxSelectionBytes) {
        finish(QString());
        return;
    }
    m_data.append(static_cast<const char *>(xcb_get_property_value(reply.p)), length);
    // Each piece gives the owner time for the next, but never beyond the whole read's limit.
    const qint64 left = m_deadline.remainingTime();
    m_timer->start(int(std::min<qint64>(m_timeoutMs, std::max<qint64>(left, 0))));
}

void X11PrimarySelection::finish(const QString &text) {
    m_timer->stop();
    m_stage = Stage::Idle;
    m_data.clear();
    std::vector<std::function<void(const QString &)>> waiting;
    waiting.swap(m_waiting);
    for (const auto &done : waiting)
        done(text);
}
