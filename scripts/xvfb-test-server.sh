#!/bin/sh
# A private Xvfb on a display of its own, for tests, benchmarks and screenshots.
#   eval "$(scripts/xvfb-test-server.sh [start] FOLDER [WIDTHxHEIGHT])"  starts it, prints the exports
#   scripts/xvfb-test-server.sh stop FOLDER                               stops it
# Xvfb takes the first display that is free and says which (-displayfd), once it is ready; with
# KAVIX_TEST_DISPLAY set, the first free one from that number on. Prints DISPLAY and
# KAVIX_XVFB_DIR.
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
        # Gone once it is a zombie: its display is free then, however late it is reaped.
        i=0
        while kill -0 "$pid" 2>/dev/null && [ "$(sed 's/.*) //; s/ .*//' "/proc/$pid/stat" 2>/dev/null)" != Z ] &&
            [ $i -lt 100 ]; do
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

# start [NUMBER]: Xvfb on that display, or on one it picks; prints the display's number once
# the server takes connections, nothing when it could not have it.
start() {
    fifo="$dir/displayfd"
    rm -f "$fifo"
    mkfifo "$fifo"
    # No session bus and no desktop display of its own: it is a display, nothing more.
    env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" \
        Xvfb ${1:+":$1"} -displayfd 3 -screen 0 "${size}x24" -nolisten tcp \
        3>"$fifo" >"$dir/xvfb.log" 2>&1 &
    pid=$!
    # The number comes when the server is ready; the pipe ends without one when it gives up.
    number=$(timeout 20 head -n 1 "$fifo" || true)
    rm -f "$fifo"
    if [ -n "$number" ] && kill -0 "$pid" 2>/dev/null; then
        echo "$pid" >"$dir/xvfb.pid"
        echo "$number"
    else
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
}

number=""
if [ -n "${KAVIX_TEST_DISPLAY:-}" ]; then
    # A display that another server holds, or takes at the same moment, is passed over.
    try=$KAVIX_TEST_DISPLAY
    while [ -z "$number" ] && [ "$try" -le $((KAVIX_TEST_DISPLAY + 50)) ]; do
        [ -e "/tmp/.X$try-lock" ] || number=$(start "$try")
        try=$((try + 1))
    done
else
    number=$(start)
fi
[ -n "$number" ] || { echo "Xvfb did not start; see $dir/xvfb.log" >&2; exit 1; }
echo "export DISPLAY=:$number"
echo "export KAVIX_XVFB_DIR=$dir"
