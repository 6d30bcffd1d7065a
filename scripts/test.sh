#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the test suite, built with AddressSanitizer and UndefinedBehaviorSanitizer, under Xvfb
#      with a private PulseAudio for the audio tests;
#   2. the same suite again with QT_QPA_PLATFORM=offscreen;
#   3. the fuzz targets, each for a bounded time;
#   4. the program and the benchmarks in release mode, the benchmarks once in quick mode, only to
#      prove that they still run;
#   5. the Debian package: built, validated, installed, started once as a user, removed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${KAVIX_FUZZ_SECONDS:-20}

"$root/scripts/install-deps.sh" run test package

echo "== format"
# Every C++ file of ours as clang-format would write it.
(cd "$root" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror)

work=$(mktemp -d)
pids=()
cleanup() {
    [ -x "$root/scripts/speechd-test-server.sh" ] && "$root/scripts/speechd-test-server.sh" stop "$work/speechd" >/dev/null 2>&1 || true
    [ -x "$root/scripts/pulse-test-server.sh" ] && "$root/scripts/pulse-test-server.sh" stop "$work/pulse" >/dev/null 2>&1 || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A private X server on the first free display.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

# Tests never touch the user's own configuration.
export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_STATE_HOME="$work/state" # the notes of saves that run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

if [ -x "$root/scripts/pulse-test-server.sh" ]; then
    mkdir -p "$work/pulse"
    eval "$("$root/scripts/pulse-test-server.sh" "$work/pulse")"
fi
[ -x "$root/scripts/speechd-test-server.sh" ] && mkdir -p "$work/speechd" && eval "$("$root/scripts/speechd-test-server.sh" "$work/speechd")"
wl_exports=$("$root/scripts/wayland-test-session.sh" "$work/wayland") && eval "$wl_exports" && trap '"$root/scripts/wayland-test-session.sh" stop "$work/wayland" >/dev/null 2>&1; cleanup' EXIT || echo "no Wayland test session: the Wayland tests skip"

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
"$root/scripts/build.sh" "$root/build-asan" -DKAVIX_SANITIZE=ON -DBUILD_TESTING=ON
# Qt and fontconfig keep caches for the life of the process; leaks are not what this run is for.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1

platform_free='^(int_reader|profile_file|registry_store|registry|text_positions|espeak_engine|engine_library|pulse_audio_output|engine_behaviour|flite_synthesizer|speechd_engine|composite_engine|run_script|command_line|settings_path|audio_export|save_audio_command|language_detector|language_voices)_test$'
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

echo "== package"
"$root/scripts/package-test.sh"

echo
echo "tests: $passed passed, 0 failed"
