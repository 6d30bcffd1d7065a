// The X11 clipboard source under load, against a real X server:
//   DISPLAY=:N clipboard_storm_bench [--runs N] [--storm-seconds S]
// 1. Storms: another program (x11_selection_owner) takes the CLIPBOARD again and again, as fast
//    as the server lets it and paced at a few rates. Reported: the changes made, how many were
//    read to the end (changed()) and dropped, the changes handled a second (made / time until
//    the source held the last text), and this process's RSS before and after.
// 2. From a copy by xclip to changed() with the whole text: 20 words, 1 MB, 10 MB.
#include "bench/bench_support.h"
#include "platform/x11_clipboard_source.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double rssMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

struct Counts {
    int changed = 0;
    int dropped = 0;
};

// One storm: returns false when the owner program could not run.
bool storm(X11ClipboardSource &source, Counts &counts, double seconds, int rate) {
    QProcess owner;
    QStringList args{QStringLiteral("--storm"), QString::number(seconds),
                     QStringLiteral("--target"), QStringLiteral("UTF8_STRING"),
                     QStringLiteral("storm")};
    if (rate > 0)
        args << QStringLiteral("--rate") << QString::number(rate);
    const Counts before = counts;
    const quint64 seenBefore = source.changesSeen();
    const double rssBefore = rssMb();
    QElapsedTimer clock;
    clock.start();
    owner.start(QStringLiteral(X11_SELECTION_OWNER), args);
    if (!owner.waitForStarted(5000))
        return false;
    runUntil([&] { return owner.canReadLine() && owner.readLine().trimmed() == "owned"; }, 5000);
    QByteArray done;
    runUntil(
        [&] {
            if (owner.canReadLine())
                done = owner.readLine().trimmed();
            return done.startsWith("done") || owner.state() != QProcess::Running;
        },
        int(seconds * 1000) + 30000);
    const long made = done.mid(5).toLong();
    const QString last = QStringLiteral("storm %1").arg(made);
    const bool held = runUntil([&] { return source.text() == last; }, 30000);
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const double rssAfter = rssMb();
    std::printf("| %s | %ld | %llu | %d | %d | %s | %.0f | %.1f → %.1f |\n",
                rate > 0 ? qPrintable(QStringLiteral("%1/s").arg(rate)) : "unpaced", made,
                static_cast<unsigned long long>(source.changesSeen() - seenBefore),
                counts.changed - before.changed, counts.dropped - before.dropped,
                held ? "yes" : "no", held ? double(made) / elapsed : 0.0, rssBefore, rssAfter);
    std::fflush(stdout);
    owner.kill();
    owner.waitForFinished(5000);
    runUntil([&] { return !source.hasText(); }, 5000); // its going, before the next
    return true;
}

// ms from xclip having the whole text to changed() with all of it; < 0 when it did not come.
double copyOnce(X11ClipboardSource &source, const QByteArray &text) {
    const qsizetype length = QString::fromUtf8(text).size();
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard")});
    if (!xclip.waitForStarted(5000))
        return -1;
    xclip.write(text);
    while (xclip.bytesToWrite() > 0 && xclip.waitForBytesWritten(5000)) {
    }
    QElapsedTimer clock;
    qint64 at = -1;
    const auto connection = QObject::connect(&source, &ClipboardSource::changed, [&] {
        if (at < 0 && source.text().size() == length)
            at = clock.nsecsElapsed();
    });
    xclip.closeWriteChannel();
    clock.start();
    runUntil([&] { return at >= 0; }, 60000);
    QObject::disconnect(connection);
    xclip.kill();
    xclip.waitForFinished(5000);
    runUntil([&] { return !source.hasText(); }, 5000);
    return at < 0 ? -1 : double(at) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    int runs = 10;
    double stormSeconds = 2;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, atoi(argv[i + 1]));
        if (QByteArray(argv[i]) == "--storm-seconds")
            stormSeconds = std::max(0.1, atof(argv[i + 1]));
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("clipboard storm bench: n/a (needs an X server: set DISPLAY)\n");
        return 0;
    }
    X11ClipboardSource source;
    if (!source.start()) {
        std::printf("clipboard storm bench: n/a (no XFixes on this X server)\n");
        return 0;
    }
    Counts counts;
    QObject::connect(&source, &ClipboardSource::changed, [&] { ++counts.changed; });
    QObject::connect(&source, &X11ClipboardSource::dropped, [&] { ++counts.dropped; });

    std::printf("Storms of %.1f s from another program.\n\n", stormSeconds);
    std::printf("| pace | changes made | heard of | read to the end | dropped | last text held | "
                "changes handled a second | RSS MB before → after |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (int rate : {0, 100, 1000, 10000})
        if (!storm(source, counts, stormSeconds, rate)) {
            std::printf("| the owner program did not run |\n");
            break;
        }

    struct Row {
        const char *name;
        QByteArray text;
        int runs;
    };
    const std::vector<Row> rows = {{"20 words", words(20).toUtf8(), runs},
                                   {"1 MB", paragraphs(1'000'000).toUtf8(), std::max(3, runs / 2)},
                                   {"10 MB", paragraphs(10'000'000).toUtf8(), 3}};
    std::printf(
        "\nFrom xclip having the text to changed() with all of it, ms: median (min–max).\n\n"
        "| text | runs | ms |\n|---|---|---|\n");
    for (const Row &row : rows) {
        std::vector<double> times;
        for (int i = 0; i < row.runs; ++i) {
            const double ms = copyOnce(source, row.text);
            if (ms >= 0)
                times.push_back(ms);
        }
        std::sort(times.begin(), times.end());
        if (times.empty())
            std::printf("| %s | 0 | n/a |\n", row.name);
        else
            std::printf("| %s | %d | %.2f (%.2f–%.2f) |\n", row.name, int(times.size()),
                        times[times.size() / 2], times.front(), times.back());
        std::fflush(stdout);
    }
    return 0;
}
