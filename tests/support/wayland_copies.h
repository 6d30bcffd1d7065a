#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <memory>
#include <vector>

// Ends the wl-copy processes that own a copy. Fed on its input, wl-copy keeps the text in a
// folder of its own under /tmp and removes it only when its copy is replaced, never when it is
// killed: so both selections are cleared first, and only one that still runs then is killed.
inline void EndWaylandCopies(std::vector<std::unique_ptr<QProcess>> &copies,
                             const QProcessEnvironment &environment) {
    for (const QStringList &clear :
         {QStringList{QStringLiteral("--clear")},
          QStringList{QStringLiteral("--primary"), QStringLiteral("--clear")}}) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("wl-copy"), clear);
        process.waitForFinished(5000);
    }
    const QDeadlineTimer deadline(5000);
    for (auto &copy : copies) {
        if (!copy->waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            copy->kill();
            copy->waitForFinished(2000);
        }
    }
    copies.clear();
}
