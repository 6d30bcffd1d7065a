#!/bin/sh
# Runs a program on a private session bus with the accessibility bus started, as on a desktop
# where a screen reader runs (Qt does not start that bus itself). Both buses end with it.
exec dbus-run-session -- sh -c '
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null || exit 1
    exec "$@"' sh "$@"
