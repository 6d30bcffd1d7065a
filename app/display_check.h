#pragma once

#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

// Whether the display Kavix is given can be opened, asked before any application object: Qt
// aborts on one it cannot open (with a core dump and advice to reinstall), where Kavix says so
// in one line and exits with 1.

// Opening a display and closing it again at once; true when it could be opened.
struct DisplayOpener {
    std::function<bool(const QString &name)> x11;     // DISPLAY's form, ":0"
    std::function<bool(const QString &name)> wayland; // WAYLAND_DISPLAY's, a name or a path

    // libxcb and libwayland-client, loaded only for the question; a library that is missing
    // answers true and leaves the question to Qt.
    static DisplayOpener system();
};

// The one-line message when every display that is set (DISPLAY or the --display option, and
// WAYLAND_DISPLAY), of those the chosen Qt platform would use, cannot be opened; nullopt when
// one can, when none is set (NoDisplayMessage's case), or for a platform that needs none.
std::optional<QString> UnopenableDisplayMessage(const QProcessEnvironment &environment,
                                                const QCommandLineParser &parsed,
                                                const DisplayOpener &opener);
