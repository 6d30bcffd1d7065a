#pragma once

#include <QString>

#include <functional>

// Hands a local file to the desktop's opener; the result is not reported.
void ShellOpen(const QString &path);

// Tests replace the opener so that nothing is launched.
using ShellOpener = std::function<void(const QString &path)>;
ShellOpener SetShellOpener(ShellOpener opener);
