#include "platform/x11_primary_selection.h"

#include "platform/x11_connection.h"

#include <QTimer>

#include <algorithm>
#include <xcb/xcb.h>

namespace {

enum Atom { Utf8Atom, IncrAtom, PropertyAtom };

} // namespace

X11PrimarySelection::X11PrimarySelection(QObject *parent)
    : QObject(parent), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Whatever the owner sends later must not land in the next read: a new connection.
        m_x11.reset();
        finish({{}, SelectionReader::nothingSelected()});
    });
}

X11PrimarySelection::~X11PrimarySelection() = default;

void X11PrimarySelection::read(std::function<void(const SelectionText &)> done) {
    m_waiting.push_back(std::move(done));
    if (m_stage != Stage::Idle)
        return;
    if (!connectDisplay()) {
        // Answered from the event loop, like every other read.
        QMetaObject::invokeMethod(
            this,
            [this] {
                finish({{}, SelectionReader::nothingSelected()});
            },
            Qt::QueuedConnection);
        m_stage = Stage::Utf8;
        return;
    }
    m_data.clear();
    m_deadline = QDeadlineTimer(m_transferLimitMs);
    m_timer->start(m_timeoutMs);
    m_stage = Stage::Utf8;
    ask(m_x11->atom(Utf8Atom));
}

bool X11PrimarySelection::connectDisplay() {
    if (!m_x11)
        m_x11 = X11Connection::open(XCB_EVENT_MASK_PROPERTY_CHANGE,
                                    {"UTF8_STRING", "INCR", "KAVIX_PRIMARY_SELECTION"},
                                    [this] { readEvents(); });
    return m_x11 != nullptr;
}

void X11PrimarySelection::ask(unsigned target) {
    m_target = target;
    m_x11->ask(XCB_ATOM_PRIMARY, target, m_x11->atom(PropertyAtom));
}

void X11PrimarySelection::readEvents() {
    while (m_x11) {
        XcbOwned<xcb_generic_event_t> event(xcb_poll_for_event(m_x11->get()));
        if (!event) {
            if (m_x11->broken()) {
                m_x11.reset();
                finish({{}, SelectionReader::nothingSelected()});
            }
            return;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_NOTIFY && m_stage != Stage::Incremental &&
            m_stage != Stage::Idle) {
            auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event.get());
            if (notify->property != XCB_ATOM_NONE)
                takeProperty(false);
            else if (m_stage == Stage::Utf8) {
                m_stage = Stage::Latin1; // an older owner may offer STRING only
                ask(XCB_ATOM_STRING);
            } else
                finish({{}, SelectionReader::nothingSelected()});
        } else if (type == XCB_PROPERTY_NOTIFY && m_stage == Stage::Incremental) {
            auto *change = reinterpret_cast<xcb_property_notify_event_t *>(event.get());
            if (change->atom == m_x11->atom(PropertyAtom) &&
                change->state == XCB_PROPERTY_NEW_VALUE)
                takeProperty(true);
        }
    }
}

// Reads and deletes the property the owner wrote; deleting it asks an incremental owner for the
// next piece. The reply comes from the X server, which answers at once: only the owner is waited
// for, and that through events.
void X11PrimarySelection::takeProperty(bool incremental) {
    const XcbOwned<xcb_get_property_reply_t> reply =
        m_x11->takeProperty(m_x11->atom(PropertyAtom), uint32_t(ClipboardSource::MaxTextBytes));
    if (!reply) {
        finish({{}, SelectionReader::nothingSelected()});
        return;
    }
    if (!incremental && reply->type == m_x11->atom(IncrAtom)) {
        m_stage = Stage::Incremental;
        return;
    }
    const int length = xcb_get_property_value_length(reply.get());
    if (reply->bytes_after > 0) {
        finish({{}, SelectionReader::tooLong()}); // over the limit in one piece
        return;
    }
    if (!incremental || length == 0) {
        if (!incremental)
            m_data =
                QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
        const QString text =
            m_target == XCB_ATOM_STRING ? QString::fromLatin1(m_data) : QString::fromUtf8(m_data);
        finish(text.isEmpty() ? SelectionText{{}, SelectionReader::nothingSelected()}
                              : SelectionText{text, {}});
        return;
    }
    // The most taken from an owner, as for any other text handed to Kavix.
    if (m_data.size() + length > ClipboardSource::MaxTextBytes) {
        finish({{}, SelectionReader::tooLong()});
        return;
    }
    m_data.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    // Each piece gives the owner time for the next, but never beyond the whole read's limit.
    const qint64 left = m_deadline.remainingTime();
    m_timer->start(int(std::min<qint64>(m_timeoutMs, std::max<qint64>(left, 0))));
}

void X11PrimarySelection::finish(const SelectionText &result) {
    m_timer->stop();
    m_stage = Stage::Idle;
    m_data.clear();
    std::vector<std::function<void(const SelectionText &)>> waiting;
    waiting.swap(m_waiting);
    for (const auto &done : waiting)
        done(result);
}
