#!/usr/bin/env bash
# Converts a generated list of random decimal lines (mixed lengths and signs,
# a tenth with CR LF) and prints, from one run: vintaros's time and
# throughput; the time of cp writing a file of the output's size to the same
# place, the floor any converter has to stand on, and their ratio; the time
# of dd doing the same in 64 KiB writes from user space, as vintaros does
# (cp copies inside the kernel in one call); and the peak resident memory
# for a short and the long list.
# usage: bench/vintaros.sh path/to/vintaros [lines]
set -eu
prog=$(realpath "$1")
gen=$(dirname "$(realpath "$0")")/gen-list.sh
lines=${2:-10000000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"


bash "$gen" "$lines" 42 6 > list.txt
bash "$gen" 1000 42 6 > short.txt

# Best wall time in seconds of three runs of the command.
best() {
    local b="" t0 t1 t k
    for k in 1 2 3; do
        t0=$(date +%s%N)
        "$@"
        t1=$(date +%s%N)
        t=$((t1 - t0))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    done
    awk -v ns="$b" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

t_prog=$(best "$prog" list.txt out.hex 0)
in_bytes=$(stat -c %s list.txt)
out_bytes=$(stat -c %s out.hex)
head -c "$out_bytes" /dev/zero > same-size.bin
t_cp=$(best cp same-size.bin copy.bin)
t_dd=$(best dd if=same-size.bin of=dd.bin bs=64K status=none)

# Peak resident KiB, the least of five runs: which pages of the shared
# libraries get mapped varies by some 100 KiB from run to run.
rss() {
    local k
    for k in 1 2 3 4 5; do
        /usr/bin/time -f %M "$prog" "$1" rss.hex 0 2>&1 >/dev/null
    done | sort -n | head -1
}
rss_short=$(rss short.txt)
rss_long=$(rss list.txt)

awk -v lines="$lines" -v tp="$t_prog" -v tc="$t_cp" -v td="$t_dd" -v ib="$in_bytes" -v ob="$out_bytes" \
    -v rs="$rss_short" -v rl="$rss_long" 'BEGIN {
    printf "vintaros, %d lines: %.1f MB in, %.1f MB out\n", lines, ib / 1e6, ob / 1e6
    printf "  vintaros      %7.3f s   %7.1f MB/s in   %7.1f MB/s out\n", tp, ib / 1e6 / tp, ob / 1e6 / tp
    printf "  cp, same size %7.3f s   %7.1f MB/s\n", tc, ob / 1e6 / tc
    printf "  dd, 64 KiB    %7.3f s   %7.1f MB/s\n", td, ob / 1e6 / td
    printf "  ratio vintaros / cp: %.2f (target 2.0 at most), vintaros / dd: %.2f\n", tp / tc, tp / td
    printf "  peak resident memory: %d KiB for 1000 lines, %d KiB for %d lines (difference %d KiB, target 64 at most)\n", rs, rl, lines, rl - rs
}'
