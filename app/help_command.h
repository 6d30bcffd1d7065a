#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The Help command. It opens the first of these that exists and that something on the machine
// can open: "Kavix Help.chm" beside the program (for a copy that ships one), the installed HTML
// help, the help in the source tree (for a program run from its build folder). When none can be
// opened, it says so.

struct HelpPlaces {
    QString programFolder;     // the running program's folder
    QStringList installedHelp; // the installed HTML help's first page, each place it may be in
                               // order
    QString sourceHelp; // the source tree's first page; empty when not run from the build folder

    // This program's places.
    static HelpPlaces current();
};

// Where an installed help's first page may be: in this build's own install folder (the help
// folder given), then under each data folder of the desktop (dataDirs as in XDG_DATA_DIRS; the
// standard /usr/local/share:/usr/share when empty), so that a portable or build copy finds the
// package's help too. Each place once.
QStringList InstalledHelpPages(const QString &installFolder, const QString &dataDirs);

// The desktop's side: whether something opens this kind of file, and opening it (false when the
// file could not be handed on). Tests put recorders here.
struct HelpDesktop {
    std::function<bool(const QString &path)> canOpen;
    std::function<bool(const QString &path)> open;

    // The real desktop: applications that declare the file's type, and the desktop's opener.
    static HelpDesktop system();
};

// Opens the help; throws Exception with a message for the user when nothing can be opened.
void OpenHelp(const HelpPlaces &places, const HelpDesktop &desktop);
// This program's help on the desktop in use (the one set for tests, when one is).
void OpenHelp();

// Puts a desktop in place of the real one for OpenHelp(); an empty one restores the real one.
// Returns the previous.
HelpDesktop SetHelpDesktop(HelpDesktop desktop);
