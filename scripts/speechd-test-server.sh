#!/bin/sh
# A private speech-dispatcher with the espeak-ng module, for tests and benchmarks of the speech
# service. Its audio goes to the PulseAudio that PULSE_SERVER names (the test's null sink).
#   eval "$(scripts/speechd-test-server.sh [folder])"   starts it and prints the exports
#   scripts/speechd-test-server.sh stop [folder]          stops it (and waits until it is gone)
# KAVIX_SPEECHD_EXTRA_MODULE=name offers espeak-ng's voices a second time under that module name,
# for a test that needs a service whose voices differ.
# Prints SPEECHD_ADDRESS (read by libspeechd), KAVIX_SPEECHD_DIR and, when PULSE_SERVER names a
# sound server, KAVIX_SPEECHD_MONITOR (the monitor of the service's own null sink, for parec).
set -eu

if [ "${1:-}" = stop ]; then
    dir=${2:-${KAVIX_SPEECHD_DIR:-}}
    [ -n "$dir" ] || { echo "usage: $0 stop FOLDER" >&2; exit 2; }
    if [ -f "$dir/pid" ]; then
        pid=$(cat "$dir/pid")
        kill "$pid" 2>/dev/null || true
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
            i=$((i + 1))
            sleep 0.05
        done
        ! kill -0 "$pid" 2>/dev/null || kill -9 "$pid" 2>/dev/null || true
        rm -f "$dir/pid"
    fi
    if [ -s "$dir/sink-module" ] && [ -n "${PULSE_SERVER:-}" ]; then
        pactl unload-module "$(cat "$dir/sink-module")" 2>/dev/null || true
        rm -f "$dir/sink-module"
    fi
    exit 0
fi

command -v speech-dispatcher >/dev/null || { echo "speech-dispatcher is not installed" >&2; exit 1; }
dir=${1:-$(mktemp -d /tmp/kavix-speechd.XXXXXX)}
mkdir -p "$dir/config/modules" "$dir/log" "$dir/runtime"
chmod 700 "$dir/runtime"
socket="$dir/speechd.sock"

# With a PulseAudio to talk to, the service gets a null sink of its own, so that a test can
# record what it plays (and nothing else) from its monitor.
sink=""
if [ -n "${PULSE_SERVER:-}" ] && command -v pactl >/dev/null; then
    sink=kavix_speechd_$$
    pactl load-module module-null-sink sink_name=$sink rate=22050 channels=1 >"$dir/sink-module" 2>/dev/null || sink=""
fi

# Nothing of the user's own setup is read or written.
cat > "$dir/config/speechd.conf" <<CONF
LogLevel ${KAVIX_SPEECHD_LOG_LEVEL:-2}
LogDir "$dir/log"
DefaultVolume 100
AudioOutputMethod "pulse"
AudioPulseDevice "${sink:-default}"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
${KAVIX_SPEECHD_EXTRA_MODULE:+AddModule \"$KAVIX_SPEECHD_EXTRA_MODULE\" \"sd_espeak-ng\" \"$KAVIX_SPEECHD_EXTRA_MODULE.conf\"}
DefaultModule espeak-ng
DefaultLanguage "en"
CONF
if [ -f /etc/speech-dispatcher/modules/espeak-ng.conf ]; then
    cp /etc/speech-dispatcher/modules/espeak-ng.conf "$dir/config/modules/"
else
    : > "$dir/config/modules/espeak-ng.conf"
fi
# The service loads a module once for each command and configuration file.
[ -z "${KAVIX_SPEECHD_EXTRA_MODULE:-}" ] ||
    cp "$dir/config/modules/espeak-ng.conf" "$dir/config/modules/$KAVIX_SPEECHD_EXTRA_MODULE.conf"

rm -f "$socket" # left by a service that was killed
# No session bus and no display of the desktop's either.
env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" \
    XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config-home" HOME="$dir" \
    speech-dispatcher -d -t 0 -C "$dir/config" -c unix_socket -S "$socket" -P "$dir/pid" \
    -L "$dir/log" >"$dir/log/start.log" 2>&1 || true

i=0
until [ -S "$socket" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then
        echo "speech-dispatcher did not start; see $dir/log" >&2
        exit 1
    fi
    sleep 0.05
done

echo "export SPEECHD_ADDRESS=unix_socket:$socket"
[ -n "$sink" ] && echo "export KAVIX_SPEECHD_MONITOR=$sink.monitor"
echo "export KAVIX_SPEECHD_DIR=$dir"
