#include "bench/bench_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>

QString words(int count) {
    static const char *const list[] = {"the", "quick", "brown", "fox", "jumps", "over",
                                       "a",   "lazy",  "dog",   "and", "runs",  "away"};
    QString text;
    for (int i = 0; i < count; ++i) {
        text += QLatin1String(list[i % 12]);
        text += (i % 10 == 9) ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    return text.trimmed();
}

QString paragraphs(qsizetype bytes) {
    QString text;
    text.reserve(bytes + 400);
    for (int i = 0; text.size() < bytes; ++i) {
        text += words(40);
        text += (i % 3 == 2) ? QStringLiteral("\n") : QStringLiteral(" ");
    }
    text.truncate(bytes);
    return text;
}

bool runUntil(const std::function<bool()> &done, int timeoutMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

void timeUntil(benchmark::State &state, const std::function<void()> &begin,
               const std::function<bool()> &done) {
    const auto start = std::chrono::steady_clock::now();
    begin();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void timedRuns(benchmark::internal::Benchmark *family) {
    family->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
}

int runBenchmarks(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
