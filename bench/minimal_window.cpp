// The smallest Qt Widgets window of Kavix's size: the yardstick for Kavix's start-up.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.setFixedSize(448, 89);
    window.show();
    return QApplication::exec();
}
