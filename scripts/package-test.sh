#!/usr/bin/env bash
# The package check: builds the .deb, runs the validators, installs it into this machine with
# apt, starts /usr/bin/kavix once as an ordinary user under a private Xvfb, closes it with its
# Exit button, checks that the user's settings file was written, and removes the package again.
# Needs root (CI) or sudo. KAVIX_PACKAGE_USER names the user (created when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
user=${KAVIX_PACKAGE_USER:-kavix-check}

fail() { echo "package-test: $*" >&2; exit 1; }
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || fail "needs root, or sudo without a password"
    as_root=(sudo -n)
fi
if dpkg-query -W -f='${db:Status-Status}' kavix 2>/dev/null | grep -qx installed; then
    fail "kavix is installed on this machine already; remove it first"
fi

work=$(mktemp -d -t kavix-package.XXXXXX)
chmod 755 "$work"
xvfb_pid=""
kavix_pid=""
cleanup() {
    [ -n "$kavix_pid" ] && kill "$kavix_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    if dpkg-query -W -f='${db:Status-Status}' kavix 2>/dev/null | grep -qx installed; then
        "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=120 -qq remove -y kavix >/dev/null 2>&1
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "-- build"
deb=$("$root/scripts/package.sh" "${KAVIX_PACKAGE_BUILD:-$root/build-package}" | tail -n 1)
[ -f "$deb" ] || fail "no package was made"
echo "$deb"

echo "-- validators"
lintian --fail-on error,warning "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings"
desktop-file-validate "$root/packaging/org.kavix.Kavix.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/packaging/org.kavix.Kavix.metainfo.xml" ||
    fail "appstreamcli validate"

echo "-- install"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -qq \
    install -y --no-install-recommends "$(realpath "$deb")" </dev/null >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install"; }
[ -x /usr/bin/kavix ] || fail "/usr/bin/kavix is not installed"
version=$(dpkg-deb -f "$deb" Version)
[ "$(/usr/bin/kavix --version)" = "kavix $version" ] || fail "kavix --version: $(/usr/bin/kavix --version)"
man -w kavix >/dev/null || fail "no manual page for kavix"

echo "-- start as $user"
id "$user" >/dev/null 2>&1 || "${as_root[@]}" useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
settings=$home/.config/kavix/kavix.ini
"${as_root[@]}" rm -f "$settings"

display=140
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"

runtime=$work/runtime
mkdir -m 700 "$runtime"
"${as_root[@]}" chown "$user" "$runtime"
# The user's own environment, nothing of this shell's: the settings go where a desktop puts them.
"${as_root[@]}" setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups \
    env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin DISPLAY=":$display" \
    XDG_RUNTIME_DIR="$runtime" /usr/bin/kavix >"$work/kavix.log" 2>&1 &
kavix_pid=$!

window=$(DISPLAY=":$display" timeout 20 xdotool search --sync --onlyvisible --name '^Kavix$' |
    head -n 1) || true
[ -n "$window" ] || { cat "$work/kavix.log"; fail "no Kavix window appeared"; }
wm_class=$(DISPLAY=":$display" xprop -id "$window" WM_CLASS)
grep -q '"Kavix"' <<<"$wm_class" || fail "the window's class is not the desktop entry's: $wm_class"

echo "-- close with Exit"
# Exit is the toolbar's sixth button, at 368, 8, 73 x 73.
DISPLAY=":$display" xdotool mousemove --window "$window" 404 44 click 1
for _ in $(seq 200); do kill -0 "$kavix_pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$kavix_pid" 2>/dev/null; then
    cat "$work/kavix.log"
    fail "Kavix did not end after Exit"
fi
wait "$kavix_pid" || { cat "$work/kavix.log"; fail "Kavix ended with status $?"; }
kavix_pid=""
"${as_root[@]}" test -f "$settings" || fail "no settings file at $settings"
"${as_root[@]}" grep -q '^\[Settings\]' "$settings" || fail "$settings holds no settings"
owner=$("${as_root[@]}" stat -c %U "$settings")
[ "$owner" = "$user" ] || fail "$settings belongs to $owner"
[ ! -e /usr/bin/kavix.ini ] || fail "Kavix wrote /usr/bin/kavix.ini"
echo "$settings written"

echo "-- remove"
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=120 -qq remove -y kavix >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get remove"; }
left=()
while read -r file; do
    [ -e "$file" ] && left+=("$file")
done <<<"$files"
for folder in /usr/share/kavix /usr/share/doc/kavix; do
    [ -e "$folder" ] && left+=("$folder")
done
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
dpkg-query -W -f='${db:Status-Status}' kavix 2>/dev/null | grep -qx installed &&
    fail "kavix is still installed"
echo "package check passed"
