// The smallest Qt Widgets window of Kavix's size: the yardstick for Kavix's start-up. With
// --caption it shows one button's caption too, and so pays what any window that shows text pays
// before it is mapped: fontconfig's configuration, Qt's font database and one font.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[]) {
    const bool caption = argc > 1 && std::strcmp(argv[argc - 1], "--caption") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.setFixedSize(448, 89);
    if (caption)
        (new QPushButton(QStringLiteral("Speak"), &window))->move(8, 8);
    window.show();
    return QApplication::exec();
}
