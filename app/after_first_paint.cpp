#include "app/after_first_paint.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget *window, std::function<void()> then, std::chrono::milliseconds bound)
        : QObject(window), m_window(window), m_then(std::move(then)) {
        qApp->installEventFilter(this);
        QTimer::singleShot(bound, this, [this] { painted(); });
    }

protected:
    bool eventFilter(QObject *target, QEvent *event) override {
        switch (event->type()) {
        case QEvent::Paint: // the window itself, or only the controls that cover it
            if (inWindow(target))
                painted();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
            // A press that comes first finds the window whole.
            if (inWindow(target))
                run();
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool inWindow(QObject *target) const {
        return target->isWidgetType() && static_cast<QWidget *>(target)->window() == m_window;
    }

    // The paint goes on after this event; what follows waits for the next turn of the loop.
    void painted() {
        if (m_painted)
            return;
        m_painted = true;
        QTimer::singleShot(0, this, [this] {
            QGuiApplication::sync(); // the window's pixels are with the display server
            run();
        });
    }

    void run() {
        if (!m_then)
            return;
        qApp->removeEventFilter(this);
        const std::function<void()> then = std::move(m_then);
        m_then = nullptr;
        deleteLater();
        then();
    }

    QWidget *m_window;
    std::function<void()> m_then;
    bool m_painted = false;
};

} // namespace

void AfterFirstPaint(QWidget *window, std::function<void()> then, std::chrono::milliseconds bound) {
    new FirstPaintWatch(window, std::move(then), bound);
}
