#include "platform/x11_secret_mark.h"

#include "platform/x11_connection.h"

#include <QByteArray>
#include <QTimer>

#include <xcb/xcb.h>

namespace {

enum Atom { ClipboardAtom, TargetsAtom, HintAtom, PropertyAtom };

} // namespace

X11SecretMark::X11SecretMark(QObject *parent) : QObject(parent), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_x11.reset(); // a late answer must not land in the next check
        finish(false);
    });
}

X11SecretMark::~X11SecretMark() = default;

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
    ask(m_x11->atom(TargetsAtom));
}

bool X11SecretMark::connectDisplay() {
    if (!m_x11)
        m_x11 = X11Connection::open(
            0, {"CLIPBOARD", "TARGETS", "x-kde-passwordManagerHint", "KAVIX_SECRET_MARK"},
            [this] { readEvents(); });
    return m_x11 != nullptr;
}

void X11SecretMark::ask(unsigned target) {
    m_x11->ask(m_x11->atom(ClipboardAtom), target, m_x11->atom(PropertyAtom));
}

void X11SecretMark::readEvents() {
    while (m_x11) {
        XcbOwned<xcb_generic_event_t> event(xcb_poll_for_event(m_x11->get()));
        if (!event) {
            if (m_x11->broken()) {
                m_x11.reset();
                finish(false);
            }
            return;
        }
        if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY && m_stage != Stage::Idle) {
            auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event.get());
            answered(notify->property == XCB_ATOM_NONE);
        }
    }
}

// The property the owner wrote: its list of targets, or the hint's value. Both are small, and
// the X server answers at once.
void X11SecretMark::answered(bool refused) {
    if (refused)
        return finish(false); // no owner, or one without a list of targets
    const XcbOwned<xcb_get_property_reply_t> reply =
        m_x11->takeProperty(m_x11->atom(PropertyAtom), 16 * 1024);
    if (!reply)
        return finish(false);
    const auto *value = static_cast<const char *>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    if (m_stage == Stage::Targets) {
        const auto *atoms = reinterpret_cast<const xcb_atom_t *>(value);
        const int count = reply->format == 32 ? length / 4 : 0;
        for (int i = 0; i < count; ++i) {
            if (atoms[i] == m_x11->atom(HintAtom)) {
                m_stage = Stage::Hint;
                return ask(m_x11->atom(HintAtom));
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
