// Times how long a running program's window stops answering while a text arrives on the
// clipboard: the text is copied with xclip, and the window is sent _NET_WM_PING after _NET_WM_PING
// (the next one a few ms after each answer), as a window manager asks whether a window is alive.
// The longest wait for an answer is the longest stall of the program's event loop, to within the
// gap between pings. Prints key=value lines for bench/run.sh.
//
//   stall_probe --pid PID [--clip FILE] [--seconds S] [--gap-ms MS]
//
// Without --clip it only pings, for a figure of the idle window. Also prints the program's
// resident memory (VmRSS) and its peak so far (VmHWM) at the end.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void fail(const std::string &message) {
    std::printf("error=%s\n", message.c_str());
    std::exit(2);
}

const char *argValue(int argc, char **argv, const char *name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

long long statusField(pid_t pid, const char *key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::stringstream s;
    s << in.rdbuf();
    const std::string status = s.str();
    const auto at = status.find(key);
    return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + std::strlen(key));
}

// The top-level window whose _NET_WM_PID is pid and that takes part in _NET_WM_PING.
std::optional<Window> windowOf(Display *display, pid_t pid) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, rest;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &rest, &data) == Success &&
            data && items == 1 && format == 32 && *reinterpret_cast<long *>(data) == pid) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
        }
        if (data)
            XFree(data);
    }
    if (children)
        XFree(children);
    return found;
}

pid_t copyToClipboard(const char *path) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int in = open(path, O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execlp("xclip", "xclip", "-selection", "clipboard", static_cast<char *>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

} // namespace

int main(int argc, char **argv) {
    const char *pidText = argValue(argc, argv, "--pid");
    if (!pidText)
        fail("stall_probe needs --pid");
    const pid_t pid = pid_t(std::atol(pidText));
    const char *clip = argValue(argc, argv, "--clip");
    const double seconds =
        argValue(argc, argv, "--seconds") ? std::atof(argValue(argc, argv, "--seconds")) : 3.0;
    const int gapMs =
        argValue(argc, argv, "--gap-ms") ? std::atoi(argValue(argc, argv, "--gap-ms")) : 5;

    Display *display = XOpenDisplay(nullptr);
    if (!display)
        fail("cannot open the X display");
    const std::optional<Window> window = windowOf(display, pid);
    if (!window)
        fail("no window of the program");
    const Window root = DefaultRootWindow(display);
    // The answer goes to the root window, to those who listen there for its structure (Qt) or
    // manage its children (a window manager; none runs here).
    XSelectInput(display, root, StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    XSync(display, False);

    std::optional<pid_t> setter;
    if (clip)
        setter = copyToClipboard(clip);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    double longest = 0;
    long answered = 0;
    long serial = 0;
    bool unanswered = false;
    while (Clock::now() < end) {
        ++serial;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(ping);
        event.xclient.data.l[1] = serial; // stands in for the time stamp, and names the ping
        event.xclient.data.l[2] = long(*window);
        XSendEvent(display, *window, False, NoEventMask, &event);
        XFlush(display);
        const auto sent = Clock::now();
        bool pong = false;
        while (!pong) {
            while (!pong && XPending(display)) {
                XEvent reply;
                XNextEvent(display, &reply);
                pong = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                       Atom(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[1] == serial;
            }
            if (pong)
                break;
            // A ping unanswered when the time is up counts as long as it has waited.
            if (Clock::now() >= end + std::chrono::seconds(10)) {
                unanswered = true;
                break;
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 5);
        }
        longest = std::max(longest, msBetween(sent, Clock::now()));
        if (unanswered)
            break;
        ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    std::printf("stall_ms=%.2f\npings=%ld\n", longest, answered);
    if (unanswered)
        std::printf("unanswered=1\n");
    std::printf("rss_kb=%lld\nhwm_kb=%lld\n", statusField(pid, "VmRSS:"),
                statusField(pid, "VmHWM:"));
    if (setter) {
        // xclip keeps serving from a child of its own until another copy takes its place; the
        // text stays on the clipboard for whoever reads it next.
        waitpid(*setter, nullptr, WNOHANG);
    }
    XCloseDisplay(display);
    return 0;
}
