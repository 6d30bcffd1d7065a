#include "platform/qt_clipboard_source.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

bool QtClipboardSource::start() {
    if (m_started)
        return true;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    m_started = true;
    // dataChanged is the CLIPBOARD selection only; the PRIMARY selection changes with every
    // mouse selection and is reported by selectionChanged, which we leave alone.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        read();
        emit changed();
    });
    if (m_readOnActivation)
        connect(qApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state != Qt::ApplicationActive)
                        return;
                    const QString before = m_text;
                    read();
                    if (m_text != before)
                        emit changed();
                });
    read();
    return true;
}

void QtClipboardSource::read() {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    m_hasText = data && data->hasText();
    m_text = m_hasText ? data->text() : QString();
}
