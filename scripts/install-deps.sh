#!/usr/bin/env bash
# Installs the Debian 12 packages Kavix needs to build, run, test and benchmark.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git procps
    qt6-base-dev qt6-multimedia-dev qt6-svg-dev libqt6svg6-dev
    libespeak-ng-dev espeak-ng-data espeak-ng
    fonts-liberation2
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xclip xdotool x11-utils libx11-dev libxtst-dev
    pulseaudio pulseaudio-utils libpulse-dev sox
    speech-dispatcher speech-dispatcher-espeak-ng libspeechd-dev flite1-dev libflite1
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
