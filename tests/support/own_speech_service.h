#pragma once

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// A service of the test's own, in a folder of its own, which it can take away and start again.
class OwnService {
public:
    static QString missing() {
        if (QStandardPaths::findExecutable(QStringLiteral("speech-dispatcher")).isEmpty())
            return QStringLiteral("speech-dispatcher is not installed");
        if (qEnvironmentVariableIsEmpty("KAVIX_SOURCE_DIR"))
            return QStringLiteral("run by ctest, which names the source folder");
        return {};
    }
    ~OwnService() { stop(); }
    // Known before the service runs, for an engine created before it.
    QByteArray address() const {
        return QByteArray("unix_socket:") + m_dir.filePath(QStringLiteral("speechd.sock")).toUtf8();
    }
    // extraModule: espeak-ng's voices once more under that module name.
    bool start(const QByteArray &extraModule = {}) {
        ScopedEnvironment extra("KAVIX_SPEECHD_EXTRA_MODULE", extraModule);
        QProcess start;
        start.start(QStringLiteral("sh"), {script(), m_dir.path()});
        return start.waitForFinished(20000) && start.exitCode() == 0;
    }
    // Gone at once, as a crash takes it: no goodbye to its clients.
    void kill() {
        QFile pid(m_dir.filePath(QStringLiteral("pid")));
        if (pid.open(QIODevice::ReadOnly))
            QProcess::execute(
                QStringLiteral("kill"),
                {QStringLiteral("-KILL"), QString::fromLatin1(pid.readAll().trimmed())});
    }
    void stop() {
        QProcess::execute(QStringLiteral("sh"), {script(), QStringLiteral("stop"), m_dir.path()});
    }

private:
    static QString script() {
        return QDir::cleanPath(qEnvironmentVariable("KAVIX_SOURCE_DIR") +
                               QStringLiteral("/scripts/speechd-test-server.sh"));
    }
    QTemporaryDir m_dir;
};
