#include "tests/support/test_support.h"

#include "platform/error_box.h"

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

ScopedEnvironment::ScopedEnvironment(const char *name, const QByteArray &value)
    : m_name(name), m_saved(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (m_wasSet)
        qputenv(m_name, m_saved);
    else
        qunsetenv(m_name);
}

bool WaitUntil(const std::function<bool()> &pred, int timeoutMs) {
    return QTest::qWaitFor(pred, timeoutMs);
}
