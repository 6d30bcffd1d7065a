#!/bin/sh
# Private headless Wayland compositors for the Wayland clipboard tests:
#   eval "$(scripts/wayland-test-session.sh [folder])"   starts them and prints the exports
#   scripts/wayland-test-session.sh stop [folder]          stops them
# sway (wlroots, offers data-control) and, where installed, weston (offers none). Prints
# KAVIX_WAYLAND_DISPLAY and KAVIX_WESTON_DISPLAY as absolute socket paths, and KAVIX_WAYLAND_DIR;
# never WAYLAND_DISPLAY itself, so the rest of a test run stays on X11. Run as root, the
# compositors run as nobody with a runtime folder of their own (mode 0700), as a desktop
# session would have it.
set -eu

stop_all() {
    for f in "$1"/*.pid; do
        [ -f "$f" ] || continue
        kill "$(cat "$f")" 2>/dev/null || true
        rm -f "$f"
    done
}

if [ "${1:-}" = stop ]; then
    dir=${2:-${KAVIX_WAYLAND_DIR:-}}
    [ -n "$dir" ] || { echo "usage: $0 stop FOLDER" >&2; exit 2; }
    stop_all "$dir"
    exit 0
fi

command -v sway >/dev/null || { echo "sway is not installed (scripts/install-deps.sh)" >&2; exit 1; }

dir=${1:-$(mktemp -d /tmp/kavix-wayland.XXXXXX)}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
run_as=""
if [ "$(id -u)" -eq 0 ]; then
    # The folder must be reachable by nobody; the runtime folders stay private to it.
    chmod 755 "$dir"
    run_as="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
fi

# start NAME SOCKET_FILE COMMAND...: runs the compositor with its own runtime folder and waits
# for its socket.
start() {
    name=$1 socket=$2
    shift 2
    runtime="$dir/$name-runtime"
    mkdir -p "$runtime" "$dir/$name-home"
    [ -n "$run_as" ] && chown nobody:nogroup "$runtime" "$dir/$name-home"
    chmod 700 "$runtime"
    env -i PATH="$PATH" HOME="$dir/$name-home" XDG_RUNTIME_DIR="$runtime" \
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        $run_as "$@" >"$dir/$name.log" 2>&1 &
    echo $! >"$dir/$name.pid"
    i=0
    until [ -S "$runtime/$socket" ]; do
        i=$((i + 1))
        if [ $i -gt 200 ] || ! kill -0 "$(cat "$dir/$name.pid")" 2>/dev/null; then
            echo "$name did not start; see $dir/$name.log" >&2
            stop_all "$dir"
            exit 1
        fi
        sleep 0.05
    done
}

# No bar, no idle daemon, no key bindings: a bare seat and one headless output. XWayland is
# started at once, so that a test can show a window on it without waiting for the first client.
cat >"$dir/sway.config" <<CONFIG
xwayland enable
output HEADLESS-1 resolution 1280x1024
CONFIG
start sway wayland-1 sway --config "$dir/sway.config"
echo "export KAVIX_WAYLAND_DIR=$dir"
echo "export KAVIX_WAYLAND_DISPLAY=$dir/sway-runtime/wayland-1"

if command -v weston >/dev/null; then
    start weston wayland-weston weston --backend=headless-backend.so --socket=wayland-weston \
        --no-config --idle-time=0
    echo "export KAVIX_WESTON_DISPLAY=$dir/weston-runtime/wayland-weston"
fi
