#include "tests/support/test_support.h"

#include "platform/exception.h"

#include <QTest>

void ErrorRecorder::install() {
    SetErrorReporter([](const QString &text) { shown().append(text); });
}

QStringList &ErrorRecorder::shown() {
    static QStringList texts;
    return texts;
}

QStringList ErrorRecorder::take() {
    QStringList texts = shown();
    shown().clear();
    return texts;
}

bool WaitUntil(const std::function<bool()> &pred, int timeoutMs) {
    return QTest::qWaitFor(pred, timeoutMs);
}
