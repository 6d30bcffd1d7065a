#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing for each purpose named (default: run):
#   run      building and running Kavix (scripts/run.sh)
#   test     the tests, fuzzers and benchmarks (scripts/test.sh)
#   package  building and checking the .deb (scripts/package.sh, scripts/package-test.sh)
# Asks no package manager when nothing is missing. As root it installs; otherwise through sudo,
# or, without sudo, it prints what to install and exits 1.
set -euo pipefail

run=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-svg-dev
    libespeak-ng-dev espeak-ng-data libpulse-dev libxcb1-dev libxcb-xfixes0-dev
    libflite1 flite1-dev libspeechd-dev libicu-dev libwayland-dev libwayland-bin
    libsndfile1-dev libsamplerate0-dev libcld2-dev libfontconfig-dev
    fonts-liberation2 qt6-wayland
)
test=(
    git procps espeak-ng
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xclip xdotool x11-utils libx11-dev libxtst-dev
    pulseaudio pulseaudio-utils sox
    speech-dispatcher speech-dispatcher-espeak-ng
    sway wl-clipboard weston xwayland dbus dbus-x11
    gnome-shell gjs dbus-daemon dbus-bin at-spi2-core python3-pyatspi orca
)
package=(
    file dpkg-dev lintian man-db desktop-file-utils appstream xvfb x11-utils xdotool
    mmdebstrap git
)

[ $# -eq 0 ] && set -- run
wanted=()
for purpose in "$@"; do
    case $purpose in
        run) wanted+=("${run[@]}") ;;
        test) wanted+=("${run[@]}" "${test[@]}") ;;
        package) wanted+=("${run[@]}" "${package[@]}") ;;
        *) echo "usage: $0 [run|test|package]..." >&2; exit 2 ;;
    esac
done

# One dpkg-query for all of them: a package it does not know is missing too.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    grep -qx "$p installed" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "Kavix needs these Debian packages; as root, install them with:" >&2
        echo "    apt-get install ${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
# While another package manager holds a lock, wait for it rather than fail.
apt=("$(dirname "$0")/apt-wait.sh" -qq)
"${sudo[@]}" "${apt[@]}" update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends \
    "${missing[@]}" </dev/null
