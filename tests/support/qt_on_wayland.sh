#!/bin/sh
# Runs a test program with Qt itself on the test session's compositor: PROGRAM [ARGS...].
# Without a compositor there is nothing of Qt on Wayland to run.
if [ -z "$KAVIX_WAYLAND_DISPLAY" ]; then
    echo "no Wayland compositor in this session: nothing to run"
    exit 0
fi
WAYLAND_DISPLAY=$KAVIX_WAYLAND_DISPLAY QT_QPA_PLATFORM=wayland exec "$@"
