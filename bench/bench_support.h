#pragma once

#include <QString>

#include <functional>

// Texts and waiting shared by the benchmarks.

// count words of a small pool, a full stop after every tenth.
QString words(int count);
// Lines of three 40-word paragraphs, exactly bytes characters (ASCII) long.
QString paragraphs(qsizetype bytes);
// Runs the event loop until done() holds or timeoutMs pass; whether done() holds at the end.
bool runUntil(const std::function<bool()> &done, int timeoutMs);
