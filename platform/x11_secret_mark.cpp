#include "platform/x11_secret_mark.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

template <typename T> struct Freed {
    T *p;
    ~Freed() { std::free(p); }
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(connection, cookie, nullptr)};
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

X11SecretMark::X11SecretMark(QObject *parent) : QObject(parent), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        closeDisplay(); // a late answer must not land in the next check
        finish(false);
    });
}

X11SecretMark::~X11SecretMark() {
    closeDisplay();
}

void X11SecretMark::check(std::function<void(bool)> done) {
    m_waiting.push_back(std::move(done));
    if (m_stage != Stage::Idle)
        return;
    m_stage = Stage::Targets;
    m_timer->start(m_timeoutMs);
    if (!connectDisplay()) {
        QMetaObject::invokeMethod(
            this, [this] { finish(false); }, Qt::QueuedConnection);
        return;
    }
    ask(m_targetsAtom);
}

bool X11SecretMark::connectDisplay() {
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
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1,
                      0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    m_clipboardAtom = internAtom(m_connection, "CLIPBOARD");
    m_targetsAtom = internAtom(m_connection, "TARGETS");
    m_hintAtom = internAtom(m_connection, "x-kde-passwordManagerHint");
    m_propertyAtom = internAtom(m_connection, "KAVIX_SECRET_MARK");
    m_notifier =
        new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11SecretMark::readEvents);
    return true;
}

void X11SecretMark::closeDisplay() {
    delete m_notifier;
    m_notifier = nullptr;
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}

void X11SecretMark::ask(unsigned target) {
    xcb_convert_selection(m_connection, m_window, m_clipboardAtom, target, m_propertyAtom,
                          XCB_CURRENT_TIME);
    xcb_flush(m_connection);
}

void X11SecretMark::readEvents() {
    while (m_connection) {
        Freed<xcb_generic_event_t> event{xcb_poll_for_event(m_connection)};
        if (!event) {
            if (xcb_connection_has_error(m_connection)) {
                closeDisplay();
                finish(false);
            }
            return;
        }
        if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY && m_stage != Stage::Idle) {
            auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event.p);
            answered(notify->property == XCB_ATOM_NONE);
        }
    }
}

// The property the owner wrote: its list of targets, or the hint's value. Both are small, and
// the X server answers at once.
void X11SecretMark::answered(bool refused) {
    if (refused)
        return finish(false); // no owner, or one without a list of targets
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        m_connection, 1, m_window, m_propertyAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(m_connection, cookie, nullptr)};
    xcb_flush(m_connection);
    if (!reply)
        return finish(false);
    const auto *value = static_cast<const char *>(xcb_get_property_value(reply.p));
    const int length = xcb_get_property_value_length(reply.p);
    if (m_stage == Stage::Targets) {
        const auto *atoms = reinterpret_cast<const xcb_atom_t *>(value);
        const int count = reply->format == 32 ? length / 4 : 0;
        for (int i = 0; i < count; ++i) {
            if (atoms[i] == m_hintAtom) {
                m_stage = Stage::Hint;
                return ask(m_hintAtom);
            }
        }
        return finish(false);
    }
    finish(QByteArray(value, length).replace('\0', "").trimmed() == "secret");
}

void X11SecretMark::finish(bool secret) {
    m_timer->stop();
    m_stage = Stage::Idle;
    std::vector<std::function<void(bool)>> waiting;
    waiting.swap(m_waiting);
    for (const auto &done : waiting)
        done(secret);
}
