#include "platform/x11_connection.h"

#include <QSocketNotifier>

#include <cstring>
#include <xcb/xcb.h>

std::vector<uint32_t> InternAtoms(xcb_connection_t *connection,
                                  std::initializer_list<const char *> names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const char *name : names)
        cookies.push_back(xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name));
    std::vector<uint32_t> atoms;
    atoms.reserve(names.size());
    bool complete = true;
    for (const xcb_intern_atom_cookie_t cookie : cookies) {
        XcbOwned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        complete = complete && reply;
        atoms.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return complete ? atoms : std::vector<uint32_t>{};
}

std::unique_ptr<X11Connection> X11Connection::open(uint32_t eventMask,
                                                   std::initializer_list<const char *> atomNames,
                                                   std::function<void()> readable) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    std::unique_ptr<X11Connection> x(new X11Connection);
    int screenNumber = 0;
    x->m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x->m_connection))
        return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x->m_connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    x->m_window = xcb_generate_id(x->m_connection);
    xcb_create_window(x->m_connection, XCB_COPY_FROM_PARENT, x->m_window, screens.data->root, 0, 0,
                      1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      eventMask ? XCB_CW_EVENT_MASK : 0, eventMask ? &eventMask : nullptr);
    x->m_atoms = InternAtoms(x->m_connection, atomNames);
    if (x->m_atoms.size() != atomNames.size())
        return nullptr;
    x->m_notifier =
        new QSocketNotifier(xcb_get_file_descriptor(x->m_connection), QSocketNotifier::Read);
    QObject::connect(x->m_notifier, &QSocketNotifier::activated, std::move(readable));
    return x;
}

X11Connection::~X11Connection() {
    if (m_notifier) {
        // The connection may be closed from inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
    }
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11Connection::broken() const {
    return xcb_connection_has_error(m_connection) != 0;
}

void X11Connection::ask(uint32_t selection, uint32_t target, uint32_t property) {
    xcb_convert_selection(m_connection, m_window, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
}

XcbOwned<xcb_get_property_reply_t> X11Connection::takeProperty(uint32_t property,
                                                               uint32_t maxBytes) {
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, maxBytes / 4);
    XcbOwned<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookie, nullptr));
    xcb_flush(m_connection);
    return reply;
}
