#include "app/settings_path.h"

#include "app/settings.h"
#include "platform/profile_file.h"
#include "platform/registry_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

namespace {

QString canonicalFolder(const QString &folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

// For the user the process runs as: root may write anywhere, read-only bits or not.
bool userCanWrite(const QString &folder) {
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

// The administrator's file becomes the user's first settings. A copy made once, so that reading
// and writing stay one file; a failed copy leaves the user with the defaults.
void seedFrom(const QString &adminFile, const QString &userFile) {
    if (QFileInfo::exists(userFile))
        return;
    // Read as any settings file is: what could not be read as one is not copied either.
    const std::optional<QByteArray> content = ReadProfileFile(adminFile);
    if (!content)
        return;
    QSaveFile copy(userFile); // whole or not at all
    if (copy.open(QIODevice::WriteOnly) && copy.write(*content) >= 0)
        copy.commit();
}

} // namespace

QString UserSettingsFolder() {
    return QFileInfo(RegistryStore::filePath()).absolutePath();
}

QString LocateSettingsFile(const QString &executablePath, const QString &installBinDir) {
    const QString besideProgram = SettingsPathFor(executablePath);
    const QString programFolder = QFileInfo(executablePath).absolutePath();
    const bool installed = !installBinDir.isEmpty() &&
                           canonicalFolder(programFolder) == canonicalFolder(installBinDir);
    if (!installed && userCanWrite(programFolder))
        return besideProgram;

    const QString folder = UserSettingsFolder();
    const QString userFile = folder + u'/' + QFileInfo(besideProgram).fileName();
    if (QDir().mkpath(folder) && QFileInfo(besideProgram).isFile())
        seedFrom(besideProgram, userFile);
    return userFile;
}

QString LocateSettingsFile(const QString &executablePath) {
#ifdef KAVIX_INSTALL_BINDIR
    return LocateSettingsFile(executablePath, QStringLiteral(KAVIX_INSTALL_BINDIR));
#else
    return LocateSettingsFile(executablePath, QString());
#endif
}
