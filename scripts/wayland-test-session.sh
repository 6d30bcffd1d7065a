#!/bin/sh
# Private headless Wayland compositors for the Wayland clipboard tests:
#   eval "$(scripts/wayland-test-session.sh [folder])"   starts them and prints the exports
#   scripts/wayland-test-session.sh stop [folder]          stops them
# sway (wlroots, offers data-control) and, where installed, weston (offers none). Prints
# KAVIX_WAYLAND_DISPLAY and KAVIX_WESTON_DISPLAY as absolute socket paths, and KAVIX_WAYLAND_DIR;
# never WAYLAND_DISPLAY itself, so the rest of a test run stays on X11. Run as root, the
# compositors run as nobody, each with a runtime folder of its own (mode 0700), as in a desktop
# session.
set -eu

stop_all() {
    for f in "$1"/*.pid; do
        [ -f "$f" ] || continue
        kill "$(cat "$f")" 2>/dev/null || true
        rm -f "$f"
    done
    for f in "$1"/*.runtime; do
        [ -f "$f" ] || continue
        # sway names its runtime folder on its command line: one whose pid went astray is
        # found by it, so that no compositor outlives its session.
        ! command -v pkill >/dev/null || pkill -f -- "--config $(cat "$f")/" 2>/dev/null || true
        rm -rf "$(cat "$f")"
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
[ "$(id -u)" -eq 0 ] && run_as="setpriv --reuid=nobody --regid=nogroup --clear-groups --"

# socket_of NAME: the compositor's socket in its runtime folder (the first wayland-*).
socket_of() {
    for s in "$(cat "$dir/$1.runtime")"/wayland-*; do
        [ -S "$s" ] && { echo "$s"; return 0; }
    done
    return 1
}

# start NAME COMMAND...: runs the compositor with a runtime folder of its own (outside $dir,
# which nobody may not be able to reach) and waits for its socket; fails when it does not come
# up. The compositor finds its files in $runtime.
start() {
    name=$1
    shift
    [ -n "$run_as" ] && chown nobody:nogroup "$runtime"
    chmod 700 "$runtime"
    echo "$runtime" >"$dir/$name.runtime"
    env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        $run_as "$@" >"$dir/$name.log" 2>&1 &
    echo $! >"$dir/$name.pid"
    i=0
    until socket_of "$name" >/dev/null; do
        i=$((i + 1))
        if [ $i -gt 200 ] || ! kill -0 "$(cat "$dir/$name.pid")" 2>/dev/null; then
            echo "$name did not start; see $dir/$name.log" >&2
            kill "$(cat "$dir/$name.pid")" 2>/dev/null || true
            rm -f "$dir/$name.pid"
            return 1
        fi
        sleep 0.05
    done
}

# No bar, no idle daemon, no key bindings: a bare seat and one headless output. No XWayland
# either, whose X display would take a display number from the test's own X servers.
runtime=$(mktemp -d /tmp/kavix-sway.XXXXXX)
cat >"$runtime/sway.config" <<CONFIG
xwayland disable
output HEADLESS-1 resolution 1280x1024
CONFIG
start sway sway --config "$runtime/sway.config" || exit 1
exports="export KAVIX_WAYLAND_DIR=$dir
export KAVIX_WAYLAND_DISPLAY=$(socket_of sway)"

# weston is the compositor without data-control; its tests skip without it.
if command -v weston >/dev/null; then
    runtime=$(mktemp -d /tmp/kavix-weston.XXXXXX)
    if start weston weston --backend=headless-backend.so --socket=wayland-weston --no-config \
        --idle-time=0; then
        exports="$exports
export KAVIX_WESTON_DISPLAY=$(socket_of weston)"
    fi
fi
echo "$exports"
