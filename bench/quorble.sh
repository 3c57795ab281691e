#!/usr/bin/env bash
# Times `quorble 8191 16 0` (four files of 8191 records) as a whole process
# beside /bin/true, which only starts and ends, and beside quorble printing
# its usage, which adds the start of the C++ runtime: the difference from
# the latter is the program's own work.
# usage: bench/quorble.sh path/to/quorble [runs]
set -eu
prog=$(realpath "$1")
runs=${2:-200}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# Microseconds per run of the command, over $runs runs.
per_run() {
    local t0 t1 r
    t0=$(date +%s%N)
    for ((r = 0; r < runs; r++)); do "$@" >/dev/null; done
    t1=$(date +%s%N)
    echo $(((t1 - t0) / runs / 1000))
}

"$prog" 8191 16 0 # once to warm the caches
t_true=$(per_run /bin/true)
t_usage=$(per_run "$prog")
t_prog=$(per_run "$prog" 8191 16 0)
bytes=$(cat spl8190?.hex | wc -c)
echo "microseconds per run, mean of $runs runs:"
echo "  /bin/true               $t_true"
echo "  quorble (usage only)    $t_usage"
echo "  quorble 8191 16 0       $t_prog   ($bytes bytes in 4 files; own work $((t_prog - t_usage)))"
