#!/bin/sh
# A private Xvfb on a display of its own, for tests, benchmarks and screenshots.
#   eval "$(scripts/xvfb-test-server.sh [start] FOLDER [WIDTHxHEIGHT])"  starts it, prints the exports
#   scripts/xvfb-test-server.sh stop FOLDER                               stops it
# Takes the first free display from KAVIX_TEST_DISPLAY (default 99) on; a display that another
# server takes at the same moment is passed over. Prints DISPLAY and KAVIX_XVFB_DIR.
set -eu

verb=start
case "${1:-}" in
start | stop)
    verb=$1
    shift
    ;;
esac
dir=${1:-}
[ -n "$dir" ] || { echo "usage: $0 [start|stop] FOLDER [WIDTHxHEIGHT]" >&2; exit 2; }

if [ "$verb" = stop ]; then
    if [ -f "$dir/xvfb.pid" ]; then
        pid=$(cat "$dir/xvfb.pid")
        kill "$pid" 2>/dev/null || true
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
            i=$((i + 1))
            sleep 0.05
        done
        rm -f "$dir/xvfb.pid"
    fi
    exit 0
fi

command -v Xvfb >/dev/null || { echo "Xvfb is not installed (scripts/install-deps.sh test)" >&2; exit 1; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
size=${2:-1280x1024}
display=${KAVIX_TEST_DISPLAY:-99}
last=$((display + 50))
while [ "$display" -le "$last" ]; do
    if [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; then
        display=$((display + 1))
        continue
    fi
    # No session bus and no desktop display of its own: it is a display, nothing more.
    env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" \
        Xvfb ":$display" -screen 0 "${size}x24" -nolisten tcp >"$dir/xvfb.log" 2>&1 &
    pid=$!
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 200 ]; do
        if DISPLAY=":$display" xdpyinfo >/dev/null 2>&1; then
            echo "$pid" >"$dir/xvfb.pid"
            echo "export DISPLAY=:$display"
            echo "export KAVIX_XVFB_DIR=$dir"
            exit 0
        fi
        i=$((i + 1))
        sleep 0.05
    done
    # Another server took this display first, or this one hangs: try the next.
    kill "$pid" 2>/dev/null || true
    display=$((display + 1))
done
echo "Xvfb did not start; see $dir/xvfb.log" >&2
exit 1
