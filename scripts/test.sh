#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the newcomer's path: in a fresh Debian 12 root, a clean clone's ./scripts/run.sh --version;
#   2. the test suite, built with AddressSanitizer and UndefinedBehaviorSanitizer, under Xvfb
#      with a private PulseAudio for the audio tests;
#   3. the same suite again with QT_QPA_PLATFORM=offscreen;
#   4. the fuzz targets, each for a bounded time;
#   5. the program and the benchmarks in release mode, the benchmarks once in quick mode, only to
#      prove that they still run;
#   6. the Debian package: built, validated, installed into the fresh root, started once as a
#      user of that root, removed.
# Nothing outside the clone and its temporary folders changes: every server it starts has a
# folder, a display and a session bus of its own (or none), and the root is thrown away. Steps 1
# and 6 need root or sudo without a password; without, they are skipped and say so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${KAVIX_FUZZ_SECONDS:-20}

"$root/scripts/install-deps.sh" run test package

echo "== format"
# Every C++ file of ours as clang-format would write it.
(cd "$root" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror)

work=$(mktemp -d)
fresh=""
fresh_pid=""
cleanup() {
    if [ -n "$fresh_pid" ]; then
        kill "$fresh_pid" 2>/dev/null || true
        wait "$fresh_pid" 2>/dev/null || true
    fi
    "$root/scripts/wayland-test-session.sh" stop "$work/wayland" >/dev/null 2>&1 || true
    "$root/scripts/speechd-test-server.sh" stop "$work/speechd" >/dev/null 2>&1 || true
    "$root/scripts/pulse-test-server.sh" stop "$work/pulse" >/dev/null 2>&1 || true
    "$root/scripts/xvfb-test-server.sh" stop "$work/xvfb" >/dev/null 2>&1 || true
    [ ! -s "$work/bus.pid" ] || kill "$(cat "$work/bus.pid")" 2>/dev/null || true
    rm -rf "$work"
    # The root's mounts lived only as long as each command in it: what is left is plain files.
    [ -z "$fresh" ] || "${as_root[@]}" rm -rf "$fresh"
}
trap cleanup EXIT

as_root=()
can_root=1
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then as_root=(sudo -n); else can_root=""; fi
fi

# The newcomer's path, in the background while the suite builds and runs: a fresh root, a clean
# clone copied in, ./scripts/run.sh --version as a newcomer types it. Bounded, as a hung download
# must not hang CI; timeout ends the whole group of its commands.
fresh_root_check() {
    set -euo pipefail
    "$root/scripts/fresh-root.sh" make "$fresh/root"
    git clone --quiet "$root" "$work/clone"
    $fresh_as_root cp -a "$work/clone" "$fresh/root/src"
    "$root/scripts/fresh-root.sh" run "$fresh/root" sh -c 'cd /src && ./scripts/run.sh --version' |
        tee "$work/fresh.out"
    echo "$(tail -n 1 "$work/fresh.out"), from a fresh root in $SECONDS s" >"$work/fresh.done"
}
fresh_pid=""
if [ -n "$can_root" ]; then
    fresh=$(mktemp -d /var/tmp/kavix-fresh.XXXXXX)
    export -f fresh_root_check
    export root fresh work fresh_as_root="${as_root[*]}"
    timeout "${KAVIX_FRESH_SECONDS:-900}" bash -c fresh_root_check >"$work/fresh.log" 2>&1 &
    fresh_pid=$!
    echo "== fresh root: started"
else
    echo "== fresh root: skipped, it needs root or sudo without a password"
fi
# Waits for it, and fails when a fresh Debian 12 cannot run the README's first command.
fresh_root_result() {
    local status=0
    wait "$fresh_pid" || status=$?
    fresh_pid=""
    if [ $status -ne 0 ] || ! grep -q '^kavix ' "$work/fresh.done" 2>/dev/null; then
        tail -n 40 "$work/fresh.log"
        echo "a fresh Debian 12 cannot run ./scripts/run.sh (the clone's committed state)" >&2
        exit 1
    fi
    echo "$(cat "$work/fresh.done") (beside the suite)"
}

# Tests never touch the user's own configuration, display or session bus.
eval "$("$root/scripts/xvfb-test-server.sh" "$work/xvfb")"
export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_STATE_HOME="$work/state" # the notes of saves that run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A session bus of the suite's own, as a desktop has one; without it a program on the display
# would have dbus-x11 start one that outlives the run.
dbus-daemon --session --fork --address="unix:path=$work/bus" --print-pid=3 3>"$work/bus.pid"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"

eval "$("$root/scripts/pulse-test-server.sh" "$work/pulse")"
eval "$("$root/scripts/speechd-test-server.sh" "$work/speechd")"
if wl_exports=$("$root/scripts/wayland-test-session.sh" "$work/wayland"); then
    eval "$wl_exports"
else
    echo "no Wayland test session: the Wayland tests skip"
fi

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
"$root/scripts/build.sh" "$root/build-asan" -DKAVIX_SANITIZE=ON -DBUILD_TESTING=ON
# Qt and fontconfig keep caches for the life of the process; leaks are not what this run is for.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1

platform_free='^(int_reader|profile_file|registry_store|registry|text_positions|espeak_engine|engine_library|pulse_audio_output|engine_behaviour|flite_synthesizer|speechd_engine|composite_engine|run_script|command_line|settings_path|audio_export|save_audio_command|display_check|language_detector|language_voices|piece_synthesis)_test$'
passed=0
run_tests() { # [ctest arguments]
    ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" "$@" | tee "$work/ctest.log"
    local count
    count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$work/ctest.log")
    passed=$((passed + ${count:-0}))
}

echo "== tests (X11)"
run_tests

echo "== tests (offscreen)"
# Only the programs that show something: the others do not depend on Qt's platform.
QT_QPA_PLATFORM=offscreen run_tests -E "$platform_free"

echo "== fuzz (${fuzz_seconds}s a target)"
CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=Release \
    -DKAVIX_FUZZ=ON -DBUILD_TESTING=OFF -DKAVIX_BENCH=OFF >/dev/null
fuzz_targets=()
for source in "$root"/tests/fuzz/*_fuzz.cpp; do fuzz_targets+=("$(basename "$source" .cpp)"); done
cmake --build "$root/build-fuzz" -j"$jobs" --target "${fuzz_targets[@]}"
for target in "$root"/build-fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    corpus="$work/corpus-$(basename "$target")"
    mkdir -p "$corpus"
    echo "-- $(basename "$target")"
    "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" 2>&1 | tail -n 3
done

# One release build, the package's own, serves the benchmarks and the package check.
echo "== build (release, as packaged) and benchmarks (quick)"
export KAVIX_BENCH=ON KAVIX_PACKAGE_BUILD="$root/build"
"$root/scripts/package.sh" "$KAVIX_PACKAGE_BUILD" >/dev/null
(unset ASAN_OPTIONS UBSAN_OPTIONS; KAVIX_BUILD="$root/build" "$root/bench/run.sh" --quick)

echo "== fresh root"
[ -z "$fresh_pid" ] || fresh_root_result

echo "== package"
if [ -n "$can_root" ]; then
    "$root/scripts/package-test.sh" "$fresh/root"
else
    echo "skipped: the package check installs into a throwaway root, which needs root or sudo"
fi

echo
echo "tests: $passed passed, 0 failed"
