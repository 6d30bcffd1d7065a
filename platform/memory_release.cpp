#include "platform/memory_release.h"

#include <QCoreApplication>
#include <QTimer>

#include <malloc.h>

namespace {

// Long enough for a burst of copies, or an engine finishing with the text, to settle first.
constexpr int DelayMs = 1000;

int returns = 0;

} // namespace

void ReturnFreedMemorySoon() {
    static QTimer *timer = nullptr;
    if (!timer) {
        auto *app = QCoreApplication::instance();
        if (!app)
            return;
        timer = new QTimer(app);
        timer->setSingleShot(true);
        timer->setInterval(DelayMs);
        QObject::connect(timer, &QTimer::timeout, [] {
            malloc_trim(0);
            ++returns;
        });
        QObject::connect(timer, &QObject::destroyed, [] { timer = nullptr; });
    }
    timer->start();
}

int FreedMemoryReturns() {
    return returns;
}
