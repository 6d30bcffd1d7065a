#include "app/session_end.h"

#include "app/form1.h"
#include "platform/termination_signals.h"

#include <QGuiApplication>
#include <QSessionManager>

namespace {

void saveAndQuit(TForm1 &form) {
    try {
        form.SaveSettings();
    } catch (const std::exception &e) {
        // No error box: nobody is there to answer it, and it must not hold the session up.
        qWarning("Kavix: settings not saved at the end of the session: %s", e.what());
    }
    // exit(), not quit(): quit() would close the window, and a close can be refused.
    QCoreApplication::exit(0);
}

} // namespace

void InstallSessionEndHandlers(TForm1 &form) {
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager &) { saveAndQuit(form); });
    auto *termination = new TerminationSignals(&form);
    QObject::connect(termination, &TerminationSignals::terminationRequested, &form,
                     [&form] { saveAndQuit(form); });
}
