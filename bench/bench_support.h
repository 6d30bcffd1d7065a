#pragma once

#include <QString>

#include <functional>

namespace benchmark {
class State;
namespace internal {
class Benchmark;
}
} // namespace benchmark

// Texts, waiting and timing shared by the benchmarks.

// count words of a small pool, a full stop after every tenth.
QString words(int count);
// Lines of three 40-word paragraphs, exactly bytes characters (ASCII) long.
QString paragraphs(qsizetype bytes);
// Runs the event loop until done() holds or timeoutMs pass; whether done() holds at the end.
bool runUntil(const std::function<bool()> &done, int timeoutMs);
// One manually timed iteration of state: from begin() until done() holds, the event loop running
// meanwhile.
void timeUntil(benchmark::State &state, const std::function<void()> &begin,
               const std::function<bool()> &done);
// For ->Apply(): twenty iterations timed by timeUntil(), in milliseconds.
void timedRuns(benchmark::internal::Benchmark *family);
// Runs the benchmarks the command line asks for, in a QCoreApplication.
int runBenchmarks(int argc, char **argv);
