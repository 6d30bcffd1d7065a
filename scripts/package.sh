#!/usr/bin/env bash
# Builds the Debian package: build-package/kavix_<version>_<arch>.deb (its path is printed last).
#   scripts/package.sh [build-dir]
# With Debian's own hardening flags, installed under /usr, stripped, dependencies from
# dpkg-shlibdeps plus what the program loads at run time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-package}
jobs=${KAVIX_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh" package
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DKAVIX_BENCH="${KAVIX_BENCH:-OFF}" -DKAVIX_SANITIZE=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$dir" -j"$jobs"
rm -f "$dir"/kavix_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/kavix_*.deb
