#!/usr/bin/env bash
# Makes the help's screenshots from the built program: help/toolbar.png, help/options.png and
# help/reading.png. Runs a copy of Kavix with settings of its own under a private Xvfb and
# PulseAudio, drives it with xdotool and grabs its window.
#   scripts/help-screenshots.sh [build-dir]      (default: build/, configured when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

fail() { echo "help-screenshots: $*" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKAVIX_BENCH=OFF >/dev/null
cmake --build "$build" --target kavix grab_window -j"${KAVIX_JOBS:-$(nproc)}" >/dev/null
grab=$(find "$build" -name grab_window -type f -perm -u+x | head -n 1)
[ -n "$grab" ] || fail "grab_window was not built"

work=$(mktemp -d -t kavix-shots.XXXXXX)
kavix_pid=""
cleanup() {
    [ -n "$kavix_pid" ] && kill "$kavix_pid" 2>/dev/null
    "$root/scripts/xvfb-test-server.sh" stop "$work/xvfb" >/dev/null 2>&1 || true
    "$root/scripts/pulse-test-server.sh" stop "$work/pulse" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

xvfb_exports=$(KAVIX_TEST_DISPLAY=${KAVIX_TEST_DISPLAY:-170} \
    "$root/scripts/xvfb-test-server.sh" "$work/xvfb" 1024x768) || fail "Xvfb did not start"
eval "$xvfb_exports"
mkdir -p "$work/pulse"
eval "$("$root/scripts/pulse-test-server.sh" "$work/pulse")"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

# A copy with settings beside it: reading starts on copy, slowly enough to be caught mid-word.
"$root/scripts/portable-copy.sh" "$build" "$work/app"
printf '[Settings]\nAutoread=1\nRate=-10\nLeft=0\nTop=0\n' >"$work/app/kavix.ini"
"$work/app/kavix" >"$work/kavix.log" 2>&1 &
kavix_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kavix$' | head -n 1) || true
[ -n "$window" ] || { cat "$work/kavix.log"; fail "no Kavix window appeared"; }

height() { xwininfo -id "$window" | sed -n 's/^ *Height: *//p'; }
wait_height() { # height, what
    local deadline=$((SECONDS + 10))
    until [ "$(height)" = "$1" ]; do
        [ $SECONDS -lt $deadline ] || fail "the window never reached the $2 layout"
        sleep 0.05
    done
    # Let the window finish painting its new size.
    sleep 0.3
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
shot() { "$grab" "$window" "$root/help/$1.png" && echo "help/$1.png"; }

wait_height 89 toolbar
shot toolbar
click 260 44 # Options
wait_height 624 options
shot options
click 260 44
wait_height 89 toolbar
printf '%s' "Kavix reads aloud the text you copy. It stays on top of your other windows and \
marks each word as it is spoken, so that your eyes can follow along while you listen." |
    xclip -selection clipboard -i 2>/dev/null
wait_height 532 reading
sleep 1.5 # a few words in
shot reading
click 404 44 # Exit
wait "$kavix_pid" 2>/dev/null || true
kavix_pid=""
