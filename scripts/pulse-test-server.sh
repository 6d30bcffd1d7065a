#!/bin/sh
# A private PulseAudio with a null sink, for tests and benchmarks that play real audio.
#   eval "$(scripts/pulse-test-server.sh [folder])"   starts it and prints the exports
#   scripts/pulse-test-server.sh stop [folder]          stops it
# Prints PULSE_SERVER, KAVIX_PULSE_DIR and KAVIX_PULSE_MONITOR (the null sink's monitor source,
# for parec). Works as root too.
set -eu

if [ "${1:-}" = stop ]; then
    dir=${2:-${KAVIX_PULSE_DIR:-}}
    [ -n "$dir" ] || { echo "usage: $0 stop FOLDER" >&2; exit 2; }
    if [ -f "$dir/pid" ]; then
        kill "$(cat "$dir/pid")" 2>/dev/null || true
        rm -f "$dir/pid"
    fi
    exit 0
fi

dir=${1:-$(mktemp -d /tmp/kavix-pulse.XXXXXX)}
mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
chmod 700 "$dir/runtime"
socket="$dir/native"
sink=kavix_null

# Everything pulseaudio keeps goes into the folder, never into the user's own setup.
export XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
    PULSE_STATE_PATH="$dir/state" HOME="$dir/home"
unset PULSE_SERVER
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
