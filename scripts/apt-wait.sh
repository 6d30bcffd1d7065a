#!/bin/sh
# apt-get with its arguments, waiting for another package manager to finish rather than failing:
# dpkg's lock through apt's own timeout, and the package lists' lock (taken by "apt-get update",
# which that timeout does not cover) by trying again. Says once what it waits for; gives up
# after KAVIX_APT_WAIT seconds (default 300).
set -eu
wait=${KAVIX_APT_WAIT:-300}
log=$(mktemp -t kavix-apt.XXXXXX)
trap 'rm -f "$log"' EXIT
waited=0
said=""
while :; do
    status=0
    apt-get -o DPkg::Lock::Timeout="$wait" "$@" 2>"$log" || status=$?
    lock=$(sed -n 's/^E: Could not get lock \([^ .]*\).*/\1/p' "$log" | head -n 1)
    if [ "$status" -eq 0 ] || [ -z "$lock" ] || [ "$waited" -ge "$wait" ]; then
        cat "$log" >&2
        exit "$status"
    fi
    if [ -z "$said" ]; then
        echo "Waiting for another package manager, which holds $lock (up to ${wait}s)" >&2
        said=1
    fi
    sleep 1
    waited=$((waited + 1))
done
