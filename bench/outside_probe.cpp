// Times a program from outside its process, the way a user meets it: from exec to its window
// being mapped, its memory and CPU while idle, and from a clipboard change or a click to the
// sound arriving at (or leaving) the sound server. Prints key=value lines for bench/run.sh.
//
//   outside_probe map [--log FILE] [--rss-after MS] [--idle S] [--keep] [--timeout S] -- PROGRAM...
//   outside_probe idle --pid PID --seconds S
//   outside_probe onset --clip FILE [--selection primary] [--from-then] [--then SHELL-COMMAND]
//                       [--timeout S]
//   outside_probe silence [--quiet-ms MS] [--timeout S]    clicks where the pointer is
//   outside_probe quiet [--quiet-ms MS] [--timeout S]
//
// The monitor, its rate and channels come from OUTSIDE_PROBE_DEVICE, _RATE and _CHANNELS.
//
// Every time is CLOCK_MONOTONIC. Audio is read from the sink's monitor in 1 ms fragments; a sample
// is dated by when its fragment was read, less its place in it. (The stream's reported latency is
// not subtracted: it jumps when a playback stream joins the sink and would date sound too early.)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#ifdef HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif

#ifdef HAVE_PULSE
#include <pulse/error.h>
#include <pulse/simple.h>
#endif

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
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void fail(const std::string &message) {
    std::printf("error=%s\n", message.c_str());
    std::fflush(stdout);
    std::exit(2);
}

struct Args {
    std::vector<std::string> words;
    std::vector<std::string> command; // after "--"

    explicit Args(int argc, char **argv) {
        int i = 2;
        for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
            words.emplace_back(argv[i]);
        for (++i; i < argc; ++i)
            command.emplace_back(argv[i]);
    }
    bool flag(const char *name) const {
        return std::find(words.begin(), words.end(), name) != words.end();
    }
    std::optional<std::string> value(const char *name) const {
        auto it = std::find(words.begin(), words.end(), name);
        if (it == words.end() || it + 1 == words.end())
            return std::nullopt;
        return *(it + 1);
    }
    double number(const char *name, double fallback) const {
        auto v = value(name);
        return v ? std::stod(*v) : fallback;
    }
};

// Starts a program in its own process group so that it can be stopped with all its children.
pid_t spawn(const std::vector<std::string> &command, const char *stdinPath, const char *logPath) {
    pid_t pid = fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        if (stdinPath) {
            int fd = open(stdinPath, O_RDONLY);
            if (fd < 0)
                _exit(127);
            dup2(fd, 0);
            close(fd);
        }
        int out = open(logPath ? logPath : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
            close(out);
        }
        std::vector<char *> argv;
        for (const auto &word : command)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

void stopGroup(pid_t pid) {
    kill(-pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// ---- process accounting -------------------------------------------------------------------

struct Usage {
    long long ticks = 0;     // utime + stime of the whole process, dead threads included
    long long cpuNs = 0;     // time on a CPU, summed over live threads (schedstat)
    long long voluntary = 0; // sleeps that ended in a wake-up, summed over live threads
    long long involuntary = 0;
    int threads = 0;
};

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long long statusField(const std::string &status, const char *key) {
    auto at = status.find(key);
    if (at == std::string::npos)
        return -1;
    return std::atoll(status.c_str() + at + std::strlen(key));
}

Usage usageOf(pid_t pid) {
    Usage u;
    const std::string base = "/proc/" + std::to_string(pid);
    std::string stat = readFile(base + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return u;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Fields after the name start at 3 (state); utime and stime are 14 and 15.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15)
            u.ticks += std::atoll(field.c_str());
        if (index == 15)
            break;
    }
    if (DIR *dir = opendir((base + "/task").c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = base + "/task/" + entry->d_name;
            std::string status = readFile(task + "/status");
            u.voluntary += std::max(0LL, statusField(status, "voluntary_ctxt_switches:"));
            u.involuntary += std::max(0LL, statusField(status, "nonvoluntary_ctxt_switches:"));
            u.cpuNs += std::atoll(readFile(task + "/schedstat").c_str());
            ++u.threads;
        }
        closedir(dir);
    }
    return u;
}

void reportIdle(pid_t pid, double seconds) {
    Usage before = usageOf(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Usage after = usageOf(pid);
    std::printf("idle_seconds=%g\nidle_ticks=%lld\nidle_cpu_us=%.1f\nidle_wakeups=%lld\n"
                "idle_involuntary=%lld\nthreads=%d\n",
                seconds, after.ticks - before.ticks, (after.cpuNs - before.cpuNs) / 1000.0,
                after.voluntary - before.voluntary, after.involuntary - before.involuntary,
                after.threads);
    if (after.threads != before.threads)
        std::printf("threads_before=%d\n", before.threads);
}

// ---- X11 ----------------------------------------------------------------------------------

Display *openDisplay() {
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        fail("cannot open the X display");
    return display;
}

std::optional<long> windowPid(Display *display, Window window) {
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char *data = nullptr;
    std::optional<long> result;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &rest, &data) == Success &&
        data && count == 1 && format == 32)
        result = *reinterpret_cast<long *>(data);
    if (data)
        XFree(data);
    return result;
}

int commandMap(const Args &args) {
    if (args.command.empty())
        fail("map needs a program after --");
    Display *display = openDisplay();
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    auto log = args.value("--log");
    const auto start = Clock::now();
    pid_t pid = spawn(args.command, nullptr, log ? log->c_str() : nullptr);
    const auto deadline = start + std::chrono::duration<double>(args.number("--timeout", 20));

    std::optional<Clock::time_point> mapped;
    while (!mapped && Clock::now() < deadline) {
        if (!XPending(display)) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 20);
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                std::printf("map_ms=n/a (the program exited before mapping a window)\n");
                return 1;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.event != root)
            continue;
        const auto when = Clock::now();
        // A window of another client (none is expected on our own server) would not carry our pid.
        auto owner = windowPid(display, event.xmap.window);
        if (owner && *owner != pid)
            continue;
        mapped = when;
    }
    if (!mapped) {
        std::printf("map_ms=n/a (no window mapped within the timeout)\n");
        stopGroup(pid);
        return 1;
    }
    std::printf("map_ms=%.2f\npid=%d\n", msBetween(start, *mapped), pid);
    std::fflush(stdout);

    std::this_thread::sleep_until(
        *mapped + std::chrono::duration<double, std::milli>(args.number("--rss-after", 1000)));
    std::printf("rss_kb=%lld\n",
                statusField(readFile("/proc/" + std::to_string(pid) + "/status"), "VmRSS:"));
    if (double seconds = args.number("--idle", 0); seconds > 0)
        reportIdle(pid, seconds);
    std::fflush(stdout);
    XCloseDisplay(display);
    if (!args.flag("--keep"))
        stopGroup(pid);
    return 0;
}

// ---- audio --------------------------------------------------------------------------------

#ifdef HAVE_PULSE

int envNumber(const char *name, int fallback) {
    const char *value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// The sink's own format (bench/run.sh passes it), so that no resampler delays what is read.
const int Rate = envNumber("OUTSIDE_PROBE_RATE", 44100);
const int Channels = std::clamp(envNumber("OUTSIDE_PROBE_CHANNELS", 2), 1, 8);
const int FragmentFrames = std::max(1, Rate / 1000); // 1 ms
constexpr int Threshold = 64;                        // of 32767; espeak-ng's silence is exact zeros

class MonitorReader {
public:
    MonitorReader() {
        pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(Rate),
                              static_cast<uint8_t>(Channels)};
        const char *device = std::getenv("OUTSIDE_PROBE_DEVICE");
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(FragmentFrames * Channels * 2);
        m_buffer.resize(static_cast<size_t>(FragmentFrames * Channels));
        int error = 0;
        m_stream = pa_simple_new(nullptr, "outside_probe", PA_STREAM_RECORD,
                                 device && *device ? device : "@DEFAULT_MONITOR@", "monitor",
                                 &format, nullptr, &attr, &error);
        if (!m_stream)
            fail(std::string("cannot record the sink's monitor: ") + pa_strerror(error));
        // Let the stream settle so that later reads are steady.
        for (int i = 0; i < 30; ++i)
            read();
    }
    ~MonitorReader() { pa_simple_free(m_stream); }

    struct Chunk {
        Clock::time_point end; // when the chunk's last frame was rendered
        int firstLoud = -1;    // frame index, -1 for none
        int lastLoud = -1;
    };

    Chunk read() {
        int error = 0;
        if (pa_simple_read(m_stream, m_buffer.data(), m_buffer.size() * sizeof(int16_t), &error) <
            0)
            fail(std::string("reading the monitor failed: ") + pa_strerror(error));
        Chunk chunk;
        chunk.end = Clock::now();
        for (int frame = 0; frame < FragmentFrames; ++frame) {
            for (int c = 0; c < Channels; ++c) {
                if (std::abs(int(m_buffer[frame * Channels + c])) > Threshold) {
                    if (chunk.firstLoud < 0)
                        chunk.firstLoud = frame;
                    chunk.lastLoud = frame;
                }
            }
        }
        return chunk;
    }

    static Clock::time_point frameTime(const Chunk &chunk, int frame) {
        return chunk.end - std::chrono::microseconds((FragmentFrames - frame) * 1000000LL / Rate);
    }

    // Waits until nothing has sounded for quietMs; false at the deadline.
    bool waitQuiet(double quietMs, Clock::time_point deadline) {
        auto lastLoud = Clock::now();
        while (Clock::now() < deadline) {
            auto chunk = read();
            if (chunk.lastLoud >= 0)
                lastLoud = chunk.end;
            else if (msBetween(lastLoud, chunk.end) >= quietMs)
                return true;
        }
        return false;
    }

private:
    pa_simple *m_stream = nullptr;
    std::vector<int16_t> m_buffer;
};

Window clipboardOwner(Display *display, Atom clipboard) {
    return XGetSelectionOwner(display, clipboard);
}

int commandOnset(const Args &args) {
    auto clip = args.value("--clip");
    if (!clip)
        fail("onset needs --clip FILE");
    const double timeout = args.number("--timeout", 30);
    MonitorReader monitor;
    if (!monitor.waitQuiet(200, after(10))) {
        std::printf("onset_ms=n/a (the sink never went quiet before the run)\n");
        return 1;
    }
    // --selection primary: the text is selected rather than copied.
    const std::string selection = args.value("--selection").value_or("clipboard");
    Display *display = openDisplay();
    Atom clipboard = selection == "primary" ? XA_PRIMARY : XInternAtom(display, "CLIPBOARD", False);
    const Window before = clipboardOwner(display, clipboard);

    const auto exec = Clock::now();
    pid_t setter = spawn({"xclip", "-selection", selection}, clip->c_str(), nullptr);
    // The clipboard counts as set when the new owner holds the selection.
    Clock::time_point owned;
    for (;;) {
        Window owner = clipboardOwner(display, clipboard);
        owned = Clock::now();
        if (owner != None && owner != before)
            break;
        if (msBetween(exec, owned) > 10000) {
            std::printf("onset_ms=n/a (xclip never took the clipboard)\n");
            return 1;
        }
    }
    std::printf("owned_ms=%.2f\n", msBetween(exec, owned));
    std::optional<pid_t> reader;
    if (auto then = args.value("--then")) {
        // --from-then: the clock starts with the command, as when a key runs it.
        if (args.flag("--from-then"))
            owned = Clock::now();
        reader = spawn({"/bin/sh", "-c", *then}, nullptr, nullptr);
    }

    const auto deadline = owned + std::chrono::duration<double>(timeout);
    std::optional<Clock::time_point> onset;
    while (!onset && Clock::now() < deadline) {
        auto chunk = monitor.read();
        if (chunk.firstLoud >= 0)
            onset = MonitorReader::frameTime(chunk, chunk.firstLoud);
    }
    if (std::getenv("OUTSIDE_PROBE_DEBUG")) {
        auto ns = [](Clock::time_point t) {
            return static_cast<long long>(t.time_since_epoch().count());
        };
        std::printf("owned_at_ns=%lld\n", ns(owned));
        if (onset)
            std::printf("onset_at_ns=%lld\n", ns(*onset));
    }
    if (onset)
        std::printf("onset_ms=%.2f\n", std::max(0.0, msBetween(owned, *onset)));
    else
        std::printf("onset_ms=n/a (no sound within %gs)\n", timeout);
    if (reader)
        stopGroup(*reader);
    // xclip serves the selection from a child of its own; that one ends when it loses the
    // clipboard.
    waitpid(setter, nullptr, 0);
    XCloseDisplay(display);
    return onset ? 0 : 1;
}

int commandSilence(const Args &args) {
    const double timeout = args.number("--timeout", 10);
    const double quietMs = args.number("--quiet-ms", 500);
    MonitorReader monitor;
    // Sound must be playing before the click, else there is nothing to measure.
    bool sounding = false;
    for (auto until = Clock::now() + std::chrono::seconds(3); !sounding && Clock::now() < until;)
        sounding = monitor.read().firstLoud >= 0;
    if (!sounding) {
        std::printf("silence_ms=n/a (nothing was sounding before the click)\n");
        return 1;
    }
    // The click counts from its release, which is when a button acts; the pointer already rests
    // on the button. With XTest the release is dated when the server has taken it, else when
    // xdotool (press, 12 ms, release) has exited.
    std::optional<Clock::time_point> clicked;
    std::optional<pid_t> clicker;
#ifdef HAVE_XTEST
    Display *display = openDisplay();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    clicked = Clock::now();
    XCloseDisplay(display);
#else
    clicker = spawn({"xdotool", "click", "1"}, nullptr, nullptr);
#endif
    Clock::time_point lastLoud = Clock::now();
    int status = 0;
    const auto deadline = after(timeout);
    while (Clock::now() < deadline) {
        auto chunk = monitor.read();
        if (!clicked && waitpid(*clicker, &status, WNOHANG) == *clicker)
            clicked = Clock::now();
        if (chunk.lastLoud >= 0)
            lastLoud = MonitorReader::frameTime(chunk, chunk.lastLoud + 1);
        else if (clicked && msBetween(std::max(lastLoud, *clicked), chunk.end) >= quietMs) {
            // Negative: the last sound ended before the release (a gap between words).
            std::printf("silence_raw_ms=%.2f\n", msBetween(*clicked, lastLoud));
            std::printf("silence_ms=%.2f\n", std::max(0.0, msBetween(*clicked, lastLoud)));
            return 0;
        }
    }
    if (!clicked && clicker)
        waitpid(*clicker, &status, 0);
    std::printf("silence_ms=n/a (still sounding %gs after the click)\n", timeout);
    return 1;
}

int commandQuiet(const Args &args) {
    MonitorReader monitor;
    bool quiet =
        monitor.waitQuiet(args.number("--quiet-ms", 300), after(args.number("--timeout", 10)));
    std::printf("quiet=%d\n", quiet ? 1 : 0);
    return quiet ? 0 : 1;
}

#else

int noPulse(const char *key) {
    std::printf("%s=n/a (built without libpulse-simple)\n", key);
    return 1;
}
int commandOnset(const Args &) {
    return noPulse("onset_ms");
}
int commandSilence(const Args &) {
    return noPulse("silence_ms");
}
int commandQuiet(const Args &) {
    return noPulse("quiet");
}

#endif

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: outside_probe map|idle|onset|silence|quiet ...\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    Args args(argc, argv);
    const std::string command = argv[1];
    if (command == "map")
        return commandMap(args);
    if (command == "idle") {
        auto pid = args.value("--pid");
        if (!pid)
            fail("idle needs --pid");
        reportIdle(std::stoi(*pid), args.number("--seconds", 10));
        return 0;
    }
    if (command == "onset")
        return commandOnset(args);
    if (command == "silence")
        return commandSilence(args);
    if (command == "quiet")
        return commandQuiet(args);
    fail("unknown command " + command);
}
