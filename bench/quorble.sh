#!/usr/bin/env bash
# Times `quorble 8191 16 0` (four files of 8191 records) as a whole process
# beside /bin/true, which only starts and ends, and beside quorble printing
# its usage, which adds the start of the C++ runtime: the difference from
# the latter is the program's own work. Then, in the same rounds and on the
# disk the bench runs on, `quorble 64 16 0` and `quorble 8191 16 0` beside
# durable_write writing as many bytes as one file (write, fsync, rename,
# a flush of the folder): the four files are flushed once for the set, so
# the ratio stays near 1. durable_write starts as quorble does, without
# the C++ runtime. With a second build of quorble (another commit's, say)
# both are timed in the same rounds, and the medians of their ratios to
# the durable write, and of the one to the other, are printed.
# usage: bench/quorble.sh path/to/quorble [runs] [path/to/other/quorble]
set -eu
prog=$(realpath "$1")
durable=$(dirname "$prog")/durable_write
runs=${2:-200}
other=${3:+$(realpath "$3")}
dir=$(mktemp -d "${ROMHEX_BENCH_DIR:-${TMPDIR:-/tmp}}/quorble-bench.XXXXXX")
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

# Alternating rounds, so that a busy disk weighs on both the same; the
# sums of each, in microseconds.
echo "on $(df --output=source . | tail -1), microseconds per run, mean of $runs alternating rounds:"
for n in 64 8191; do
    rm -f spl*.hex
    "$prog" $n 16 0
    size=$(cat spl*.hex | wc -c)
    sq=0 sd=0
    for ((r = 0; r < runs; r++)); do
        t0=$(date +%s%N)
        "$prog" $n 16 0
        t1=$(date +%s%N)
        "$durable" one.hex "$size"
        t2=$(date +%s%N)
        sq=$((sq + (t1 - t0) / 1000))
        sd=$((sd + (t2 - t1) / 1000))
    done
    printf '  quorble %s 16 0 %7d   one durable write of %6d bytes %7d   ratio %s\n' \
        $n $((sq / runs)) "$size" $((sd / runs)) "$(awk -v q=$sq -v d=$sd 'BEGIN { printf "%.2f", q / d }')"
done

# The other build beside this one and the durable write, round by round.
[ -n "$other" ] || exit 0
echo "quorble 8191 16 0, this build and $other, against one durable write; medians of $runs rounds:"
size=$(cat spl*.hex | wc -c)
for ((r = 0; r < runs; r++)); do
    t0=$(date +%s%N)
    "$other" 8191 16 0
    t1=$(date +%s%N)
    "$prog" 8191 16 0
    t2=$(date +%s%N)
    "$durable" one.hex "$size"
    t3=$(date +%s%N)
    echo "$((t1 - t0)) $((t2 - t1)) $((t3 - t2))"
done | awk '{ o[NR] = $1 / $3; t[NR] = $2 / $3; b[NR] = $2 / $1 }
    function median(a, n,   i, j, x) {
        for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { printf "  other / durable %.2f   this / durable %.2f   this / other %.2f\n", median(o, NR), median(t, NR), median(b, NR) }'
