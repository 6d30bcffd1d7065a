#include "app/help_command.h"

#include "platform/exception.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>

#include <optional>

namespace {

const QString ChmName = QStringLiteral("Kavix Help.chm");

QStringList applicationFolders() {
    return QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                     QStringLiteral("applications"),
                                     QStandardPaths::LocateDirectory);
}

// A desktop entry's MimeType= list holds one of these types.
bool declaresAny(const QString &desktopFile, const QStringList &types) {
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.startsWith("MimeType="))
            continue;
        const QStringList declared = QString::fromUtf8(line.mid(9)).split(u';', Qt::SkipEmptyParts);
        for (const QString &type : types)
            if (declared.contains(type))
                return true;
    }
    return false;
}

// Something on the machine opens files of this type: an application declares it. Not the types
// it is a kind of: every hex editor takes application/octet-stream, no help viewer among them.
bool desktopCanOpen(const QString &path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return false;
    QStringList types{type.name()};
    types += type.aliases();
    for (const QString &folder : applicationFolders()) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            if (declaresAny(it.next(), types))
                return true;
    }
    return false;
}

bool desktopOpen(const QString &path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

HelpDesktop &currentDesktop() {
    static HelpDesktop desktop = HelpDesktop::system();
    return desktop;
}

bool startsWithFolder(const QString &path, const QString &folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return !canonical.isEmpty() && (path == canonical || path.startsWith(canonical + u'/'));
}

} // namespace

QStringList InstalledHelpPages(const QString &installFolder, const QString &dataDirs) {
    QStringList folders;
    if (!installFolder.isEmpty())
        folders << installFolder;
    const QString dirs =
        dataDirs.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : dataDirs;
    for (const QString &data : dirs.split(u':', Qt::SkipEmptyParts))
        folders << data + QStringLiteral("/kavix/help");
    QStringList pages;
    for (const QString &folder : folders) {
        const QString page = QDir::cleanPath(folder + QStringLiteral("/index.html"));
        if (!pages.contains(page))
            pages << page;
    }
    return pages;
}

HelpPlaces HelpPlaces::current() {
    HelpPlaces places;
    places.programFolder = QCoreApplication::applicationDirPath();
#ifdef KAVIX_INSTALL_HELPDIR
    const QString installFolder = QStringLiteral(KAVIX_INSTALL_HELPDIR);
#else
    const QString installFolder;
#endif
    places.installedHelp = InstalledHelpPages(installFolder, qEnvironmentVariable("XDG_DATA_DIRS"));
#if defined(KAVIX_BUILD_DIR) && defined(KAVIX_SOURCE_HELPDIR)
    if (startsWithFolder(QFileInfo(places.programFolder).canonicalFilePath(),
                         QStringLiteral(KAVIX_BUILD_DIR)))
        places.sourceHelp = QStringLiteral(KAVIX_SOURCE_HELPDIR "/index.html");
#endif
    return places;
}

HelpDesktop HelpDesktop::system() {
    return {desktopCanOpen, desktopOpen};
}

void OpenHelp(const HelpPlaces &places, const HelpDesktop &desktop) {
    const QStringList candidates = QStringList{places.programFolder + u'/' + ChmName} +
                                   places.installedHelp + QStringList{places.sourceHelp};
    std::optional<QString> unopened;
    for (const QString &path : candidates) {
        if (path.isEmpty() || !QFileInfo(path).isFile())
            continue;
        if (desktop.canOpen(path) && desktop.open(path))
            return;
        // The message names a page any browser can show, rather than the .chm.
        if (!unopened || unopened->endsWith(ChmName))
            unopened = path;
    }
    if (unopened)
        throw Exception(
            QStringLiteral("No program on this computer opens the help (%1)").arg(*unopened));
    throw Exception(QStringLiteral("The help is not installed. It comes with the kavix package "
                                   "(in /usr/share/kavix/help), and is in the help folder of "
                                   "Kavix's sources (help/index.html)"));
}

void OpenHelp() {
    OpenHelp(HelpPlaces::current(), currentDesktop());
}

HelpDesktop SetHelpDesktop(HelpDesktop desktop) {
    HelpDesktop previous = std::move(currentDesktop());
    currentDesktop() = desktop.canOpen && desktop.open ? std::move(desktop) : HelpDesktop::system();
    return previous;
}
