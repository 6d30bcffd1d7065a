#include "platform/exception.h"

#include <QApplication>
#include <QMessageBox>

Exception::Exception(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

QString ErrorBoxText(const QString &message) {
    if (!message.isEmpty() && message.back().unicode() <= u'.')
        return message;
    return message + u'.';
}

namespace {

void showMessageBox(const QString &text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kavix"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

ErrorReporter &reporter() {
    static ErrorReporter current = showMessageBox;
    return current;
}

} // namespace

void ShowErrorBox(const QString &message) { reporter()(ErrorBoxText(message)); }

ErrorReporter SetErrorReporter(ErrorReporter next) {
    ErrorReporter previous = std::move(reporter());
    reporter() = next ? std::move(next) : ErrorReporter(showMessageBox);
    return previous;
}

bool Guarded(const std::function<void()> &f) {
    try {
        f();
        return true;
    } catch (const Exception &e) {
        ShowErrorBox(e.message());
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
    return false;
}
