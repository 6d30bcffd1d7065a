#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the newcomer's path: in a fresh Debian 12 root, a clean clone's ./scripts/run.sh --version;
#   2. the test suite, built with AddressSanitizer and UndefinedBehaviorSanitizer, under Xvfb
#      with a private PulseAudio for the audio tests, and the programs that show something again
#      with QT_QPA_PLATFORM=offscreen, all in one ctest run;
#   3. the fuzz targets side by side, each for a bounded time;
#   4. the program and the benchmarks in release mode (built beside the suite), the benchmarks
#      once in quick mode, only to prove that they still run;
#   5. the Debian package: built, validated, installed into the fresh root, started once as a
#      user of that root, removed.
# Nothing outside the clone and its temporary folders changes: every server it starts has a
# folder, a display and a session bus of its own (or none), and the root is thrown away. Steps 1
# and 5 need root or sudo without a password; without, they are skipped and say so. Each stage's
# time is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${KAVIX_FUZZ_SECONDS:-20}

"$root/scripts/install-deps.sh" run test package

stages=()
stage_name=""
stage_start=$SECONDS
stage() { # NAME: ends the stage before, begins this one
    [ -z "$stage_name" ] || stages+=("$stage_name: $((SECONDS - stage_start)) s")
    stage_name=$1
    stage_start=$SECONDS
    [ -z "$1" ] || echo "== $1"
}

stage "format"
# Every C++ file of ours as clang-format would write it.
(cd "$root" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror)

work=$(mktemp -d)
fresh=""
fresh_pid=""
build_pids=""
cleanup() {
    if [ -n "$fresh_pid" ]; then
        kill "$fresh_pid" 2>/dev/null || true
        wait "$fresh_pid" 2>/dev/null || true
    fi
    for pid in $build_pids; do kill "$pid" 2>/dev/null || true; done
    # What the runs of a test killed on its timeout left (their watchers stop it as well).
    for own in "$work"/own/*/; do
        [ ! -d "$own" ] || "$root/tests/support/with_own_servers.sh" --stop "$own"
    done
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
export XDG_CACHE_HOME="$work/cache" # espeak-ng's voice list, kept between starts
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A session bus of the suite's own, as a desktop has one; without it a program on the display
# would have dbus-x11 start one that outlives the run.
dbus-daemon --session --fork --address="unix:path=$work/bus" --print-pid=3 3>"$work/bus.pid"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"

eval "$("$root/scripts/pulse-test-server.sh" "$work/pulse")"
eval "$("$root/scripts/speechd-test-server.sh" "$work/speechd")"
# The tests that need a compositor, a speech service or a display of their own start them
# (tests/support/with_own_servers.sh), in here.
export KAVIX_OWN_SERVERS_DIR="$work/own"

# The fuzz targets and the release build, the package's own, which serves the benchmarks and the
# package check, are built beside the suite's build, each in the background and behind it for
# the processor, so that they take what it leaves. Each says how it went in a log of its own.
stage "build (AddressSanitizer + UndefinedBehaviorSanitizer; fuzz targets and release beside it)"
fuzz_targets=()
for source in "$root"/tests/fuzz/*_fuzz.cpp; do fuzz_targets+=("$(basename "$source" .cpp)"); done
build_fuzz() {
    CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=Release \
        -DKAVIX_FUZZ=ON -DBUILD_TESTING=OFF -DKAVIX_BENCH=OFF >/dev/null &&
        cmake --build "$root/build-fuzz" -j"$jobs" --target "${fuzz_targets[@]}"
}
export KAVIX_BENCH=ON KAVIX_PACKAGE_BUILD="$root/build"
(renice -n 10 -p "$BASHPID" >/dev/null && build_fuzz) >"$work/build-fuzz.log" 2>&1 &
fuzz_build=$!
nice -n 10 "$root/scripts/package.sh" "$KAVIX_PACKAGE_BUILD" >"$work/build-release.log" 2>&1 &
release_build=$!
build_pids="$fuzz_build $release_build"
"$root/scripts/build.sh" "$root/build-asan" -DKAVIX_SANITIZE=ON -DBUILD_TESTING=ON
# Waits for a build in the background; its log when it failed.
built() { # PID LOG
    wait "$1" && return 0
    tail -n 60 "$2"
    echo "the build logged in $2 failed" >&2
    exit 1
}
built "$fuzz_build" "$work/build-fuzz.log"
built "$release_build" "$work/build-release.log"
build_pids=""
# Qt and fontconfig keep caches for the life of the process; leaks are not what this run is for.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1

# Each program that shows something is registered a second time, as NAME_offscreen, with
# QT_QPA_PLATFORM=offscreen; the others do not depend on Qt's platform.
stage "tests (X11 and offscreen)"
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" | tee "$work/ctest.log"
passed=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$work/ctest.log")

# Each target is one process: side by side, the stage takes one target's time.
stage "fuzz (${fuzz_seconds}s a target, side by side)"
fuzz_pids=()
for target in "${fuzz_targets[@]}"; do
    mkdir -p "$work/corpus-$target"
    "$root/build-fuzz/$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        "$work/corpus-$target" >"$work/fuzz-$target.log" 2>&1 &
    fuzz_pids+=($!)
done
fuzz_failed=""
for i in "${!fuzz_targets[@]}"; do
    status=0
    wait "${fuzz_pids[$i]}" || status=$?
    echo "-- ${fuzz_targets[$i]}"
    if [ $status -ne 0 ]; then
        tail -n 60 "$work/fuzz-${fuzz_targets[$i]}.log"
        fuzz_failed=1
    else
        tail -n 3 "$work/fuzz-${fuzz_targets[$i]}.log"
    fi
done
[ -z "$fuzz_failed" ] || { echo "a fuzz target failed" >&2; exit 1; }

stage "benchmarks (quick)"
(unset ASAN_OPTIONS UBSAN_OPTIONS; KAVIX_BUILD="$root/build" "$root/bench/run.sh" --quick)

stage "fresh root"
[ -z "$fresh_pid" ] || fresh_root_result

stage "package"
if [ -n "$can_root" ]; then
    "$root/scripts/package-test.sh" "$fresh/root"
else
    echo "skipped: the package check installs into a throwaway root, which needs root or sudo"
fi
stage ""

echo
echo "times: $(printf '%s; ' "${stages[@]}")total $SECONDS s"
echo "tests: ${passed:-0} passed, 0 failed"
