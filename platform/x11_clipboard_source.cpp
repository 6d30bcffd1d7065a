#include "platform/x11_clipboard_source.h"

#include "platform/x11_connection.h"

#include <QList>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QUrl>

#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr int DefaultTimeoutMs = 1000;
// GetProperty in 4-byte units: everything there is, so that the delete always happens.
constexpr uint32_t WholeProperty = 0x3fffffff;
// Events handled before the event loop gets its turn again, however fast they come.
constexpr int MaxEventsPerPass = 4096;
// Property replies (chunks of a transfer) taken before the event loop gets its turn again: an
// owner that hands out chunks as fast as they are taken never holds the window.
constexpr int MaxRepliesPerPass = 16;

// Which decoding a target's bytes get: the one Qt's xcb clipboard gives them for text().
enum class Kind { Utf8Charset, Utf8, Latin1, PlainText, UriList, MozUrl };

// Qt reads a URI list as text by listing its URLs, one a line, the last line's break dropped
// when there is a single URL.
QString urlsAsText(const QList<QUrl> &urls) {
    QString text;
    for (const QUrl &url : urls)
        text += url.toDisplayString() + QLatin1Char('\n');
    if (urls.size() == 1)
        text.chop(1);
    return text;
}

QString decodeUris(QByteArray data, Kind kind) {
    // Firefox and Chrome send UTF-16, with or without a byte order mark.
    if (data.size() > 1) {
        const auto b0 = quint8(data.at(0)), b1 = quint8(data.at(1));
        if ((b0 == 0xff && b1 == 0xfe) || (b0 == 0xfe && b1 == 0xff) || (b0 != 0 && b1 == 0) ||
            (b0 == 0 && b1 != 0)) {
            const QString str = QString::fromUtf16(
                reinterpret_cast<const char16_t *>(data.constData()), data.size() / 2);
            if (!str.isNull()) {
                QList<QUrl> urls;
                for (QStringView line : QStringView(str).split(u'\n')) {
                    const QUrl url(line.trimmed().toString());
                    if (url.isValid())
                        urls.append(url);
                }
                // text/x-moz-url is "<url>\n<title>": only its URL counts.
                if (kind == Kind::MozUrl && !urls.isEmpty())
                    return urls.first().toDisplayString();
                return urlsAsText(urls);
            }
        }
    }
    if (data.endsWith('\0'))
        data.chop(1);
    QList<QUrl> urls;
    for (const QByteArray &line : data.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            urls.append(QUrl::fromEncoded(trimmed));
    }
    return urlsAsText(urls);
}

// Text kinds decoded as their chunks come, and whether a final NUL is dropped.
bool decodedAsItComes(Kind kind) {
    return kind == Kind::Utf8Charset || kind == Kind::Utf8 || kind == Kind::PlainText ||
           kind == Kind::Latin1;
}
bool dropsFinalNul(Kind kind) {
    return kind != Kind::Utf8Charset;
}

// Decodes a text chunk by chunk into the one string handed on, the same as QString::fromUtf8()
// (or fromLatin1()) of the whole would: a sequence split between chunks is joined, one left
// unfinished at the end gives a replacement character for each of its bytes.
class ChunkDecoder : private QStringDecoder {
public:
    ChunkDecoder(Kind kind, qsizetype announced)
        : QStringDecoder(kind == Kind::Latin1 ? Encoding::Latin1 : Encoding::Utf8),
          m_dropsFinalNul(dropsFinalNul(kind)) {
        m_text.reserve(announced); // never more characters than bytes
    }
    void add(QByteArrayView chunk) {
        const qsizetype had = m_text.size();
        m_text.resize(had + requiredSpace(chunk.size()));
        QChar *begin = m_text.data();
        m_text.resize(appendToBuffer(begin + had, chunk) - begin);
        m_endsWithNul = chunk.endsWith('\0');
    }
    QString take() {
        for (qsizetype i = 0; i < state.remainingChars; ++i)
            m_text += QChar::ReplacementCharacter;
        if (m_dropsFinalNul && m_endsWithNul)
            m_text.chop(1);
        return std::move(m_text);
    }

private:
    bool m_dropsFinalNul;
    bool m_endsWithNul = false;
    QString m_text;
};

// Straight from the received bytes into the one string handed on.
QString decode(QByteArrayView data, Kind kind) {
    switch (kind) {
    case Kind::Utf8Charset:
        return QString::fromUtf8(data);
    case Kind::Utf8:
    case Kind::PlainText:
        if (data.endsWith('\0'))
            data.chop(1);
        return QString::fromUtf8(data);
    case Kind::Latin1:
        if (data.endsWith('\0'))
            data.chop(1);
        return QString::fromLatin1(data);
    case Kind::UriList:
    case Kind::MozUrl:
        return decodeUris(data.toByteArray(), kind);
    }
    return {};
}

} // namespace

struct X11ClipboardSource::Xcb {
    xcb_connection_t *conn = nullptr;
    xcb_window_t root = 0;
    xcb_window_t watcher = 0;
    uint8_t xfixesEvent = 0;
    struct {
        xcb_atom_t clipboard, targets, utf8String, text, textPlain, textPlainUtf8, uriList, mozUrl,
            incr, passwordHint, property;
    } atom{};

    ~Xcb() {
        if (conn)
            xcb_disconnect(conn);
    }
};

// One change being read. Its window receives the owner's answers; destroying the window is
// what makes a superseded owner's late answers vanish.
struct X11ClipboardSource::Read {
    enum class Step { Targets, Hint, Text };
    xcb_window_t window = 0;
    xcb_window_t owner = 0;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    Step step = Step::Targets;
    xcb_atom_t target = 0;
    xcb_atom_t property = 0; // where the owner put its answer
    Kind kind = Kind::Utf8;
    std::vector<xcb_atom_t> offered;
    bool offersText = false;
    // The property transfer of the current target.
    std::optional<unsigned int> pendingReply; // sequence of the GetProperty under way
    bool incremental = false;
    bool newValueSeen = false; // an INCR chunk arrived before the reply to the previous one
    bool converting = false;   // a ConvertSelection is out, its SelectionNotify not yet in
    qsizetype received = 0;    // bytes of the incremental transfer so far
    bool discarding = false;   // given up as too large: the rest is taken and thrown away
    QByteArray data;           // the transfer's bytes, unless they are decoded as they come
    std::optional<ChunkDecoder> decoder;

    bool offers(xcb_atom_t a) const {
        return a && std::find(offered.begin(), offered.end(), a) != offered.end();
    }
};

X11ClipboardSource::X11ClipboardSource(QObject *parent) : ClipboardSource(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(DefaultTimeoutMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { timedOut(DropReason::Silent); });
    m_transferTimer.setSingleShot(true);
    m_transferTimer.setInterval(DefaultTransferLimitMs);
    connect(&m_transferTimer, &QTimer::timeout, this, [this] { timedOut(DropReason::TooLong); });
    m_resume.setSingleShot(true);
    m_resume.setInterval(0);
    connect(&m_resume, &QTimer::timeout, this, &X11ClipboardSource::drain);
}

// Closing the connection destroys the windows and drops what is still on its way.
X11ClipboardSource::~X11ClipboardSource() {
    delete m_notifier;
}

bool X11ClipboardSource::isReading() const {
    return m_read != nullptr;
}

quint32 X11ClipboardSource::windowId() const {
    return m_xcb ? m_xcb->watcher : 0;
}

// The connection with what start() asks of the server first: the extension and the names.
std::unique_ptr<X11ClipboardSource::Xcb> X11ClipboardSource::connectXcb() {
    auto x = std::make_unique<Xcb>();
    int screenNumber = 0;
    x->conn = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x->conn))
        return nullptr;
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(x->conn, &xcb_xfixes_id);
    if (!ext || !ext->present)
        return nullptr;
    x->xfixesEvent = ext->first_event;
    // Start-up talks to the X server only, never to a selection owner: these few round trips
    // cannot hang on another program.
    XcbOwned<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        x->conn, xcb_xfixes_query_version(x->conn, XCB_XFIXES_MAJOR_VERSION, 0), nullptr));
    if (!version || version->major_version < 1)
        return nullptr;

    const std::vector<uint32_t> atoms =
        InternAtoms(x->conn, {"CLIPBOARD", "TARGETS", "UTF8_STRING", "TEXT", "text/plain",
                              "text/plain;charset=utf-8", "text/uri-list", "text/x-moz-url", "INCR",
                              "x-kde-passwordManagerHint", "_KAVIX_CLIPBOARD"});
    if (atoms.empty())
        return nullptr;
    xcb_atom_t *const into[] = {&x->atom.clipboard,    &x->atom.targets,   &x->atom.utf8String,
                                &x->atom.text,         &x->atom.textPlain, &x->atom.textPlainUtf8,
                                &x->atom.uriList,      &x->atom.mozUrl,    &x->atom.incr,
                                &x->atom.passwordHint, &x->atom.property};
    for (size_t i = 0; i < std::size(into); ++i)
        *into[i] = atoms[i];

    return x;
}

// Made by prepare() for the next start().
std::unique_ptr<X11ClipboardSource::Xcb> &X11ClipboardSource::preparedConnection() {
    static std::unique_ptr<Xcb> prepared;
    return prepared;
}

void X11ClipboardSource::prepare() {
    if (!preparedConnection())
        preparedConnection() = connectXcb();
}

bool X11ClipboardSource::start() {
    if (m_xcb || m_failed)
        return m_xcb && !m_failed;
    std::unique_ptr<Xcb> x = std::move(preparedConnection());
    if (!x || xcb_connection_has_error(x->conn))
        x = connectXcb();
    if (!x)
        return false;

    x->root = xcb_setup_roots_iterator(xcb_get_setup(x->conn)).data->root;
    x->watcher = xcb_generate_id(x->conn);
    xcb_create_window(x->conn, XCB_COPY_FROM_PARENT, x->watcher, x->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The owner's change, and the owner going away without a successor.
    xcb_xfixes_select_selection_input(x->conn, x->watcher, x->atom.clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(x->conn);
    if (xcb_connection_has_error(x->conn))
        return false;

    m_xcb = std::move(x);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_xcb->conn), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11ClipboardSource::drain);
    drain();
    return !m_failed;
}

// Handles everything the connection has for us. xcb may read the socket in any call, so this
// goes on until a pass finds neither events nor replies: otherwise data already read would wait
// for the next activity on the socket.
void X11ClipboardSource::drain() {
    if (m_failed || !m_xcb)
        return;
    if (m_draining) {
        m_drainAgain = true;
        return;
    }
    m_draining = true;
    int replies = 0;
    for (;;) {
        m_drainAgain = false;
        bool progress = false;
        std::optional<std::pair<xcb_window_t, xcb_timestamp_t>> change;
        int handled = 0;
        while (handled < MaxEventsPerPass) {
            XcbOwned<xcb_generic_event_t> event(xcb_poll_for_event(m_xcb->conn));
            if (!event)
                break;
            ++handled;
            progress = true;
            if ((event->response_type & 0x7f) == m_xcb->xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
                // Of a burst read at once, only the latest change is worth reading.
                const auto *e =
                    reinterpret_cast<xcb_xfixes_selection_notify_event_t *>(event.get());
                if (e->selection == m_xcb->atom.clipboard) {
                    change = {e->owner, e->selection_timestamp};
                    ++m_changesSeen;
                }
            } else if (!change) {
                handleEvent(event.get());
            }
        }
        if (change) {
            // The same owner again while it still answers us; another owner is asked at once.
            if (m_read && m_read->converting && m_read->owner == change->first)
                m_deferred = change;
            else
                beginRead(change->first, change->second);
        }
        while (replies < MaxRepliesPerPass && pollReply()) {
            progress = true;
            ++replies;
        }
        xcb_flush(m_xcb->conn);
        if (xcb_connection_has_error(m_xcb->conn)) {
            fail();
            break;
        }
        if (handled == MaxEventsPerPass || replies == MaxRepliesPerPass) {
            // xcb may hold more already read from the socket: the notifier would not say so.
            m_resume.start();
            break;
        }
        if (!progress && !m_drainAgain)
            break;
    }
    m_draining = false;

    // Announced last, so that a slot that runs the event loop finds this source at rest.
    if (std::exchange(m_announceFailure, false)) {
        m_announceChange = false;
        m_announceDrop.reset();
        emit failed();
        return;
    }
    if (const auto reason = std::exchange(m_announceDrop, std::nullopt))
        emit dropped(*reason);
    if (std::exchange(m_announceChange, false))
        emit changed();
}

// An event for the read under way; anything for another window belongs to a superseded read.
bool X11ClipboardSource::handleEvent(void *raw) {
    auto *event = static_cast<xcb_generic_event_t *>(raw);
    Read *read = m_read.get();
    if (!read)
        return false;
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_NOTIFY: {
        const auto *e = reinterpret_cast<xcb_selection_notify_event_t *>(event);
        if (e->requestor != read->window)
            return false;
        read->converting = false;
        if (m_deferred) {
            // The owner is free again: the newer change is read now.
            const auto [owner, time] = *std::exchange(m_deferred, std::nullopt);
            beginRead(owner, time);
            return true;
        }
        if (e->target != read->target || read->pendingReply || read->incremental)
            return false;
        m_timer.start();
        if (e->property == XCB_NONE) {
            received(true, {});
            return true;
        }
        read->property = e->property;
        read->pendingReply = xcb_get_property(m_xcb->conn, 1, read->window, e->property,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, WholeProperty)
                                 .sequence;
        return true;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *e = reinterpret_cast<xcb_property_notify_event_t *>(event);
        if (e->window != read->window || e->atom != read->property ||
            e->state != XCB_PROPERTY_NEW_VALUE || (!read->pendingReply && !read->incremental))
            return false;
        if (read->pendingReply) {
            // Events and replies are queued apart: the chunk may be seen before the reply
            // that started the incremental transfer, or the one before it.
            read->newValueSeen = true;
            return true;
        }
        m_timer.start();
        read->pendingReply = xcb_get_property(m_xcb->conn, 1, read->window, read->property,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, WholeProperty)
                                 .sequence;
        return true;
    }
    default:
        return false; // errors of requests without replies, and what we did not ask for
    }
}

// Takes the reply to the read's GetProperty if it has come; returns whether one was handled.
bool X11ClipboardSource::pollReply() {
    Read *read = m_read.get();
    if (!read || !read->pendingReply)
        return false;
    void *reply = nullptr;
    xcb_generic_error_t *error = nullptr;
    if (!xcb_poll_for_reply(m_xcb->conn, *read->pendingReply, &reply, &error))
        return false;
    XcbOwned<xcb_get_property_reply_t> property(static_cast<xcb_get_property_reply_t *>(reply));
    XcbOwned<xcb_generic_error_t> ownedError(error);
    read->pendingReply.reset();
    if (!property) {
        received(true, {});
        return true;
    }
    const auto *bytes = static_cast<const char *>(xcb_get_property_value(property.get()));
    const int length = xcb_get_property_value_length(property.get());
    m_timer.start();
    if (!read->incremental && property->type == m_xcb->atom.incr) {
        // The owner sends the value in chunks, each when we have deleted the one before.
        read->incremental = true;
        read->received = 0;
        read->data.clear();
        uint32_t announced = 0; // a lower bound of the size
        if (length >= 4)
            std::memcpy(&announced, bytes, sizeof announced);
        // A text goes straight into the string handed on; anything else into one buffer.
        if (qsizetype(announced) > MaxTextBytes)
            discardRest();
        else if (read->step == Read::Step::Text && decodedAsItComes(read->kind))
            read->decoder.emplace(read->kind, qsizetype(announced));
        else
            read->data.reserve(announced);
    } else if (read->incremental) {
        if (length == 0 && read->discarding) {
            abandonRead(); // the owner is done, and free to serve others
            return true;
        }
        if (length == 0) {
            read->incremental = false;
            if (read->decoder) {
                finish(read->offersText, read->decoder->take());
                return true;
            }
            const QByteArray data = std::exchange(read->data, {});
            received(false, data);
            return true;
        }
        read->received += length;
        if (!read->discarding && read->received > MaxTextBytes)
            discardRest();
        if (read->decoder)
            read->decoder->add(QByteArrayView(bytes, length));
        else if (!read->discarding)
            read->data.append(bytes, length);
    } else {
        if (length > MaxTextBytes) {
            drop(DropReason::TooLarge);
            return true;
        }
        received(false, QByteArrayView(bytes, length));
        return true;
    }
    if (std::exchange(read->newValueSeen, false))
        read->pendingReply = xcb_get_property(m_xcb->conn, 1, read->window, read->property,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, WholeProperty)
                                 .sequence;
    return true;
}

void X11ClipboardSource::beginRead(quint32 owner, quint32 time) {
    abandonRead();
    if (owner == XCB_NONE) {
        // The owner went away and nobody took its place.
        finish(false, {});
        return;
    }
    m_read = std::make_unique<Read>();
    m_read->owner = owner;
    m_read->time = time;
    m_read->window = xcb_generate_id(m_xcb->conn);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_xcb->conn, XCB_COPY_FROM_PARENT, m_read->window, m_xcb->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    m_timer.start();
    m_transferTimer.start();
    convert(m_xcb->atom.targets);
}

void X11ClipboardSource::convert(quint32 target) {
    Read *read = m_read.get();
    read->target = target;
    read->incremental = false;
    read->newValueSeen = false;
    read->data.clear();
    read->converting = true;
    read->decoder.reset();
    xcb_convert_selection(m_xcb->conn, read->window, m_xcb->atom.clipboard, target,
                          m_xcb->atom.property, read->time);
}

// The owner's answer for the current target: its bytes, or a refusal.
void X11ClipboardSource::received(bool refused, QByteArrayView data) {
    Read *read = m_read.get();
    const auto &atom = m_xcb->atom;
    switch (read->step) {
    case Read::Step::Targets: {
        if (!refused) {
            const auto *atoms = reinterpret_cast<const xcb_atom_t *>(data.constData());
            read->offered.assign(atoms, atoms + data.size() / sizeof(xcb_atom_t));
        }
        // What counts as text for Qt: its text/plain targets, and URL lists.
        for (xcb_atom_t a : {atom.utf8String, xcb_atom_t(XCB_ATOM_STRING), atom.text,
                             atom.textPlain, atom.uriList, atom.mozUrl})
            read->offersText = read->offersText || read->offers(a);
        if (read->offers(atom.passwordHint)) {
            read->step = Read::Step::Hint;
            convert(atom.passwordHint);
            return;
        }
        chooseTextTarget();
        return;
    }
    case Read::Step::Hint:
        // A marker whose value cannot be read is taken at its word: never read it aloud.
        if (refused || data.toByteArray().replace('\0', "") == "secret") {
            finish(false, {});
            return;
        }
        chooseTextTarget();
        return;
    case Read::Step::Text:
        if (refused && read->kind == Kind::Utf8Charset) {
            // Qt then goes on with its text/plain targets.
            read->offered.erase(
                std::remove(read->offered.begin(), read->offered.end(), atom.textPlainUtf8),
                read->offered.end());
            chooseTextTarget();
            return;
        }
        finish(read->offersText, refused ? QString() : decode(data, read->kind));
        return;
    }
}

// Qt's order for text(): text/plain;charset=utf-8, then UTF8_STRING, STRING, TEXT and
// text/plain, then the URLs of a URL list.
void X11ClipboardSource::chooseTextTarget() {
    Read *read = m_read.get();
    const auto &atom = m_xcb->atom;
    const std::pair<xcb_atom_t, Kind> order[] = {{atom.textPlainUtf8, Kind::Utf8Charset},
                                                 {atom.utf8String, Kind::Utf8},
                                                 {XCB_ATOM_STRING, Kind::Latin1},
                                                 {atom.text, Kind::Latin1},
                                                 {atom.textPlain, Kind::PlainText},
                                                 {atom.uriList, Kind::UriList},
                                                 {atom.mozUrl, Kind::MozUrl}};
    for (const auto &[target, kind] : order) {
        if (read->offers(target)) {
            read->step = Read::Step::Text;
            read->kind = kind;
            convert(target);
            return;
        }
    }
    finish(read->offersText, {});
}

void X11ClipboardSource::finish(bool hasText, QString text) {
    abandonRead();
    m_hasText = hasText;
    m_text = std::move(text);
    m_announceChange = true;
}

// Forgets the read under way: its window goes, with whatever its owner still sends there.
void X11ClipboardSource::abandonRead() {
    m_timer.stop();
    m_deferred.reset();
    m_transferTimer.stop();
    if (!m_read)
        return;
    if (m_read->pendingReply)
        xcb_discard_reply(m_xcb->conn, *m_read->pendingReply);
    xcb_destroy_window(m_xcb->conn, m_read->window);
    m_read.reset();
}

// Gives up the change being read; the text of the last one stays.
void X11ClipboardSource::drop(DropReason reason) {
    abandonRead();
    m_announceDrop = reason;
}

// Too large to keep: the change is given up at once, but the rest of its chunks are still taken
// (and thrown away) until the owner ends or the time is up, since many owners serve one
// transfer at a time and would wait for ever on a requestor that went away.
void X11ClipboardSource::discardRest() {
    Read *read = m_read.get();
    read->discarding = true;
    read->decoder.reset();
    read->data = QByteArray();
    m_announceDrop = DropReason::TooLarge;
}

void X11ClipboardSource::timedOut(DropReason reason) {
    if (!m_read || m_failed)
        return;
    const auto deferred = std::exchange(m_deferred, std::nullopt);
    if (deferred) {
        // Only the superseded change is lost; the newer one is asked for now.
        abandonRead();
        beginRead(deferred->first, deferred->second);
        xcb_flush(m_xcb->conn);
        return;
    }
    if (m_read->discarding)
        abandonRead(); // announced already
    else
        drop(reason);
    drain();
}

void X11ClipboardSource::fail() {
    if (m_failed)
        return;
    m_failed = true;
    m_timer.stop();
    m_read.reset(); // the connection is gone: nothing to send any more
    if (m_notifier)
        m_notifier->setEnabled(false);
    m_announceFailure = true;
}
