// From another program's copy on a Wayland desktop to the Wayland clipboard source: how long
// until the change is announced with its whole text. Needs a compositor with data-control:
//   KAVIX_WAYLAND_DISPLAY=/path/to/socket wayland_clipboard_bench [--runs N]
// (or WAYLAND_DISPLAY; scripts/wayland-test-session.sh starts a headless sway). wl-copy sets
// the clipboard; the clock starts when wl-copy has all the text on its input. wl-copy's own
// start (it copies its input through cat, then connects) is part of that figure, so a second row
// has a data-control client inside this process set the clipboard: the compositor's round trip
// and the transfer alone.
#include "bench/bench_support.h"
#include "platform/wayland/wayland_clipboard_source.h"
#include "tests/support/wayland_copies.h"
#include "tests/support/wayland_offering_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

QString cell(std::vector<double> v) {
    if (v.empty())
        return QStringLiteral("n/a");
    std::sort(v.begin(), v.end());
    return QStringLiteral("%1 (%2–%3)")
        .arg(v[v.size() / 2], 0, 'f', 2)
        .arg(v.front(), 0, 'f', 2)
        .arg(v.back(), 0, 'f', 2);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int runs = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, atoi(argv[i + 1]));
    QByteArray display = qgetenv("KAVIX_WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty()) {
        std::printf(
            "wayland clipboard bench: n/a (set KAVIX_WAYLAND_DISPLAY or WAYLAND_DISPLAY)\n");
        return 0;
    }
    WaylandClipboardSource source(nullptr, display);
    if (!source.start() ||
        !runUntil([&] { return source.isWatching() || !source.isActive(); }, 5000) ||
        !source.isWatching()) {
        std::printf("wayland clipboard bench: n/a (no data-control at %s)\n", display.constData());
        return 0;
    }
    source.setReadTimeout(30000);

    QElapsedTimer clock;
    clock.start();
    qint64 copied = 0, announced = -1;
    QObject::connect(&source, &ClipboardSource::changed, [&] { announced = clock.nsecsElapsed(); });

    struct Row {
        const char *name;
        QString text;
        int runs;
    };
    const std::vector<Row> rows = {{"20 words", words(20), runs},
                                   {"1 MB", paragraphs(1'000'000), std::max(3, runs / 4)}};
    std::printf(
        "Times in ms from wl-copy having the text to changed() with the whole text "
        "(%s): median (min–max).\n\n| text | runs | change with its text |\n|---|---|---|\n",
        source.protocolName());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(display));
    for (const Row &row : rows) {
        std::vector<double> times;
        std::vector<std::unique_ptr<QProcess>> owners; // each ends when the next one copies
        const QByteArray utf8 = row.text.toUtf8();
        for (int i = 0; i < row.runs; ++i) {
            auto owner = std::make_unique<QProcess>();
            owner->setProcessEnvironment(environment);
            owner->start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground")});
            if (!owner->waitForStarted(5000))
                break;
            owner->write(utf8);
            while (owner->bytesToWrite() > 0 && owner->waitForBytesWritten(5000)) {
            }
            owner->closeWriteChannel();
            copied = clock.nsecsElapsed();
            announced = -1;
            owners.push_back(std::move(owner));
            if (runUntil([&] { return announced >= 0; }, 30000) && source.text() == row.text)
                times.push_back(double(announced - copied) / 1e6);
        }
        EndWaylandCopies(owners, environment);
        std::printf("| %s, wl-copy | %d | %s |\n", row.name, int(times.size()),
                    qPrintable(cell(times)));
        std::fflush(stdout);
    }

    WaylandOfferingClient client(display);
    std::vector<double> times;
    const QString text = words(20);
    for (int i = 0; i < runs && client.isConnected(); ++i) {
        announced = -1;
        copied = clock.nsecsElapsed();
        client.offer({{"text/plain;charset=utf-8", text.toUtf8()}});
        // The last wl-copy, killed above, may still empty the clipboard first.
        if (runUntil([&] { return announced >= 0 && source.text() == text; }, 30000))
            times.push_back(double(announced - copied) / 1e6);
    }
    std::printf("| 20 words, data-control client in this process | %d | %s |\n", int(times.size()),
                qPrintable(cell(times)));
    return 0;
}
