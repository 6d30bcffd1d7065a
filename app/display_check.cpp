#include "app/display_check.h"

#include <QStringList>

#include <dlfcn.h>

namespace {

// A C library's function, looked up in a library loaded for the call and unloaded after it.
template <typename Call> std::optional<bool> withLibrary(const char *library, Call call) {
    void *handle = ::dlopen(library, RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return std::nullopt;
    const std::optional<bool> answer = call(handle);
    ::dlclose(handle);
    return answer;
}

bool x11Opens(const QString &name) {
    const QByteArray display = name.toLocal8Bit();
    return withLibrary("libxcb.so.1",
                       [&](void *library) -> std::optional<bool> {
                           using Connect = void *(*)(const char *, int *);
                           using HasError = int (*)(void *);
                           using Disconnect = void (*)(void *);
                           auto connect =
                               reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
                           auto hasError = reinterpret_cast<HasError>(
                               ::dlsym(library, "xcb_connection_has_error"));
                           auto disconnect =
                               reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
                           if (!connect || !hasError || !disconnect)
                               return std::nullopt;
                           // Even a failed connection is an object to free.
                           void *connection = connect(display.constData(), nullptr);
                           const bool opened = hasError(connection) == 0;
                           disconnect(connection);
                           return opened;
                       })
        .value_or(true);
}

bool waylandOpens(const QString &name) {
    const QByteArray display = name.toLocal8Bit();
    return withLibrary("libwayland-client.so.0",
                       [&](void *library) -> std::optional<bool> {
                           using Connect = void *(*)(const char *);
                           using Disconnect = void (*)(void *);
                           auto connect =
                               reinterpret_cast<Connect>(::dlsym(library, "wl_display_connect"));
                           auto disconnect = reinterpret_cast<Disconnect>(
                               ::dlsym(library, "wl_display_disconnect"));
                           if (!connect || !disconnect)
                               return std::nullopt;
                           void *connection = connect(display.constData());
                           if (!connection)
                               return false;
                           disconnect(connection);
                           return true;
                       })
        .value_or(true);
}

// The platforms Qt is told to try, in order ("wayland;xcb", "xcb:option=…"); empty when it is
// left to choose.
QStringList chosenPlatforms(const QProcessEnvironment &environment,
                            const QCommandLineParser &parsed) {
    const QString platform = parsed.isSet(QStringLiteral("platform"))
                                 ? parsed.value(QStringLiteral("platform"))
                                 : environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    QStringList names;
    for (const QString &entry : platform.split(u';', Qt::SkipEmptyParts))
        names << entry.section(u':', 0, 0).trimmed();
    return names;
}

} // namespace

DisplayOpener DisplayOpener::system() {
    return {x11Opens, waylandOpens};
}

std::optional<QString> UnopenableDisplayMessage(const QProcessEnvironment &environment,
                                                const QCommandLineParser &parsed,
                                                const DisplayOpener &opener) {
    const QStringList platforms = chosenPlatforms(environment, parsed);
    const auto mayUse = [&](const QString &kind) {
        if (platforms.isEmpty())
            return true;
        for (const QString &name : platforms)
            if (name.startsWith(kind))
                return true;
        return false;
    };
    const QString x11 = parsed.isSet(QStringLiteral("display"))
                            ? parsed.value(QStringLiteral("display"))
                            : environment.value(QStringLiteral("DISPLAY"));
    const QString wayland = environment.value(QStringLiteral("WAYLAND_DISPLAY"));

    QStringList unopened;
    bool tried = false;
    if (!x11.isEmpty() && mayUse(QStringLiteral("xcb"))) {
        tried = true;
        if (opener.x11(x11))
            return std::nullopt;
        unopened << QStringLiteral("%1 (X11)").arg(x11);
    }
    if (!wayland.isEmpty() && mayUse(QStringLiteral("wayland"))) {
        tried = true;
        if (opener.wayland(wayland))
            return std::nullopt;
        unopened << QStringLiteral("%1 (Wayland)").arg(wayland);
    }
    if (!tried)
        return std::nullopt;
    return QStringLiteral("kavix: cannot open the display %1: run it inside a desktop session, or "
                          "set DISPLAY or WAYLAND_DISPLAY to a display that runs")
        .arg(unopened.join(QStringLiteral(" nor ")));
}
