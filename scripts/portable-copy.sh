#!/bin/sh
# A portable copy of the built program: kavix, its window and its speech engines, side by side
# in FOLDER (made when missing), as the program looks for its window beside itself.
#   scripts/portable-copy.sh BUILD-DIR FOLDER
set -eu
[ $# -eq 2 ] || { echo "usage: $0 BUILD-DIR FOLDER" >&2; exit 2; }
for file in kavix libkavix_window.so libkavix_engines.so; do
    [ -f "$1/$file" ] || { echo "portable-copy: $1/$file is not built" >&2; exit 1; }
done
mkdir -p "$2"
cp "$1/kavix" "$1/libkavix_window.so" "$1/libkavix_engines.so" "$2/"
