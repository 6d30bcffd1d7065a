#include "platform/shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {
void openWithDesktop(const QString &path) {
    // Some desktops pop up their own complaint for a missing file; a missing file is no error
    // for us, so it is not handed on at all.
    if (QFileInfo::exists(path))
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

ShellOpener &opener() {
    static ShellOpener current = openWithDesktop;
    return current;
}
} // namespace

void ShellOpen(const QString &path) {
    opener()(path);
}

ShellOpener SetShellOpener(ShellOpener next) {
    ShellOpener previous = std::move(opener());
    opener() = next ? std::move(next) : ShellOpener(openWithDesktop);
    return previous;
}
