// Another program owning an X selection, for the clipboard tests and benchmarks. Unlike xclip it
// can offer several targets at once, hand large values out incrementally in small chunks, take
// the selection again and again as fast as the server lets it, or take it and never answer.
//
//   x11_selection_owner [--selection clipboard|primary] [--target NAME VALUE]...
//                       [--target-hex NAME HEX]... [--target-file NAME PATH]...
//                       [--incr-chunk BYTES] [--incr-endless] [--incr-interval MS]
//                       [--storm SECONDS [--rate PER_SECOND]] [--ignore-requests] [--freeze]
//                       [--one-request-at-a-time]
//   x11_selection_owner --kill-client XID
//
// Prints "owned" once it owns the selection; --freeze then stops the process (SIGSTOP) before
// it has seen a single request, as a hung program would. --storm re-takes it for that long, each
// time with the value of every target ending in " <n>", then prints "done <n>" and keeps the last
// value; --rate paces the changes, answering requests in between. --incr-endless hands a value out
// incrementally for ever (the value over and over, never the empty chunk that ends it), as a
// buggy or hostile program would; --incr-interval waits that long before each chunk. Exits when
// another program takes the selection, or after --kill-client has closed the connection of the
// client that made XID.
// --one-request-at-a-time behaves as an XWayland bridge that serves one request at a time: it
// answers each request only after a while, takes the selection again (same window) when the
// first request comes, as a bridge does when the Wayland side offers the copy anew, and prints
// "overlap" for a request that comes while it still holds another.
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

xcb_connection_t *conn = nullptr;
xcb_window_t window = 0;
xcb_atom_t selection = 0;
xcb_atom_t atomTargets = 0, atomTimestamp = 0, atomIncr = 0, atomInteger = 0;
xcb_timestamp_t ownedSince = XCB_CURRENT_TIME;
bool ignoreRequests = false;
bool oneAtATime = false;
bool retaken = false;
std::optional<xcb_selection_request_event_t> held;
std::chrono::steady_clock::time_point heldSince;
bool freeze = false;
size_t incrChunk = 256 * 1024; // values longer than this go out incrementally
double stormRate = 0;          // changes a second; 0: as fast as the server goes
bool incrEndless = false;
int incrIntervalMs = 0;

struct Target {
    xcb_atom_t atom;
    std::string base;  // the value as given
    std::string value; // what is handed out now
};
std::vector<Target> targets;

// An incremental transfer under way: the next chunk goes out when the requestor deletes the
// property.
struct Transfer {
    xcb_atom_t type;
    std::string data;
    size_t offset = 0;
    bool done = false;
};
std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "x11_selection_owner: %s\n", what);
    std::exit(2);
}

xcb_atom_t intern(const std::string &name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, uint16_t(name.size()), name.data()), nullptr);
    if (!reply)
        die("cannot intern an atom");
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

void roundTrip() {
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

std::string fromHex(const char *hex) {
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], 0};
        out += char(std::strtol(pair, nullptr, 16));
    }
    return out;
}

std::string readFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read a target's file");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A server timestamp, the ICCCM way: a zero-length property change and its notify event.
xcb_timestamp_t serverTime() {
    xcb_change_property(conn, XCB_PROP_MODE_APPEND, window, atomTimestamp, XCB_ATOM_INTEGER, 32, 0,
                        nullptr);
    xcb_flush(conn);
    for (;;) {
        xcb_generic_event_t *event = xcb_wait_for_event(conn);
        if (!event)
            die("lost the connection");
        const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        const xcb_timestamp_t time =
            found ? reinterpret_cast<xcb_property_notify_event_t *>(event)->time : 0;
        std::free(event);
        if (found)
            return time;
    }
}

void notify(const xcb_selection_request_event_t &request, xcb_atom_t property) {
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request.time;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.property = property;
    xcb_send_event(conn, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
}

void answer(const xcb_selection_request_event_t &request) {
    // Old clients ask with property None and mean the target's name.
    const xcb_atom_t property = request.property ? request.property : request.target;
    if (request.target == atomTargets) {
        std::vector<xcb_atom_t> list{atomTargets, atomTimestamp};
        for (const Target &t : targets)
            list.push_back(t.atom);
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                            32, uint32_t(list.size()), list.data());
        notify(request, property);
        return;
    }
    if (request.target == atomTimestamp) {
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, atomInteger,
                            32, 1, &ownedSince);
        notify(request, property);
        return;
    }
    for (const Target &t : targets) {
        if (t.atom != request.target)
            continue;
        if (incrChunk > 0 && (t.value.size() > incrChunk || incrEndless)) {
            const uint32_t size = uint32_t(t.value.size());
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(conn, request.requestor, XCB_CW_EVENT_MASK, &mask);
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, atomIncr,
                                32, 1, &size);
            transfers[{request.requestor, property}] = Transfer{t.atom, t.value};
        } else {
            xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, t.atom, 8,
                                uint32_t(t.value.size()), t.value.data());
        }
        notify(request, property);
        return;
    }
    notify(request, XCB_NONE);
}

// The requestor took the last chunk: hand out the next one, or the empty one that ends it.
void sendNextChunk(const xcb_property_notify_event_t &event) {
    auto it = transfers.find({event.window, event.atom});
    if (it == transfers.end() || event.state != XCB_PROPERTY_DELETE)
        return;
    Transfer &transfer = it->second;
    if (transfer.done) {
        transfers.erase(it);
        return;
    }
    if (incrIntervalMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(incrIntervalMs));
    if (incrEndless) {
        std::string chunk;
        while (chunk.size() < incrChunk)
            chunk += transfer.data;
        chunk.resize(incrChunk);
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, event.window, event.atom, transfer.type, 8,
                            uint32_t(chunk.size()), chunk.data());
        return;
    }
    const size_t length = std::min(incrChunk, transfer.data.size() - transfer.offset);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, event.window, event.atom, transfer.type, 8,
                        uint32_t(length), transfer.data.data() + transfer.offset);
    transfer.offset += length;
    transfer.done = length == 0;
}

// Returns false once the selection is lost.
bool handle(xcb_generic_event_t *event) {
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_REQUEST: {
        const auto &request = *reinterpret_cast<xcb_selection_request_event_t *>(event);
        if (oneAtATime) {
            if (held) {
                std::printf("overlap\n");
                std::fflush(stdout);
                answer(*held);
            }
            held = request;
            heldSince = std::chrono::steady_clock::now();
            if (!std::exchange(retaken, true))
                xcb_set_selection_owner(conn, window, selection, XCB_CURRENT_TIME);
        } else if (!ignoreRequests) {
            answer(request);
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY:
        sendNextChunk(*reinterpret_cast<xcb_property_notify_event_t *>(event));
        break;
    case XCB_SELECTION_CLEAR:
        return false;
    }
    return true;
}

bool handlePending() {
    while (xcb_generic_event_t *event = xcb_poll_for_event(conn)) {
        const bool keep = handle(event);
        std::free(event);
        if (!keep)
            return false;
    }
    return !xcb_connection_has_error(conn);
}

void own(xcb_timestamp_t time) {
    xcb_set_selection_owner(conn, window, selection, time);
}

// Takes the selection again and again for `seconds`; returns how many times.
long storm(double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    long count = 0;
    while (Clock::now() < end) {
        ++count;
        for (Target &t : targets)
            t.value = t.base + " " + std::to_string(count);
        own(XCB_CURRENT_TIME);
        // Keep pace with the server rather than queueing without end.
        if (count % 16 == 0 || stormRate > 0)
            roundTrip();
        if (!handlePending())
            std::exit(0);
        if (stormRate <= 0)
            continue;
        const auto next = start + std::chrono::duration<double>(double(count) / stormRate);
        for (auto now = Clock::now(); now < next && now < end; now = Clock::now()) {
            xcb_flush(conn);
            pollfd fd{xcb_get_file_descriptor(conn), POLLIN, 0};
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
            poll(&fd, 1, int(wait.count()) + 1);
            if (!handlePending())
                std::exit(0);
        }
    }
    return count;
}

} // namespace

int main(int argc, char **argv) {
    int screenNumber = 0;
    conn = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn))
        die("cannot connect to the X server");
    std::string selectionName = "CLIPBOARD";
    double stormSeconds = 0;
    std::vector<std::pair<std::string, std::string>> given;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--kill-client" && next) {
            xcb_kill_client(conn, uint32_t(std::strtoul(next, nullptr, 0)));
            roundTrip();
            return 0;
        } else if (arg == "--selection" && next) {
            selectionName = std::string(next) == "primary" ? "PRIMARY" : "CLIPBOARD";
            ++i;
        } else if ((arg == "--target" || arg == "--target-hex" || arg == "--target-file") &&
                   i + 2 < argc) {
            const char *value = argv[i + 2];
            if (arg == "--target")
                given.emplace_back(next, value);
            else if (arg == "--target-hex")
                given.emplace_back(next, fromHex(value));
            else
                given.emplace_back(next, readFile(value));
            i += 2;
        } else if (arg == "--incr-chunk" && next) {
            incrChunk = std::strtoul(next, nullptr, 0);
            ++i;
        } else if (arg == "--incr-endless") {
            incrEndless = true;
        } else if (arg == "--incr-interval" && next) {
            incrIntervalMs = int(std::strtol(next, nullptr, 0));
            ++i;
        } else if (arg == "--storm" && next) {
            stormSeconds = std::strtod(next, nullptr);
            ++i;
        } else if (arg == "--rate" && next) {
            stormRate = std::strtod(next, nullptr);
            ++i;
        } else if (arg == "--ignore-requests") {
            ignoreRequests = true;
        } else if (arg == "--one-request-at-a-time") {
            oneAtATime = true;
        } else if (arg == "--freeze") {
            freeze = true;
        } else {
            die("unknown argument");
        }
    }

    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    window = xcb_generate_id(conn);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    selection = intern(selectionName);
    atomTargets = intern("TARGETS");
    atomTimestamp = intern("TIMESTAMP");
    atomIncr = intern("INCR");
    atomInteger = intern("INTEGER");
    for (const auto &[name, value] : given)
        targets.push_back({intern(name), value, value});

    ownedSince = serverTime();
    own(ownedSince);
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, selection), nullptr);
    if (!owner || owner->owner != window)
        die("could not take the selection");
    std::free(owner);
    std::printf("owned\n");
    std::fflush(stdout);
    if (freeze)
        std::raise(SIGSTOP);

    if (stormSeconds > 0) {
        const long count = storm(stormSeconds);
        xcb_flush(conn);
        std::printf("done %ld\n", count);
        std::fflush(stdout);
    }

    while (oneAtATime) {
        xcb_flush(conn);
        pollfd fd{xcb_get_file_descriptor(conn), POLLIN, 0};
        poll(&fd, 1, 10);
        if (!handlePending())
            return 0;
        if (held && std::chrono::steady_clock::now() - heldSince > std::chrono::milliseconds(100)) {
            answer(*held);
            held.reset();
        }
    }
    for (;;) {
        xcb_flush(conn);
        xcb_generic_event_t *event = xcb_wait_for_event(conn);
        if (!event)
            return 0;
        const bool keep = handle(event);
        std::free(event);
        if (!keep)
            return 0;
    }
}
