#!/bin/sh
# Runs a test program with servers of its own, so that tests which would otherwise share one
# can run side by side:
#   with_own_servers.sh [--wayland] [--speech] [--accessibility] [--] PROGRAM [ARGUMENT...]
#   with_own_servers.sh --stop FOLDER     stops what a run that was killed left in its FOLDER
# Always a private Xvfb, since the X clipboard, the selection, the keyboard focus and the
# accessibility bus's address all belong to a display, and runtime, configuration and state
# folders of its own (the remote-control socket, the settings). --wayland adds a headless sway
# and weston (KAVIX_WAYLAND_DISPLAY, KAVIX_WESTON_DISPLAY), --speech a speech-dispatcher of its
# own on the PulseAudio of PULSE_SERVER (SPEECHD_ADDRESS, KAVIX_SPEECHD_MONITOR), and
# --accessibility a session bus of its own with the accessibility bus started. The folder is
# made in KAVIX_OWN_SERVERS_DIR (default: TMPDIR, /tmp); everything stops, and the folder goes,
# when the program ends. Exits with the program's status.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../scripts" && pwd)

stop_in() { # FOLDER: each waits until its server has gone, so all at once
    [ ! -d "$1/speechd" ] || "$scripts/speechd-test-server.sh" stop "$1/speechd" >/dev/null 2>&1 &
    [ ! -d "$1/wayland" ] || "$scripts/wayland-test-session.sh" stop "$1/wayland" >/dev/null 2>&1 &
    [ ! -d "$1/xvfb" ] || "$scripts/xvfb-test-server.sh" stop "$1/xvfb" >/dev/null 2>&1 &
    wait
    rm -rf "$1"
}

wayland="" speech="" accessibility=""
while [ $# -gt 0 ]; do
    case $1 in
    --stop)
        [ $# -eq 2 ] || { echo "usage: $0 --stop FOLDER" >&2; exit 2; }
        stop_in "$2"
        exit 0
        ;;
    --wayland) wayland=1 ;;
    --speech) speech=1 ;;
    --accessibility) accessibility=1 ;;
    --)
        shift
        break
        ;;
    *) break ;;
    esac
    shift
done
[ $# -gt 0 ] || { echo "usage: $0 [--wayland] [--speech] [--accessibility] [--] PROGRAM..." >&2; exit 2; }

parent=${KAVIX_OWN_SERVERS_DIR:-${TMPDIR:-/tmp}}
mkdir -p "$parent"
dir=$(mktemp -d "$parent/kavix-own.XXXXXX")
child=""
trap 'stop_in "$dir"' EXIT
# A signal ends the program first, then the servers.
for signal in HUP INT TERM; do
    trap '[ -z "$child" ] || kill -s '$signal' "$child" 2>/dev/null || true; exit 1' $signal
done
# ctest ends a run that outlasts its timeout with SIGKILL, which no trap sees: a watcher outside
# this process tree waits for the lock held here, which is let go however this ends, and stops
# what is left. Nothing started from here may hold the lock's descriptor.
exec 9>"$dir/lock"
flock -n 9
setsid -f flock "$dir/lock" "$here/${0##*/}" --stop "$dir" 9>&- </dev/null >/dev/null 2>&1

eval "$("$scripts/xvfb-test-server.sh" "$dir/xvfb" 9>&-)"
export XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
if [ -n "$wayland" ]; then
    unset KAVIX_WAYLAND_DISPLAY KAVIX_WESTON_DISPLAY
    # Without sway the Wayland tests skip, as the test command's own run does.
    if exports=$("$scripts/wayland-test-session.sh" "$dir/wayland" 9>&-); then
        eval "$exports"
    fi
fi
if [ -n "$speech" ]; then
    # A sound source, like the sound server itself: when it waits for the processor its stream
    # runs dry, and the silence stretches what a test records of it. Where allowed (root), it
    # and its modules, with every thread, go before the tests' own processes.
    priority=""
    [ "$(id -u)" -ne 0 ] || priority="nice -n -10"
    eval "$($priority "$scripts/speechd-test-server.sh" "$dir/speechd" 9>&-)"
fi
[ -z "$accessibility" ] || set -- "$here/with_accessibility_bus.sh" "$@"

# In the background, so that a signal is taken while the program runs.
"$@" <&0 9>&- &
child=$!
status=0
wait "$child" || status=$?
child=""
exit "$status"
