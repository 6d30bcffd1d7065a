#!/bin/sh
# A private PulseAudio with a null sink, for tests and benchmarks that play real audio.
#   eval "$(scripts/pulse-test-server.sh [start] [folder])"  starts it and prints the exports
#   scripts/pulse-test-server.sh stop [folder]     stops it, and waits until it has gone
#   scripts/pulse-test-server.sh kill [folder]     kills it at once (SIGKILL), as a crash would
#   scripts/pulse-test-server.sh restart [folder]  stops it and starts it again on the same socket
# Prints PULSE_SERVER, KAVIX_PULSE_DIR and KAVIX_PULSE_MONITOR (the null sink's monitor source,
# for parec). Works as root too.
set -eu

verb=start
case "${1:-}" in
start | stop | kill | restart)
    verb=$1
    shift
    ;;
esac

if [ "$verb" != start ]; then
    dir=${1:-${KAVIX_PULSE_DIR:-}}
    [ -n "$dir" ] || { echo "usage: $0 $verb FOLDER" >&2; exit 2; }
    if [ -f "$dir/pid" ]; then
        pid=$(cat "$dir/pid")
        signal=TERM
        [ "$verb" = kill ] && signal=KILL
        kill -s "$signal" "$pid" 2>/dev/null || true
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 200 ]; do
            i=$((i + 1))
            sleep 0.025
        done
        rm -f "$dir/pid"
    fi
    [ "$verb" = restart ] || exit 0
    set -- "$dir"
fi

dir=${1:-$(mktemp -d /tmp/kavix-pulse.XXXXXX)}
mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
chmod 700 "$dir/runtime"
socket="$dir/native"
sink=kavix_null

# Everything pulseaudio keeps goes into the folder, never into the user's own setup. It gets no
# session bus: on a display's bus (dbus-x11 starts one for any program that has DISPLAY) every
# server after the first would find its name taken and exit.
export XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
    PULSE_STATE_PATH="$dir/state" HOME="$dir/home" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus"
unset PULSE_SERVER DISPLAY WAYLAND_DISPLAY
cat > "$dir/default.pa" <<PA
load-module module-null-sink sink_name=$sink rate=22050 channels=1
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
set-default-sink $sink
PA
pulseaudio -n --daemonize=yes --system=false --exit-idle-time=-1 --disallow-exit=no \
    --use-pid-file=yes --log-target=file:"$dir/pulse.log" -F "$dir/default.pa" >/dev/null 2>&1

i=0
until PULSE_SERVER="unix:$socket" pactl info >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then
        echo "pulseaudio did not start; see $dir/pulse.log" >&2
        exit 1
    fi
    sleep 0.05
done
pid=$(cat "$dir/runtime/pid" 2>/dev/null || pgrep -n -f "pulseaudio -n --daemonize=yes.*$dir" || true)
[ -n "$pid" ] && echo "$pid" > "$dir/pid"

echo "export PULSE_SERVER=unix:$socket"
echo "export KAVIX_PULSE_DIR=$dir"
echo "export KAVIX_PULSE_MONITOR=$sink.monitor"
