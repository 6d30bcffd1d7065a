#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kavix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=OFF -DKAVIX_BENCH=OFF
exec "$root/build/kavix"
