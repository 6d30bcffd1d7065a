#include "app/session_end.h"

#include "app/form1.h"
#include "platform/termination_signals.h"

#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>

namespace {

// No error box: nobody may be there to answer it, and it must not hold the session up.
void saveQuietly(TForm1 &form, const char *when) {
    try {
        form.SaveSettings();
    } catch (const std::exception &e) {
        qWarning("Kavix: settings not saved %s: %s", when, e.what());
    }
}

void saveAndQuit(TForm1 &form) {
    saveQuietly(form, "at the end of the session");
    // exit(), not quit(): quit() would close the window, and a close can be refused.
    QCoreApplication::exit(0);
}

// The session manager's "die" reaches the application as a Quit event while the window is still
// open; the Quit that follows a close of the window is left alone, as the close saved already.
class SessionDeath : public QObject {
public:
    explicit SessionDeath(TForm1 &form) : QObject(&form), m_form(form) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Quit || watched != qApp || !m_form.isVisible())
            return false;
        saveAndQuit(m_form);
        return true;
    }

private:
    TForm1 &m_form;
};

} // namespace

void InstallSessionEndHandlers(TForm1 &form) {
    // Sent at every save of the session, also when the session goes on: Kavix goes on too.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager &) { saveQuietly(form, "for the session"); });
    new SessionDeath(form);
    auto *termination = new TerminationSignals(&form);
    QObject::connect(termination, &TerminationSignals::terminationRequested, &form,
                     [&form] { saveAndQuit(form); });
}
