#!/usr/bin/env bash
# A fresh Debian 12 root, as a newcomer's machine is before anything of Kavix is there: made with
# mmdebstrap from this machine's own apt sources, its downloads kept between runs in
# KAVIX_FRESH_CACHE (default /var/cache/kavix-fresh-root, outside any clone).
#   scripts/fresh-root.sh make ROOT          makes the root in ROOT (an empty or missing folder)
#   scripts/fresh-root.sh run ROOT CMD...    runs CMD inside it as root, with /proc, /sys, /dev
#                                            and the X11 sockets of this machine
# Every mount lives in a mount namespace of its own and goes away with the command, however it
# ends: nothing of the root stays mounted on this machine, and removing ROOT removes it all.
# Needs root, or sudo without a password.
set -euo pipefail
cache=${KAVIX_FRESH_CACHE:-/var/cache/kavix-fresh-root}

fail() { echo "fresh-root: $*" >&2; exit 1; }
usage() { echo "usage: $0 make ROOT | run ROOT COMMAND..." >&2; exit 2; }
[ $# -ge 2 ] || usage
verb=$1 target=$2
shift 2

if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || fail "needs root, or sudo without a password"
    exec sudo -n --preserve-env=KAVIX_FRESH_CACHE "$0" "$verb" "$target" "$@"
fi

case $verb in
make)
    command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (scripts/install-deps.sh package)"
    mkdir -p "$target" "$cache/archives/partial"
    [ -z "$(ls -A "$target")" ] || fail "$target is not empty"
    sources=()
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -s "$file" ] && sources+=("$file")
    done
    [ ${#sources[@]} -gt 0 ] || fail "this machine has no apt sources"
    # The downloads go straight into the cache: bound over the root's own archive folder, and
    # neither emptied nor unlinked by mmdebstrap. The package lists stay, for a quick update.
    # A root that is thrown away needs no fsync after every file dpkg writes.
    exec unshare --mount --propagation private -- mmdebstrap --quiet --mode=root --variant=apt \
        --dpkgopt=force-unsafe-io \
        --skip=download/empty,essential/unlink,cleanup/apt/cache,cleanup/apt/lists \
        --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\" && mount --bind '$cache/archives' \"\$1/var/cache/apt/archives\"" \
        bookworm "$target" "${sources[@]}"
    ;;
run)
    [ $# -gt 0 ] || usage
    [ -x "$target/usr/bin/apt-get" ] || fail "$target is no root made by '$0 make'"
    target=$(cd "$target" && pwd)
    mkdir -p "$cache/archives/partial"
    export target cache
    # In the namespace of its own: the mounts, then the command in the root.
    exec unshare --mount --propagation private -- bash -c '
        set -e
        mount -t proc proc "$target/proc"
        mount --rbind /sys "$target/sys"
        mount --rbind /dev "$target/dev"
        mount --bind "$cache/archives" "$target/var/cache/apt/archives"
        mkdir -p "$target/tmp/.X11-unix"
        [ ! -d /tmp/.X11-unix ] || mount --bind /tmp/.X11-unix "$target/tmp/.X11-unix"
        cp -L /etc/resolv.conf "$target/etc/resolv.conf" 2>/dev/null || true
        exec chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LANG=C.UTF-8 TERM="${TERM:-dumb}" "$@"
    ' fresh-root "$@"
    ;;
*) usage ;;
esac
