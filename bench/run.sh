#!/usr/bin/env bash
# Measures Kavix from outside its process, as a user meets it, beside the alternatives a user has
# without it. Prints a Markdown table; a full run also writes it to docs/performance.md.
#
#   bench/run.sh            full run (5 runs a figure, 10 s idle windows)
#   bench/run.sh --quick    one run a figure, 2 s idle windows; prints only, never fails on a figure
#
# Uses the build in $KAVIX_BUILD (default: build/ at the repository's root), building it when
# something is missing. Starts its own Xvfb, PulseAudio with a null sink and, where installed,
# speech-dispatcher; runs a copy of Kavix with its own settings file; removes all of it on exit.
# Exits non-zero only when the harness itself cannot run. KAVIX_BENCH_RUNS sets the runs of a full
# run; KAVIX_BENCH_VERBOSE=1 logs each step and the probe's raw output to stderr.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVIX_BUILD:-$root/build}
quick=0
[ "${1:-}" = "--quick" ] && quick=1
if [ $quick = 1 ]; then
    runs=1 idle_seconds=2 small_timeout=5 big_timeout=8
else
    runs=${KAVIX_BENCH_RUNS:-5} idle_seconds=10 small_timeout=10 big_timeout=30
fi

broken() { echo "bench/run.sh: $*" >&2; exit 1; }

if [ ! -x "$build/kavix" ] || [ ! -f "$build/libkavix_window.so" ] || [ ! -f "$build/libkavix_engines.so" ] || [ ! -x "$build/outside_probe" ] || [ ! -x "$build/minimal_window" ] || [ ! -x "$build/stall_probe" ] || [ ! -x "$build/language_bench" ]; then
    "$root/scripts/build.sh" "$build" -DKAVIX_BENCH=ON >&2 || broken "the build failed"
fi
probe=$build/outside_probe
for tool in Xvfb xclip xdotool xwininfo xdpyinfo; do
    command -v "$tool" >/dev/null || broken "$tool is not installed (scripts/install-deps.sh)"
done

work=$(mktemp -d -t kavix-bench.XXXXXX)
pids=()
kavix_pid=""
pulse_mode=""
cleanup() {
    [ -n "$kavix_pid" ] && kill "$kavix_pid" 2>/dev/null
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    if [ "$pulse_mode" = script ]; then
        "$pulse_script" stop "$work/pulse" >/dev/null 2>&1
    elif [ "$pulse_mode" = own ] && [ -f "$work/pulse/runtime/pulse/pid" ]; then
        kill "$(cat "$work/pulse/runtime/pulse/pid")" 2>/dev/null
    fi
    "$root/scripts/xvfb-test-server.sh" stop "$work/xvfb" >/dev/null 2>&1
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Nothing here touches the user's own settings, configuration or sound server.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
export XDG_STATE_HOME=$work/state
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$work/app" "$work/pulse"
: >"$work/probe.log"; : >"$work/kavix.log"
chmod 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER SPEECHD_ADDRESS QT_QPA_PLATFORM

# ---- X server ----
xvfb_exports=$(KAVIX_TEST_DISPLAY=${KAVIX_BENCH_DISPLAY:-${KAVIX_TEST_DISPLAY:-60}} "$root/scripts/xvfb-test-server.sh" "$work/xvfb") ||
    broken "Xvfb did not start: $(cat "$work/xvfb/xvfb.log" 2>/dev/null)"
eval "$xvfb_exports"

# ---- sound server with a null sink ----
audio_reason=""
pulse_script=$root/scripts/pulse-test-server.sh
if [ -x "$pulse_script" ]; then
    start_word=()
    grep -q "pulse-test-server.sh start" "$pulse_script" && start_word=(start)
    if exports=$("$pulse_script" "${start_word[@]}" "$work/pulse" 2>"$work/pulse.err") && eval "$exports"; then
        pulse_mode=script
    fi
fi
if [ -z "$pulse_mode" ] && command -v pulseaudio >/dev/null; then
    mkdir -p "$work/pulse/runtime" && chmod 700 "$work/pulse/runtime"
    # No session bus: on the display's, a second server would find its name taken.
    if env -u DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
        XDG_RUNTIME_DIR=$work/pulse/runtime pulseaudio -n --daemonize=yes --system=false \
        --exit-idle-time=-1 --use-pid-file=yes --log-target="file:$work/pulse/log" \
        -L "module-null-sink sink_name=bench_null" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" 2>>"$work/pulse.err"; then
        pulse_mode=own
        export PULSE_SERVER=unix:$work/pulse/native
    fi
fi
if [ -z "$pulse_mode" ]; then
    audio_reason="no PulseAudio server could be started"
else
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    pactl info >/dev/null 2>&1 || audio_reason="the PulseAudio server does not answer"
fi
if [ -z "$audio_reason" ]; then
    # The idle null sink renders in 2 s blocks; a low-latency recorder keeps it rendering in 1 ms ones.
    monitor=${KAVIX_PULSE_MONITOR:-@DEFAULT_MONITOR@}
    parec -d "$monitor" --latency-msec=1 >/dev/null 2>&1 &
    pids+=($!)
    # Record in the sink's own format, so that no resampler stands between it and the probe.
    sink_spec=$(pactl list short sinks | head -1)
    export OUTSIDE_PROBE_DEVICE=$monitor
    OUTSIDE_PROBE_RATE=$(grep -o '[0-9]*Hz' <<<"$sink_spec" | tr -d Hz) && export OUTSIDE_PROBE_RATE
    OUTSIDE_PROBE_CHANNELS=$(grep -o '[0-9]*ch' <<<"$sink_spec" | tr -d ch) && export OUTSIDE_PROBE_CHANNELS
    quiet_out=$("$probe" quiet --quiet-ms 50 --timeout 5)
    grep -q '^quiet=1' <<<"$quiet_out" || audio_reason="the monitor cannot be recorded: $(sed -n 's/^[a-z_]*=//p' <<<"$quiet_out" | head -1)"
fi

# ---- texts ----
twenty="The quick brown fox jumps over the lazy dog while seven bright stars shine above the quiet old harbour tonight."
printf '%s\n' "$twenty" >"$work/small.txt"
yes "$twenty" | head -c 1048576 >"$work/big.txt"
# One paragraph: the same sentences with no line break at all.
yes "$twenty" | tr '\n' ' ' | head -c 1048576 >"$work/para.txt"
yes "$twenty" | tr '\n' ' ' | head -c 10485760 >"$work/para10.txt"
# One paragraph of every size up to a whole book. The clipboard takes at most 32 MiB
# (ClipboardSource::MaxTextBytes); a larger text is dropped with a notice.
clipboard_limit=$((32 * 1024 * 1024))
if [ $quick = 1 ]; then big_sizes="1024 1048576 10485760 31457280"; else big_sizes="1024 102400 1048576 4194304 10485760 31457280"; fi
for size in $big_sizes; do yes "$twenty" | tr '\n' ' ' | head -c "$size" >"$work/book_$size.txt"; done
# Long and without punctuation, so that no sentence pause falls under the Pause click.
yes "one two three four five six seven eight nine ten eleven twelve" | head -n 300 | tr '\n' ' ' >"$work/long.txt"

# ---- the program under test, with its own settings file ----
"$root/scripts/portable-copy.sh" "$build" "$work/app"
printf '[Settings]\nAutoread=1\n' >"$work/app/kavix.ini"

# ---- helpers ----
field() { sed -n "s/^$1=//p" <<<"$2" | head -1; }
numeric() { [[ "$1" =~ ^[0-9]+(\.[0-9]+)?$ ]]; }

# Median, spread and count of the numbers given; "n/a (first reason)" when none is a number.
declare -A values reasons
record() { # name value
    if numeric "$2"; then values[$1]="${values[$1]:-} $2"; else reasons[$1]=${reasons[$1]:-${2:-n/a (no output)}}; fi
}
median() {
    tr ' ' '\n' <<<"${values[$1]:-}" | grep . | sort -g | awk '{a[NR]=$1} END {if (NR==0) exit; if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'
}
summary() { # name unit [scale [decimals]]
    local list=${values[$1]:-} scale=${3:-1} decimals=${4:-1}
    if [ -z "${list// /}" ]; then
        echo "${reasons[$1]:-n/a}"
        return
    fi
    tr ' ' '\n' <<<"$list" | grep . | sort -g | awk -v unit="$2" -v scale="$scale" -v d="$decimals" '
        {a[NR]=$1/scale} END {
            m = (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2
            if (NR == 1) printf "%.*f %s (1 run)", d, m, unit
            else printf "%.*f %s (%.*f–%.*f, %d runs)", d, m, unit, d, a[1], d, a[NR], NR }'
}
ratio() { # name reference
    local a b
    a=$(median "$1") b=$(median "$2")
    if [ -n "$a" ] && [ -n "$b" ] && awk -v b="$b" 'BEGIN {exit !(b > 0)}'; then
        awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f×", a/b}'
    else
        echo "—"
    fi
}

window_origin() { # prints "x y" of Kavix's client area, or nothing
    local id info
    id=$(xdotool search --onlyvisible --name '^Kavix$' 2>/dev/null | head -1)
    [ -n "$id" ] || return 1
    info=$(xwininfo -id "$id")
    echo "$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info") $(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")"
}
click_button() { # left of the toolbar button
    local origin
    origin=$(window_origin) || return 1
    set -- $origin "$1"
    xdotool mousemove $(($1 + $3 + 36)) $(($2 + 8 + 36)) click 1
}
point_at_button() {
    local origin
    origin=$(window_origin) || return 1
    set -- $origin "$1"
    xdotool mousemove $(($1 + $3 + 36)) $(($2 + 8 + 36))
}
PauseLeft=80 StopLeft=152

start_kavix() { # [idle seconds]; sets kavix_pid and kavix_out (the probe's output)
    kavix_out=$("$probe" map --keep --log "$work/kavix.log" --rss-after 1000 --idle "${1:-0}" -- "$work/app/kavix")
    kavix_pid=$(field pid "$kavix_out")
    [ -n "$kavix_pid" ] && pids+=("$kavix_pid")
}
stop_kavix() {
    [ -n "$kavix_pid" ] || return 0
    kill "$kavix_pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$kavix_pid" 2>/dev/null || break; sleep 0.02; done
    kill -9 "$kavix_pid" 2>/dev/null
    kavix_pid=""
}
kavix_alive() { [ -n "$kavix_pid" ] && kill -0 "$kavix_pid" 2>/dev/null; }
# Silences Kavix with its Stop button; restarts it when that does not help.
hush_kavix() {
    [ -n "$audio_reason" ] && return 0
    step "hush"
    click_button $StopLeft >/dev/null 2>&1
    if ! "$probe" quiet --quiet-ms 300 --timeout 3 >/dev/null || ! kavix_alive; then
        step "Stop did not silence Kavix: restarting it"
        stop_kavix
        "$probe" quiet --quiet-ms 300 --timeout 5 >/dev/null
        start_kavix
    fi
}

step() { [ -n "${KAVIX_BENCH_VERBOSE:-}" ] && echo "[$SECONDS s] $*" >&2; return 0; }
echo "Measuring ($([ $quick = 1 ] && echo quick || echo full) mode, $runs run(s) a figure)..." >&2

# ---- 1. start-up and idle memory: Kavix beside a minimal Qt Widgets window ----
step "1. start-up and idle memory: Kavix beside a minimal Qt Widgets window"
for program in "$work/app/kavix" "$build/minimal_window"; do # warm the caches, unmeasured
    "$probe" map --rss-after 0 -- "$program" >/dev/null
done
for _ in $(seq "$runs"); do
    out=$("$probe" map --rss-after 1000 -- "$work/app/kavix")
    record startup "$(field map_ms "$out")"
    record rss "$(field rss_kb "$out")"
    out=$("$probe" map --rss-after 1000 -- "$build/minimal_window")
    record startup_minimal "$(field map_ms "$out")"
    record rss_minimal "$(field rss_kb "$out")"
    # The installed program, when there is one: its settings live per user, under this run's
    # XDG_CONFIG_HOME.
    if [ -x /usr/bin/kavix ]; then
        out=$("$probe" map --rss-after 0 -- /usr/bin/kavix)
        record startup_installed "$(field map_ms "$out")"
    else
        record startup_installed "n/a (not installed)"
    fi
done

# ---- 2. idle cost while waiting for the clipboard ----
step "2. idle cost while waiting for the clipboard"
start_kavix "$idle_seconds"
for key in idle_ticks idle_cpu_us idle_wakeups; do record "$key" "$(field $key "$kavix_out")"; done
out=$("$probe" map --rss-after 500 --idle "$idle_seconds" -- "$build/minimal_window")
for key in idle_ticks idle_cpu_us idle_wakeups; do record "${key}_minimal" "$(field $key "$out")"; done

# ---- 3. clipboard to sound ----
step "3. clipboard to sound"
onset_run() { # name file timeout [--then command]
    local name=$1 file=$2 timeout=$3 out
    shift 3
    if [ -n "$audio_reason" ]; then
        record "$name" "n/a ($audio_reason)"
        return
    fi
    step "onset $name"
    out=$("$probe" onset --clip "$file" --timeout "$timeout" "$@")
    printf '%s %s: %s\n' "$name" "$*" "$(tr '\n' ' ' <<<"$out")" >>"$work/probe.log"
    record "$name" "$(field onset_ms "$out")"
    [ -z "$(field onset_ms "$out")" ] && record "$name" "n/a ($(field error "$out"))"
}
onset_runs() { # name file timeout [probe options]: $runs times, none once onset_small had no sound
    for _ in $(seq "$runs"); do
        # Without a sound for 20 words there is none for a longer text either.
        if [ -z "${values[onset_small]:-}" ]; then record "$1" "${reasons[onset_small]:-n/a}"; break; fi
        kavix_alive || start_kavix
        onset_run "$@"
        hush_kavix
    done
}
for _ in $(seq "$runs"); do
    kavix_alive || start_kavix
    onset_run onset_small "$work/small.txt" "$small_timeout"
    hush_kavix
done
onset_runs onset_big "$work/big.txt" "$big_timeout"
for size in para para10; do
    onset_runs "onset_$size" "$work/$size.txt" "$big_timeout"
done

# ---- 3b. a desktop shortcut's `kavix --read-selection` to sound ----
step "3b. kavix --read-selection to sound"
onset_runs read_selection "$work/small.txt" "$small_timeout" --selection primary --from-then \
    --then "'$work/app/kavix' --read-selection"

# ---- 4. idle cost after reading, the last text cut short with Stop ----
step "4. idle cost after speaking (audio output opened once)"
if kavix_alive && [ -n "${values[onset_small]:-}" ]; then
    "$probe" quiet --quiet-ms 1000 --timeout 5 >/dev/null
    out=$("$probe" idle --pid "$kavix_pid" --seconds "$idle_seconds")
    for key in idle_ticks idle_cpu_us idle_wakeups; do record "after_$key" "$(field $key "$out")"; done
else
    for key in idle_ticks idle_cpu_us idle_wakeups; do record "after_$key" "n/a (Kavix never spoke)"; done
fi

# ---- 5. Pause click to silence, while a long text is being read ----
step "5. Pause click to silence, while a long text is being read"
for _ in $(seq "$runs"); do
    if [ -n "$audio_reason" ]; then record pause "n/a ($audio_reason)"; break; fi
    if [ -z "${values[onset_small]:-}" ]; then record pause "n/a (Kavix did not start reading)"; break; fi
    stop_kavix
    start_kavix
    out=$("$probe" onset --clip "$work/long.txt" --timeout "$small_timeout")
    if ! numeric "$(field onset_ms "$out")"; then
        record pause "n/a (Kavix did not start reading the long text)"
        break
    fi
    sleep 1
    point_at_button $PauseLeft || { record pause "n/a (Kavix's window was not found)"; break; }
    step "pause click"
    out=$("$probe" silence --quiet-ms 500 --timeout 5)
    printf "pause: %s\n" "$(tr "\n" " " <<<"$out")" >>"$work/probe.log"
    record pause "$(field silence_ms "$out")"
done
stop_kavix
[ -z "$audio_reason" ] && "$probe" quiet --quiet-ms 300 --timeout 5 >/dev/null

# ---- 5b. big paragraphs: copy → sound beside the bare pipe, peak memory, the window's stall ----
step "5b. big paragraphs"
status_kb() { sed -n "s/^$2:[[:space:]]*\([0-9]*\).*/\1/p" "/proc/$1/status" 2>/dev/null; }
espeak_reason=""
command -v espeak-ng >/dev/null || espeak_reason="espeak-ng is not installed"
size_name() { awk -v b="$1" 'BEGIN { if (b >= 1048576) printf "%g MB", b / 1048576; else printf "%g kB", b / 1024 }'; }
for size in $big_sizes; do
    for _ in $(seq "$runs"); do
        if [ -z "${values[onset_small]:-}" ]; then record "book_$size" "${reasons[onset_small]}"; break; fi
        # A fresh Kavix each time: its peak memory is this text's.
        stop_kavix
        start_kavix
        logged=$(wc -l <"$work/kavix.log")
        timeout=$big_timeout
        [ "$size" -gt "$clipboard_limit" ] && timeout=3 # over the limit: no sound is expected
        heard=${values[book_$size]:-}
        onset_run "book_$size" "$work/book_$size.txt" "$timeout"
        if [ "${values[book_$size]:-}" = "$heard" ] && tail -n +"$((logged + 1))" "$work/kavix.log" | grep -q "was not read"; then
            reasons[book_$size]="n/a (over the clipboard's $((clipboard_limit >> 20)) MiB limit: dropped)"
        fi
        hush_kavix
        kavix_alive && record "book_hwm_$size" "$(status_kb "$kavix_pid" VmHWM)"
    done
    stop_kavix # the bare pipe alone, as in the other rows
    for _ in $(seq "$runs"); do
        if [ -n "$audio_reason$espeak_reason" ]; then record "book_espeak_$size" "n/a (${audio_reason:-$espeak_reason})"; break; fi
        onset_run "book_espeak_$size" "$work/book_$size.txt" "$big_timeout" --then "xclip -o -selection clipboard | espeak-ng"
    done
done
# The longest the window goes without answering a _NET_WM_PING while a paragraph arrives, is put
# in the box and starts being read.
for size in 10485760 31457280; do
    for _ in $(seq "$runs"); do
        stop_kavix
        start_kavix
        if ! kavix_alive; then record "stall_$size" "n/a (Kavix did not start)"; break; fi
        out=$("$build/stall_probe" --pid "$kavix_pid" --clip "$work/book_$size.txt" --seconds 3)
        printf 'stall %s: %s\n' "$size" "$(tr '\n' ' ' <<<"$out")" >>"$work/probe.log"
        record "stall_$size" "$(field stall_ms "$out")"
        hush_kavix
    done
done
# Memory after a 10 MB text was read, stopped and replaced by a short one, beside the idle figure.
for _ in $(seq "$runs"); do
    if [ -z "${values[onset_small]:-}" ]; then record rss_after_big "${reasons[onset_small]}"; break; fi
    stop_kavix
    start_kavix
    record rss_before_big "$(field rss_kb "$kavix_out")"
    onset_run rss_step_big "$work/book_10485760.txt" "$big_timeout"
    hush_kavix
    onset_run rss_step_small "$work/small.txt" "$small_timeout"
    hush_kavix
    sleep "$([ $quick = 1 ] && echo 3 || echo 10)"
    kavix_alive && record rss_after_big "$(status_kb "$kavix_pid" VmRSS)"
done
stop_kavix

# ---- 6. the alternatives: the clipboard piped to espeak-ng, and spd-say ----
step "6. the alternatives: the clipboard piped to espeak-ng, and spd-say"
for size in small big para para10; do
    for _ in $(seq "$runs"); do
        if [ -n "$audio_reason$espeak_reason" ]; then record "espeak_$size" "n/a (${audio_reason:-$espeak_reason})"; break; fi
        onset_run "espeak_$size" "$work/$size.txt" "$small_timeout" --then "xclip -o -selection clipboard | espeak-ng"
    done
done

for _ in $(seq "$runs"); do
    if [ -n "$audio_reason$espeak_reason" ]; then record espeak_selection "n/a (${audio_reason:-$espeak_reason})"; break; fi
    onset_run espeak_selection "$work/small.txt" "$small_timeout" --selection primary --from-then \
        --then "xclip -o -selection primary | espeak-ng"
done

spd_reason=""
if ! command -v speech-dispatcher >/dev/null || ! command -v spd-say >/dev/null; then
    spd_reason="speech-dispatcher is not installed (apt: speech-dispatcher speech-dispatcher-espeak-ng)"
elif [ -n "$audio_reason" ]; then
    spd_reason=$audio_reason
else
    mkdir -p "$work/speechd"
    env -u DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" speech-dispatcher -s -t 0 -S "$work/speechd/socket" -P "$work/speechd/pid" -L "$work/speechd" \
        >"$work/speechd/out.log" 2>&1 &
    pids+=($!)
    export SPEECHD_ADDRESS=unix_socket:$work/speechd/socket
    for _ in $(seq 100); do [ -S "$work/speechd/socket" ] && break; sleep 0.05; done
    # The first message loads the output module; a user's dispatcher has done so long before.
    if ! timeout 15 spd-say -w "ready" >/dev/null 2>&1; then
        spd_reason="speech-dispatcher did not answer"
    fi
fi
for size in small big; do
    for _ in $(seq "$runs"); do
        if [ -n "$spd_reason" ]; then record "spd_$size" "n/a ($spd_reason)"; break; fi
        onset_run "spd_$size" "$work/$size.txt" "$small_timeout" --then "xclip -o -selection clipboard | spd-say -e"
        timeout 5 spd-say -C >/dev/null 2>&1
    done
done

# ---- 7. saving as audio on one core: speed against real time, and memory ----
step "7. saving as audio on one core"
if [ $quick = 1 ]; then save_kb=8 book_seconds=5; else save_kb=64 book_seconds=20; fi
: >"$work/save.txt"
while [ "$(stat -c %s "$work/save.txt")" -lt $((save_kb * 1024)) ]; do cat "$work/small.txt" >>"$work/save.txt"; done
# The peak resident memory of the save, from the kernel's count for a waited-for child.
peak_kb() { # input seconds command...
    python3 - "$@" <<'PY'
import resource, subprocess, sys
with open(sys.argv[1], "rb") as text:
    save = subprocess.Popen(sys.argv[3:], stdin=text, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        save.wait(timeout=float(sys.argv[2]))
    except subprocess.TimeoutExpired:
        save.terminate()  # a cancelled save removes its files
        save.wait()
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
save_reason=""
command -v soxi >/dev/null || save_reason="soxi is not installed (apt: sox)"
command -v taskset >/dev/null || save_reason="taskset is not installed (apt: util-linux)"
for voice in espeak-ng:gmw/en flite:kal16; do
    name=${voice%%:*}
    for _ in $(seq "$runs"); do
        if [ -n "$save_reason" ]; then record "save_$name" "n/a ($save_reason)"; break; fi
        rm -f "$work/save.ogg"
        start=$(date +%s.%N)
        rss=$(peak_kb "$work/save.txt" 3600 taskset -c 0 "$work/app/kavix" --save-audio "$work/save.ogg" --voice "$voice")
        end=$(date +%s.%N)
        if [ ! -f "$work/save.ogg" ]; then record "save_$name" "n/a ($voice could not be saved)"; break; fi
        record "save_$name" "$(awk -v a="$(soxi -D "$work/save.ogg")" -v s="$start" -v e="$end" 'BEGIN {printf "%.1f", a / (e - s)}')"
        record "save_rss_$name" "$rss"
    done
done
# A book of 30 MB, cut short once its save is under way: what it holds while it streams.
head -c $((30 * 1024 * 1024)) /dev/zero | tr '\0' 'a' | fold -w 60 | sed 's/$/ word./' | head -c $((30 * 1024 * 1024)) >"$work/book.txt"
record save_rss_book "$(peak_kb "$work/book.txt" "$book_seconds" "$work/app/kavix" --save-audio "$work/book.ogg" --voice espeak-ng:gmw/en)"
rm -f "$work/book.txt" "$work/save.ogg"

# ---- voice by language: identifying the text, and copy → first sound with the option on and off ----
step "voice by language"
# Paragraphs in four languages, a sentence of another language inside two of them.
mixed_block="We spent the whole summer in a small village by the sea and swam every day. The evenings were long and warm. Nous avons mangé une très bonne soupe aux légumes dans un petit restaurant.
Am nächsten Morgen sind wir früh aufgestanden und nach Hause gefahren. Der Zug war voll, aber wir haben noch zwei Plätze gefunden.
Le lendemain, nous avons visité le vieux port et le marché aux poissons avec les enfants.
Por la tarde paseamos por la playa hasta que se puso el sol. Then we walked back to the hotel along the quiet harbour road."
yes "$mixed_block" | head -c 1048576 >"$work/mixed.txt"
language_figures=$("$build/language_bench" --benchmark_format=json --benchmark_min_time=$([ $quick = 1 ] && echo 0.05 || echo 0.5) 2>/dev/null |
    python3 -c '
import json, sys
try:
    runs = json.load(sys.stdin)["benchmarks"]
except Exception:
    sys.exit(0)
for run in runs:
    name = run["name"]
    if name == "BM_IdentifyLanguages/1048576":
        print("identify=%.3f" % run["ms_per_kB"])
    elif name.startswith("BM_FirstSound/bytes:1048576/by_language:"):
        print("engine_first_%s=%.2f" % (name.split("by_language:")[1][0], run["real_time"]))
')
record language_identify "$(field identify "$language_figures")"
[ -z "$(field identify "$language_figures")" ] && record language_identify "n/a (bench/language_bench did not run)"
for option in 0 1; do
    record "language_engine_$option" "$(field "engine_first_$option" "$language_figures")"
done
settings_kept=$(cat "$work/app/kavix.ini")
for option in 0 1; do
    stop_kavix
    printf '%s\n[Languages]\nByLanguage=%s\n' "$settings_kept" "$option" >"$work/app/kavix.ini"
    onset_runs "language_onset_$option" "$work/mixed.txt" "$big_timeout"
done
stop_kavix
printf '%s\n' "$settings_kept" >"$work/app/kavix.ini"

# ---- start-up and first sound: the window against a minimal one, each voice's first sound ----
step "start-up and first sound"
stop_kavix
startup_runs=$runs
[ $quick = 0 ] && [ "$startup_runs" -lt 10 ] && startup_runs=11 # alternating, median of >= 10
for _ in $(seq "$startup_runs"); do
    record load_startup "$(field map_ms "$("$probe" map --rss-after 0 -- "$work/app/kavix")")"
    record load_startup_minimal "$(field map_ms "$("$probe" map --rss-after 0 -- "$build/minimal_window")")"
    record load_startup_caption "$(field map_ms "$("$probe" map --rss-after 0 -- "$build/minimal_window" --caption)")"
done
mapped_libraries() { # program: shared objects it has mapped once its window is up
    local out pid
    out=$("$probe" map --keep --rss-after 300 -- "$1")
    pid=$(field pid "$out")
    [ -n "$pid" ] || { echo "n/a (no window)"; return; }
    grep -o '/[^ ]*\.so[.0-9]*' "/proc/$pid/maps" | sort -u | wc -l
    kill "$pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
}
record load_libs "$(mapped_libraries "$work/app/kavix")"
record load_libs_minimal "$(mapped_libraries "$build/minimal_window")"
# Each voice is the stored default voice of a fresh Kavix: "cold" is its first text, "warm" the
# next one. A flite voice whose library is missing is not measured (Kavix would fall back).
mkdir -p "$XDG_CONFIG_HOME/kavix"
# The speech service's first English voice of its first output module, beside spd-say.
service_voice="" module=""
if [ -z "$spd_reason" ]; then
    module=$(timeout 5 spd-say -O 2>/dev/null | sed -n 2p | tr -d ' ')
    [ -n "$module" ] && service_voice=$(timeout 5 spd-say -o "$module" -L 2>/dev/null |
        sed -nE 's/^ *(.*[^ ]) +(en[^ ]*) +none *$/\1/p' | head -1)
fi
for voice in espeak-ng:gmw/en flite:kal flite:kal16 flite:awb flite:rms flite:slt speechd; do
    name=${voice#*:} name=${name//\//_}
    if [ "$voice" = speechd ]; then
        if [ -z "$service_voice" ]; then
            record first_speechd_cold "n/a (${spd_reason:-the speech service lists no English voice})"
            record first_speechd_warm "n/a (${spd_reason:-the speech service lists no English voice})"
            continue
        fi
        voice="speechd:$module:$service_voice"
    fi
    if [[ $voice == flite:* ]] && ! ls /usr/lib/*/libflite_cmu_us_"$name".so.1 >/dev/null 2>&1; then
        record "first_${name}_cold" "n/a (not installed)"
        record "first_${name}_warm" "n/a (not installed)"
        continue
    fi
    printf '[Software\\Microsoft\\Speech\\Voices]\nDefaultTokenId=%s\n' "$voice" >"$XDG_CONFIG_HOME/kavix/registry.ini"
    for _ in $(seq "$runs"); do
        stop_kavix
        start_kavix
        onset_run "first_${name}_cold" "$work/small.txt" "$small_timeout"
        hush_kavix
        onset_run "first_${name}_warm" "$work/small.txt" "$small_timeout"
        hush_kavix
    done
done
stop_kavix
rm -f "$XDG_CONFIG_HOME/kavix/registry.ini"

# ---- the table ----
step "the table"
kb=1024
cpu_row() { # prefix suffix
    local t c w
    t=$(summary "${1}idle_ticks$2" ticks 1 0) c=$(summary "${1}idle_cpu_us$2" "µs CPU" 1 0) w=$(summary "${1}idle_wakeups$2" wake-ups 1 0)
    if [[ "$t" == n/a* ]]; then echo "$t"; else echo "${t%% (*}, ${c%% (*}, ${w%% (*}"; fi
}
qt_version=$(pkg-config --modversion Qt6Core 2>/dev/null || echo "?")
espeak_version=$(espeak-ng --version 2>/dev/null | sed -n 's/.*text-to-speech: \([^ ]*\).*/\1/p')
cpu=$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)

table=$(cat <<EOF
| Measure | Kavix | Aim | Alternative | Kavix ÷ alternative |
|---|---|---|---|---|
| Start-up: exec → window mapped | $(summary startup ms) | ≤ 80 ms, ≤ 2× minimal | minimal Qt Widgets window: $(summary startup_minimal ms) | $(ratio startup startup_minimal) |
| Start-up, installed: /usr/bin/kavix | $(summary startup_installed ms) | as the copy above | the copy above: $(summary startup ms) | $(ratio startup_installed startup) |
| Resident memory 1 s after mapping | $(summary rss MB $kb) | < 45 MB | minimal Qt Widgets window: $(summary rss_minimal MB $kb) | $(ratio rss rss_minimal) |
| Idle, waiting for the clipboard (${idle_seconds} s) | $(cpu_row "" "") | zero | minimal Qt Widgets window: $(cpu_row "" _minimal) | — |
| Idle after reading, once stopped (${idle_seconds} s) | $(cpu_row after_ "") | zero | — | — |
| Clipboard → sound, 20 words | $(summary onset_small ms) | < 20 ms, ≤ 0.8× espeak-ng | \`xclip -o \| espeak-ng\`: $(summary espeak_small ms) | $(ratio onset_small espeak_small) |
| | | | \`xclip -o \| spd-say -e\`: $(summary spd_small ms) | $(ratio onset_small spd_small) |
| Clipboard → sound, 1 MB | $(summary onset_big ms) | < 20 ms, ≤ 0.8× espeak-ng | \`xclip -o \| espeak-ng\`: $(summary espeak_big ms) | $(ratio onset_big espeak_big) |
| | | | \`xclip -o \| spd-say -e\`: $(summary spd_big ms) | $(ratio onset_big spd_big) |
| Clipboard → sound, 1 MB in one paragraph | $(summary onset_para ms) | ≤ 1.0× espeak-ng | \`xclip -o \| espeak-ng\`: $(summary espeak_para ms) | $(ratio onset_para espeak_para) |
| Clipboard → sound, 10 MB in one paragraph | $(summary onset_para10 ms) | ≤ 1.0× espeak-ng | \`xclip -o \| espeak-ng\`: $(summary espeak_para10 ms) | $(ratio onset_para10 espeak_para10) |
$(for size in $big_sizes; do
    echo "| Clipboard → sound, $(size_name "$size") in one paragraph (a fresh Kavix) | $(summary "book_$size" ms) | ≤ 1.0× espeak-ng | \`xclip -o \| espeak-ng\`: $(summary "book_espeak_$size" ms) | $(ratio "book_$size" "book_espeak_$size") |"
    echo "| Peak resident memory, $(size_name "$size") in one paragraph | $(summary "book_hwm_$size" MB $kb) | ≤ 45 MB + 4 bytes a byte | — | — |"
done)
| Longest stall of the window while 10 MB in one paragraph arrive | $(summary stall_10485760 ms) | < 100 ms | — | — |
| Longest stall of the window while 30 MB in one paragraph arrive | $(summary stall_31457280 ms) | < 100 ms | — | — |
| Resident memory $([ $quick = 1 ] && echo 3 || echo 10) s after a 10 MB text was replaced by a short one | $(summary rss_after_big MB $kb) | within 10 MB of idle | idle, 1 s after mapping: $(summary rss_before_big MB $kb) | $(ratio rss_after_big rss_before_big) |
| \`kavix --read-selection\` → sound, 20 words | $(summary read_selection ms) | < 30 ms | \`xclip -o -selection primary \| espeak-ng\`: $(summary espeak_selection ms) | $(ratio read_selection espeak_selection) |
| Pause click → silence | $(summary pause ms) | < 50 ms | — | — |
| Save ${save_kb} KB of text as .ogg, espeak-ng, one core | $(summary save_espeak-ng "× real time") | ≥ 50× | — | — |
| Save ${save_kb} KB of text as .ogg, flite kal16, one core | $(summary save_flite "× real time") | ≥ 20× | — | — |
| Peak memory of that save, espeak-ng | $(summary save_rss_espeak-ng MB $kb) | as reading | — | — |
| Peak memory saving 30 MB of text (stopped after ${book_seconds} s) | $(summary save_rss_book MB $kb) | as reading 30 MB | — | — |
EOF
)

first_row() { # name label
    echo "| Copy → first sound, $2, cold / warm | $(summary "first_$1_cold" ms) / $(summary "first_$1_warm" ms) | warm ≤ 2× espeak-ng's | espeak-ng: $(summary first_gmw_en_cold ms) / $(summary first_gmw_en_warm ms) | $(ratio "first_$1_cold" first_gmw_en_cold) / $(ratio "first_$1_warm" first_gmw_en_warm) |"
}
loading_table=$(cat <<EOF
| Start-up and first sound | Kavix | Aim | Alternative | Kavix ÷ alternative |
|---|---|---|---|---|
| Start-up: exec → window mapped, alternating | $(summary load_startup ms) | ≤ 1.5× minimal | minimal Qt Widgets window: $(summary load_startup_minimal ms) | $(ratio load_startup load_startup_minimal) |
| — the same minimal window with one caption, alternating | $(summary load_startup_caption ms) | — | minimal Qt Widgets window: $(summary load_startup_minimal ms) | $(ratio load_startup_caption load_startup_minimal) |
| — Kavix against the window with one caption | $(summary load_startup ms) | — | window with one caption: $(summary load_startup_caption ms) | $(ratio load_startup load_startup_caption) |
| Shared objects mapped once the window is up | $(summary load_libs "" 1 0) | — | minimal Qt Widgets window: $(summary load_libs_minimal "" 1 0) | $(ratio load_libs load_libs_minimal) |
| Copy → first sound, espeak-ng, cold / warm | $(summary first_gmw_en_cold ms) / $(summary first_gmw_en_warm ms) | — | — | — |
$(first_row kal "flite kal")
$(first_row kal16 "flite kal16")
$(first_row awb "flite awb")
$(first_row rms "flite rms")
$(first_row slt "flite slt")
| Copy → first sound, speech service ($module: $service_voice), cold / warm | $(summary first_speechd_cold ms) / $(summary first_speechd_warm ms) | warm ≤ 1.2× spd-say | \`xclip -o \| spd-say -e\`: $(summary spd_small ms) | $(ratio first_speechd_cold spd_small) / $(ratio first_speechd_warm spd_small) |
EOF
)

language_table=$(cat <<EOF
| Voice by language | Kavix | Aim | Alternative | Kavix ÷ alternative |
|---|---|---|---|---|
| Identifying the languages of 1 MB of mixed text (cld2, per kB) | $(summary language_identify "ms/kB" 1 3) | < 1 ms/kB | — | — |
| Speak → first samples in the engine, 1 MB mixed text | by language: $(summary language_engine_1 ms 1 2) | ≤ off + 5 ms | by language off: $(summary language_engine_0 ms 1 2) | $(ratio language_engine_1 language_engine_0) |
| Clipboard → sound, 1 MB mixed text | by language: $(summary language_onset_1 ms) | ≤ 1.1× off | by language off: $(summary language_onset_0 ms) | $(ratio language_onset_1 language_onset_0) |
EOF
)

report=$(cat <<EOF
# Performance

Measured by \`bench/run.sh\` from outside the process, as a user meets Kavix: median (min–max) over
the runs. $(date -u +%Y-%m-%d), $cpu, $(nproc) CPUs, Debian $(cat /etc/debian_version 2>/dev/null),
Qt $qt_version, espeak-ng $espeak_version, Xvfb, PulseAudio with a null sink.

$table

$loading_table

$language_table

How each figure is taken (bench/outside_probe.cpp):

- Start-up: from just before \`fork\`/\`exec\` to the \`MapNotify\` of the program's first top-level
  window, seen through \`SubstructureNotifyMask\` on the root window (no window manager runs).
  Memory is \`VmRSS\` one second after mapping. One unmeasured run of each program warms the caches.
- Idle: \`utime + stime\` of the whole process (clock ticks), time on a CPU summed over its threads
  (\`schedstat\`) and voluntary context switches summed over its threads, i.e. wake-ups, over a window
  in which nothing happens. "After reading" is taken once Kavix has read the texts below, the last
  one cut short with Stop, and has gone quiet again.
- Clipboard → sound: the clock starts when \`xclip -selection clipboard\` (fed the text on its input)
  holds the CLIPBOARD selection and stops at the first sample above 64/32767 on the null sink's
  monitor, recorded in the sink's own format in 1 ms fragments (a sample is dated by the read of
  its fragment, so within about 1 ms). Kavix is already running with "Automatically start reading
  clipboard" on; its first 20-word run is the first text it reads after starting, and between runs
  Stop silences it. The alternatives are started the moment the clipboard is set;
  speech-dispatcher is already running and has spoken once.
- Big paragraphs: the same, with one paragraph of the size given and a Kavix started afresh for
  each run; the peak memory is its \`VmHWM\` once the text has been read and stopped. A text over
  the clipboard's $((clipboard_limit >> 20)) MiB limit is dropped with a notice, and has no sound to time.
- Longest stall: a fresh Kavix is sent \`_NET_WM_PING\` after \`_NET_WM_PING\` (bench/stall_probe.cpp,
  each 5 ms after the answer to the one before) for 3 s from the copy; the longest wait for an
  answer is the longest time its event loop did not turn.
- Memory given back: a fresh Kavix reads a 10 MB paragraph, is stopped, then reads 20 words and is
  stopped; its \`VmRSS\` some seconds later beside its own figure 1 s after mapping.
- \`kavix --read-selection\` → sound: \`xclip -selection primary\` holds the 20 words as the
  selected text; the clock starts when the command is started (as a desktop shortcut starts it)
  and stops at the first sample above the threshold. The running Kavix reads the selection and
  speaks; the alternative is started the same way.
- Saving as audio: \`kavix --save-audio\` without a window, pinned to one CPU with \`taskset\`,
  from the start of the process to its end; the figure is the file's duration (\`soxi\`) divided
  by that time. Peak memory is the kernel's \`ru_maxrss\` of the finished process. The 30 MB book
  (lines of one long word, each a sentence) is terminated once its save has run for a while.
- Pause: a fresh Kavix reads a long text; a second after its sound starts, \`xdotool\` moves the
  pointer onto Pause (found with \`xdotool search\` and \`xwininfo\`), and the button is pressed and
  released 12 ms apart through XTest (through \`xdotool click\` where XTest is missing). The clock
  starts when the server has taken the release, which is when a button acts, and stops after the
  last sample above the threshold before 0.5 s of silence. The text has no punctuation, so no
  sentence pause falls under the click.
- Start-up and first sound: the two programs started in turn, each once a run; the shared objects
  are those in the program's \`/proc/PID/maps\` 0.3 s after mapping. First sound: a fresh Kavix
  with the voice as its stored default voice reads the 20 words ("cold", its first text), Stop,
  then the same again ("warm"), timed as clipboard → sound above.
- Voice by language (bench/language_bench.cpp): identifying is \`LanguageDetector::spans\` over 1 MB
  of paragraphs in four languages, each paragraph and each sentence of 40 characters or more,
  divided by the kB of UTF-8. "Speak → first samples" is the in-process engine with espeak-ng, from
  \`Speak\` to the first samples at a null output, 20 times. Clipboard → sound is timed as above
  with the same 1 MB text, Kavix started with "By language" checked, then unchecked, in its
  settings file.
EOF
)

echo "$report"
if [ $quick = 0 ]; then
    mkdir -p "$root/docs"
    echo "$report" >"$root/docs/performance.md"
    echo "Written to docs/performance.md" >&2
fi
[ -n "${KAVIX_BENCH_VERBOSE:-}" ] && cat "$work/probe.log" "$work/kavix.log" >&2
exit 0
