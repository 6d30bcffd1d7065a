#!/usr/bin/env bash
# The package check: builds the .deb, runs the validators, installs it with apt into a throwaway
# Debian 12 root (scripts/fresh-root.sh), never into this machine, starts /usr/bin/kavix there
# once as an ordinary user of that root under a private Xvfb, closes it with its Exit button,
# checks that the user's settings file was written, and removes the package again.
#   scripts/package-test.sh [ROOT]   ROOT: a root made by scripts/fresh-root.sh to use (it keeps
#                                    what the check installed); default: one of its own, removed
# Needs root or sudo without a password, for the root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
user=kavix-check
fresh=$root/scripts/fresh-root.sh

fail() { echo "package-test: $*" >&2; exit 1; }
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || fail "needs root, or sudo without a password"
    as_root=(sudo -n)
fi

work=$(mktemp -d -t kavix-package.XXXXXX)
own_root=""
kavix_pid=""
cleanup() {
    [ -n "$kavix_pid" ] && kill "$kavix_pid" 2>/dev/null
    "$root/scripts/xvfb-test-server.sh" stop "$work/xvfb" >/dev/null 2>&1 || true
    rm -rf "$work"
    # Its mounts lived only as long as each command in it: what is left is plain files.
    [ -z "$own_root" ] || "${as_root[@]}" rm -rf "$own_root"
}
trap cleanup EXIT

if [ $# -ge 1 ]; then
    target=$(cd "$1" && pwd)
else
    own_root=$(mktemp -d /var/tmp/kavix-package-root.XXXXXX)
    target=$own_root/root
    echo "-- throwaway root"
    "$fresh" make "$target"
fi
in_root() { "$fresh" run "$target" "$@"; }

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

echo "-- install into $target"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
"${as_root[@]}" cp "$deb" "$target/tmp/kavix.deb"
in_root env DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends \
    /tmp/kavix.deb </dev/null >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
"${as_root[@]}" rm -f "$target/tmp/kavix.deb"
[ -x "$target/usr/bin/kavix" ] || fail "/usr/bin/kavix is not installed"
version=$(dpkg-deb -f "$deb" Version)
reported=$(in_root /usr/bin/kavix --version)
[ "$reported" = "kavix $version" ] || fail "kavix --version: $reported"
[ -f "$target/usr/share/man/man1/kavix.1.gz" ] || fail "no manual page for kavix"

echo "-- start as $user"
in_root sh -c "id $user >/dev/null 2>&1 || useradd --create-home --shell /bin/sh $user"
home=/home/$user
settings=$home/.config/kavix/kavix.ini
"${as_root[@]}" rm -f "$target$settings"

xvfb_exports=$(KAVIX_TEST_DISPLAY=${KAVIX_TEST_DISPLAY:-140} "$root/scripts/xvfb-test-server.sh" "$work/xvfb") ||
    fail "Xvfb did not start"
display=$(sed -n 's/^export DISPLAY=//p' <<<"$xvfb_exports")

runtime=/tmp/kavix-check-runtime
in_root sh -c "rm -rf $runtime && mkdir -m 700 $runtime && chown $user $runtime"
# The user's own environment, nothing of this shell's: the settings go where a desktop puts them.
in_root setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin DISPLAY="$display" \
    XDG_RUNTIME_DIR="$runtime" /usr/bin/kavix >"$work/kavix.log" 2>&1 &
kavix_pid=$!

window=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --name '^Kavix$' |
    head -n 1) || true
[ -n "$window" ] || { cat "$work/kavix.log"; fail "no Kavix window appeared"; }
wm_class=$(DISPLAY=$display xprop -id "$window" WM_CLASS)
grep -q '"Kavix"' <<<"$wm_class" || fail "the window's class is not the desktop entry's: $wm_class"

echo "-- close with Exit"
# Exit is the toolbar's sixth button, at 368, 8, 73 x 73.
DISPLAY=$display xdotool mousemove --window "$window" 404 44 click 1
for _ in $(seq 200); do kill -0 "$kavix_pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$kavix_pid" 2>/dev/null; then
    cat "$work/kavix.log"
    fail "Kavix did not end after Exit"
fi
wait "$kavix_pid" || { cat "$work/kavix.log"; fail "Kavix ended with status $?"; }
kavix_pid=""
"${as_root[@]}" test -f "$target$settings" || fail "no settings file at $settings"
"${as_root[@]}" grep -q '^\[Settings\]' "$target$settings" || fail "$settings holds no settings"
owner=$(in_root stat -c %U "$settings")
[ "$owner" = "$user" ] || fail "$settings belongs to $owner"
[ ! -e "$target/usr/bin/kavix.ini" ] || fail "Kavix wrote /usr/bin/kavix.ini"
echo "$settings written"

echo "-- remove"
in_root apt-get -qq remove -y kavix >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove"; }
left=()
while read -r file; do
    [ -e "$target$file" ] && left+=("$file")
done <<<"$files"
for folder in /usr/share/kavix /usr/share/doc/kavix; do
    [ -e "$target$folder" ] && left+=("$folder")
done
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
in_root dpkg-query -W -f='${db:Status-Status}' kavix 2>/dev/null | grep -qx installed &&
    fail "kavix is still installed"
echo "package check passed"
