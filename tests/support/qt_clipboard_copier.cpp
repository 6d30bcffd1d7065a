// A Qt program that copies on request, for the clipboard tests on Wayland desktops. Each line
// on standard input is one copy: "copy <text>", or "secret <text>" for a copy marked secret the
// way password managers mark theirs. It says "ready" once its window has the keyboard focus,
// answers "copied" for each copy, says "key" for each key pressed in its window, and keeps
// serving the clipboard until its input ends.
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QRasterWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    // A Wayland program copies only while one of its windows has the keyboard focus.
    QRasterWindow window;
    window.resize(200, 100);
    window.show();
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, [](QWindow *focus) {
        if (focus) {
            std::puts("ready");
            std::fflush(stdout);
        }
    });

    // A compositor takes a copy only with the serial of the program's latest input: the test
    // copies once the key it pressed for that has arrived here.
    struct KeyTeller : QObject {
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::KeyPress) {
                std::puts("key");
                std::fflush(stdout);
            }
            return false;
        }
    } keys;
    window.installEventFilter(&keys);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            const qsizetype space = line.indexOf(' ');
            const QByteArray kind = line.left(space);
            auto *data = new QMimeData;
            data->setText(QString::fromUtf8(line.mid(space + 1)));
            if (kind == "secret")
                data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
            QGuiApplication::clipboard()->setMimeData(data);
            std::puts("copied");
            std::fflush(stdout);
        }
    });
    return QGuiApplication::exec();
}
