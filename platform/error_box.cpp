#include "platform/error_box.h"

#include <QApplication>
#include <QMessageBox>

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

void ShowErrorBox(const QString &message) {
    reporter()(ErrorBoxText(message));
}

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

void ShowNoticeBox(const QString &text) {
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Kavix"), text,
                                QMessageBox::Ok, QApplication::activeWindow());
    box->setTextFormat(Qt::PlainText); // shown as written, never taken for markup
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
