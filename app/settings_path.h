#pragma once

#include <QString>

// Where the settings file lives. A copy run from a folder its user can write keeps the file
// beside the program (the executable's name with ".ini" for its extension). Run from the folder
// it was built to be installed in, or from a folder the user cannot write, the same file name goes
// in the per-user folder $XDG_CONFIG_HOME/kavix/ (~/.config/kavix/ when unset), made when
// missing, beside the default-voice store.

// The per-user folder, for the user this process runs as.
QString UserSettingsFolder();

// The settings file of the program at executablePath, for the user this process runs as.
// installBinDir is the folder the program was built to be installed in. When the per-user file
// is chosen and does not exist yet but a file stands beside the program (an administrator's
// defaults), it starts as a copy of that one. Never fails: when the per-user place cannot be
// made, its path is still the answer, so that a write names the place it could not write.
QString LocateSettingsFile(const QString &executablePath, const QString &installBinDir);

// The same, for this build's installation folder.
QString LocateSettingsFile(const QString &executablePath);
