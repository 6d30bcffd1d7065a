#include "tests/support/xclip_owner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include <csignal>

bool XclipOwner::start(const QByteArray &content, const QString &selection,
                       const QByteArray &target) {
    m_clipboard = selection == QLatin1String("clipboard");
    QStringList args{QStringLiteral("-quiet"), QStringLiteral("-selection"), selection};
    if (!target.isEmpty())
        args << QStringLiteral("-t") << QString::fromLatin1(target);
    m_process.start(QStringLiteral("xclip"), args);
    if (!m_process.waitForStarted(5000))
        return false;
    m_process.write(content);
    while (m_process.bytesToWrite() > 0 && m_process.waitForBytesWritten(5000)) {
    }
    m_process.closeWriteChannel();
    return true;
}

XclipOwner::~XclipOwner() {
    QSignalSpy changes(QGuiApplication::clipboard(),
                       m_clipboard ? &QClipboard::dataChanged : &QClipboard::selectionChanged);
    if (pid() > 0)
        ::kill(pid_t(pid()), SIGCONT); // a test may have frozen it
    m_process.kill();
    m_process.waitForFinished(5000);
    if (changes.isEmpty())
        changes.wait(2000);
}
