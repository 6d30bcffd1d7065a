#include "app/form1.h"
#include "app/session_end.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavix"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kavix"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/kavix.svg")));
    // A blinking caret would wake the program twice a second while it waits for the clipboard.
    QApplication::setCursorFlashTime(0);

    int exitCode = 0;
    {
        TForm1 form;
        form.Create();
        InstallSessionEndHandlers(form);
        form.show();
        exitCode = QApplication::exec();
    } // FormDestroy runs here, then the voice references go with the window
    return exitCode;
}
