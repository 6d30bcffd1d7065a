#pragma once

#include <QByteArray>
#include <QString>

// Held while a starting Kavix looks for a running one and takes the socket, so that two starting
// at once do not both find none. A lock of the kernel's on an open file: it goes with the process
// however that ends, so a file left by a killed copy never holds anyone up, and nothing is
// written or synced to take it (the folder is not always in memory). The file is removed as the
// lock is let go.
class StartLock {
public:
    // Waits up to `waitMs` for the lock on `path`, made when missing. Without it (the time is
    // up, or the file cannot be opened) the start goes on unlocked, as it would with no lock.
    StartLock(const QString &path, int waitMs);
    ~StartLock();
    StartLock(const StartLock &) = delete;
    StartLock &operator=(const StartLock &) = delete;

    bool held() const { return m_held; }

private:
    QByteArray m_name;
    int m_fd = -1;
    bool m_held = false;
};
