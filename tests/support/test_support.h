#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <functional>

// Stands in for the error box in every test: the texts it would have shown.
class ErrorRecorder {
public:
    static void install();
    static QStringList &shown();
    static QStringList take(); // returns and forgets what was shown
};

// Runs the event loop until pred holds or the deadline passes; returns pred's last value.
bool WaitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);
