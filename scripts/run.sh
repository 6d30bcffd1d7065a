#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kavix (arguments go to the program). Once set up,
# a start asks no package manager and reconfigures nothing: the build tool alone decides what
# is out of date. A configure that failed before is done again. KAVIX_BUILD names another build folder (default: build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVIX_BUILD:-$root/build}

"$root/scripts/install-deps.sh" run
# A configure that failed or was cut short leaves a cache without the build tool's files: then
# configure again, as the first time.
if [ ! -f "$build/CMakeCache.txt" ] || { [ ! -f "$build/Makefile" ] && [ ! -f "$build/build.ninja" ]; }; then
    echo "Building Kavix in $build (the first time takes a few minutes)"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKAVIX_BENCH=OFF \
        >/dev/null
fi
log=$build/run-build.log
if ! cmake --build "$build" --target kavix -j"$(nproc)" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
exec "$build/kavix" "$@"
