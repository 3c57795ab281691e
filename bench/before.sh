#!/usr/bin/env bash
# What replacing files whole costs against the programs as they were
# before they replaced them whole (commit REF, which wrote straight into
# the named files): the same commands, the old build and this one in
# alternating rounds, on tmpfs, where the disk costs nothing and the host
# layer's own work is all the difference. Prints the mean of each and the
# ratio; also the system calls of one run of each, counted by strace where
# it is installed.
# usage: bench/before.sh path/to/bin [ref] [rounds]
set -eu
bin=$(realpath "$1")
ref=${2:-61cfcde}
rounds=${3:-200}
top=$(cd "$(dirname "$0")/.." && pwd)
old=$top/build-before
if [ ! -x "$old/build/bin/quorble" ] || [ "$(cat "$old/ref" 2>/dev/null)" != "$ref" ]; then
    rm -rf "$old"
    git -C "$top" worktree prune
    git -C "$top" worktree add -q --detach "$old" "$ref"
    (cd "$old" && cmake --workflow --preset default >/dev/null)
    echo "$ref" >"$old/ref"
fi
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
dir=$(mktemp -d "$base/before-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
seq 10 >one.txt

# Microseconds per run of the two builds of one command, alternating.
side_by_side() {
    local r t0 t1 t2 so=0 sn=0
    "$old/build/bin/$1" "${@:2}" >/dev/null
    "$bin/$1" "${@:2}" >/dev/null
    for ((r = 0; r < rounds; r++)); do
        t0=$(date +%s%N)
        "$old/build/bin/$1" "${@:2}" >/dev/null
        t1=$(date +%s%N)
        "$bin/$1" "${@:2}" >/dev/null
        t2=$(date +%s%N)
        so=$((so + t1 - t0))
        sn=$((sn + t2 - t1))
    done
    printf '  %-28s before %6d  now %6d  ratio %s\n' "$*" $((so / rounds / 1000)) $((sn / rounds / 1000)) \
        "$(awk -v n=$sn -v o=$so 'BEGIN { printf "%.2f", n / o }')"
}

echo "on $(df --output=fstype . | tail -1), microseconds per run, mean of $rounds alternating rounds (before: $ref):"
side_by_side quorble 64 16 0
side_by_side vintaros one.txt out.hex 0
if command -v strace >/dev/null; then
    calls() { strace -f -c -o calls.txt "$@" >/dev/null && awk '$NF == "total" { print $4 }' calls.txt; }
    echo "system calls of one replacement: quorble 64 16 0 before $(calls "$old/build/bin/quorble" 64 16 0), now $(calls "$bin/quorble" 64 16 0);" \
        "vintaros of 10 lines before $(calls "$old/build/bin/vintaros" one.txt out.hex 0), now $(calls "$bin/vintaros" one.txt out.hex 0)"
fi
