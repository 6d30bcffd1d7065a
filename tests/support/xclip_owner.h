#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// Another program (xclip) owning an X selection with the given content, as long as this lives.
class XclipOwner {
public:
    // selection: "clipboard" or "primary"; target: the one target offered (xclip's default,
    // UTF8_STRING, when empty).
    bool start(const QByteArray &content, const QString &selection = QStringLiteral("clipboard"),
               const QByteArray &target = {});
    qint64 pid() const { return m_process.processId(); }
    // Waits until we have heard that the selection lost its owner, so that the change does not
    // reach the next test.
    ~XclipOwner();

private:
    QProcess m_process;
    bool m_clipboard = true;
};
