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

// Sets an environment variable while it lives, then puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const QByteArray &value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    const char *m_name;
    QByteArray m_saved;
    bool m_wasSet;
};

// Runs the event loop until pred holds or the deadline passes; returns pred's last value.
bool WaitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);
