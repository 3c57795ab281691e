#!/usr/bin/env bash
# Converts a generated list of random decimal lines (mixed lengths and signs,
# some blanks, a tenth with CR LF) and prints, from one run:
#  - vintaros against cp writing a file of the output's size to the same
#    place (tmpfs where there is one), in alternating rounds, the medians
#    and their ratio: the floor any converter has to stand on;
#  - vintaros to /dev/null, in ns per line: the conversion alone;
#  - write_floor in the same rounds, if it is built beside vintaros: the
#    list read and as many bytes written, with no conversion at all, so the
#    conversion's own share of the ratio shows in every run;
#  - the peak resident memory for a short and the long list;
#  - one line of 16 MiB of digits with no LF beside the same digits in
#    lines of 300 characters, in alternating rounds, per byte: a long line
#    must cost what short ones do;
#  - the peers a user would reach for, on the same lines (at most a million:
#    they hold everything in memory), each as its time per line against
#    vintaros's: an awk one-liner doing the whole conversion, srec_cat
#    converting the same words as a big-endian binary with two-byte records,
#    and a short Python script with intelhex.
# usage: bench/vintaros.sh path/to/vintaros [lines] [rounds]
set -eu
prog=$(realpath "$1")
floor=$(dirname "$prog")/write_floor
[ -x "$floor" ] || floor=""
gen=$(dirname "$(realpath "$0")")/gen-list.sh
lines=${2:-10000000}
rounds=${3:-7}
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
dir=$(mktemp -d "$base/vintaros-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

bash "$gen" "$lines" 42 6 >list.txt
bash "$gen" 1000 42 6 >short.txt

# Wall time of one run of the command, in ns.
ns() {
    local t0 t1
    t0=$(date +%s%N)
    "$@"
    t1=$(date +%s%N)
    echo $((t1 - t0))
}
# The same, with the command's standard output going to a file.
ns_to() {
    local out=$1 t0 t1
    shift
    t0=$(date +%s%N)
    "$@" >"$out"
    t1=$(date +%s%N)
    echo $((t1 - t0))
}
median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

"$prog" list.txt out.hex 0
in_bytes=$(stat -c %s list.txt)
out_bytes=$(stat -c %s out.hex)
head -c "$out_bytes" /dev/zero >same-size.bin
: >rounds.txt
for r in $(seq "$rounds"); do
    rm -f out.hex copy.bin floor.bin
    t_v=$(ns "$prog" list.txt out.hex 0)
    t_c=$(ns cp same-size.bin copy.bin)
    t_n=$(ns "$prog" list.txt /dev/null 0)
    t_f=0
    [ -z "$floor" ] || t_f=$(ns "$floor" list.txt floor.bin "$out_bytes")
    echo "$t_v $t_c $t_n $t_f" >>rounds.txt
done
rm -f copy.bin same-size.bin floor.bin
t_prog=$(cut -d' ' -f1 rounds.txt | median)
t_cp=$(cut -d' ' -f2 rounds.txt | median)
t_null=$(cut -d' ' -f3 rounds.txt | median)
t_floor=$(cut -d' ' -f4 rounds.txt | median)

# Peak resident KiB and the pages faulted in, from the run of three with
# the least peak. How many pages of the shared libraries get mapped around
# those touched depends on where they are loaded, by some 100 KiB: with the
# layout fixed (setarch -R, where it is allowed) the peak is the same in
# every run. The pages faulted in vary by a few at most: the same count
# for a short and a long list means memory that does not grow.
fixed=(setarch -R)
"${fixed[@]}" true 2>/dev/null || fixed=()
memory() {
    local k
    for k in 1 2 3; do
        "${fixed[@]}" /usr/bin/time -f "%M %R" "$prog" "$1" rss.hex 0 2>&1 >/dev/null
    done | sort -n | head -1
}
read -r rss_short faults_short <<<"$(memory short.txt)"
read -r rss_long faults_long <<<"$(memory list.txt)"

awk -v lines="$lines" -v tp="$t_prog" -v tc="$t_cp" -v tn="$t_null" -v tf="$t_floor" -v ib="$in_bytes" -v ob="$out_bytes" \
    -v rs="$rss_short" -v rl="$rss_long" -v fs="$faults_short" -v fl="$faults_long" -v where="$base" -v rounds="$rounds" 'BEGIN {
    printf "vintaros, %d lines: %.1f MB in, %.1f MB out to %s, median of %d alternating rounds\n", lines, ib / 1e6, ob / 1e6, where, rounds
    printf "  vintaros         %7.3f s   %7.1f MB/s in   %7.1f MB/s out\n", tp / 1e9, ib * 1e3 / tp, ob * 1e3 / tp
    printf "  cp, same size    %7.3f s   %7.1f MB/s\n", tc / 1e9, ob * 1e3 / tc
    printf "  ratio vintaros / cp: %.2f (target 1.6 at most)\n", tp / tc
    printf "  to /dev/null     %7.3f s   %5.1f ns a line (target 10 at most)\n", tn / 1e9, tn / lines
    if (tf > 0) {
        printf "  write_floor      %7.3f s   %.2f of cp: the list read, as many bytes written, no conversion\n", tf / 1e9, tf / tc
        printf "  ratio vintaros / write_floor: %.2f (what the conversion adds)\n", tp / tf
    }
    printf "  peak resident memory: %d KiB for 1000 lines, %d KiB for %d lines (difference %d KiB, target 64 at most)\n", rs, rl, lines, rl - rs
    printf "  pages faulted in: %d for 1000 lines, %d for %d lines\n", fs, fl, lines
}'
echo "  rounds (vintaros, cp, /dev/null, write_floor, in ms):"
awk '{ printf "    %.1f %.1f %.1f %.1f\n", $1 / 1e6, $2 / 1e6, $3 / 1e6, $4 / 1e6 }' rounds.txt

# One long line against the same digits in lines of 300 characters (and
# their LFs), each per byte of input, the medians of alternating rounds.
seq 1 4000000 | tr -d '\n' | head -c $((16 << 20)) >one-line.txt
fold -w 300 one-line.txt >lines-300.txt
: >long-rounds.txt
for r in $(seq "$rounds"); do
    rm -f long.hex
    t_one=$(ns "$prog" one-line.txt long.hex 0)
    rm -f long.hex
    t_300=$(ns "$prog" lines-300.txt long.hex 0)
    echo "$t_one $t_300" >>long-rounds.txt
done
t_one=$(cut -d' ' -f1 long-rounds.txt | median)
t_300=$(cut -d' ' -f2 long-rounds.txt | median)
awk -v t1="$t_one" -v t3="$t_300" -v b1="$(stat -c %s one-line.txt)" -v b3="$(stat -c %s lines-300.txt)" -v rounds="$rounds" 'BEGIN {
    printf "long lines, 16 MiB of digits, median of %d alternating rounds:\n", rounds
    printf "  one line, no LF  %7.3f s   %5.2f ns a byte\n", t1 / 1e9, t1 / b1
    printf "  300-char lines   %7.3f s   %5.2f ns a byte\n", t3 / 1e9, t3 / b3
    printf "  ratio one line / 300-char lines, per byte: %.2f (target 1.2 at most)\n", (t1 / b1) / (t3 / b3)
}'
rm -f one-line.txt lines-300.txt long.hex

# The peers, on the first million lines at most.
peer_lines=$((lines < 1000000 ? lines : 1000000))
head -n "$peer_lines" list.txt >peer.txt
t_self=$( (for r in 1 2 3; do rm -f self.hex; ns "$prog" peer.txt self.hex 0; done) | median)
rm -f self.hex

t_awk=$(ns_to awk.hex awk 'BEGIN { a = 0 }
{
    v = int($0) % 65536; if (v < 0) v += 65536
    c = (1024 - 2 - int(a / 256) - a % 256 - int(v / 256) - v % 256) % 256
    printf ":02%04x00%04x%02x\r\n", a, v, c
    a = (a + 2) % 65536
}
END { printf ":00000001ff" }' peer.txt)
"$prog" peer.txt self.hex 0
cmp -s awk.hex self.hex && awk_same="the same bytes" || awk_same="other bytes"

if command -v srec_cat >/dev/null; then
    /usr/bin/python3 -c '
import struct, sys
with open("peer.txt", "rb") as f, open("words.bin", "wb") as out:
    out.write(b"".join(struct.pack(">H", int(line) & 0xffff) for line in f))'
    t_srec=$(ns srec_cat words.bin -binary -o srec.hex -intel -Output_Block_Size 2)
else
    t_srec=""
fi

if /usr/bin/python3 -c 'import intelhex' 2>/dev/null; then
    t_ih=$(ns /usr/bin/python3 -c '
import sys
from intelhex import IntelHex
ih = IntelHex()
a = 0
with open("peer.txt", "rb") as f:
    for line in f:
        v = int(line) & 0xffff
        ih[a] = v >> 8
        ih[a + 1] = v & 0xff
        a += 2
ih.write_hex_file("ih.hex")')
else
    t_ih=""
fi

echo "peers, $peer_lines lines, time per line against vintaros's ($(awk -v t="$t_self" -v n="$peer_lines" 'BEGIN { printf "%.1f", t / n }') ns):"
peer() {
    if [ -n "$2" ]; then
        awk -v name="$1" -v t="$2" -v s="$t_self" -v n="$peer_lines" -v note="$3" \
            'BEGIN { printf "  %-28s %8.1f ns a line  %6.1f x vintaros  %s\n", name, t / n, t / s, note }'
    else
        echo "  $1: not installed"
    fi
}
peer "awk one-liner" "$t_awk" "($awk_same)"
peer "srec_cat, 2-byte records" "$t_srec" "(from the big-endian words; adds extended address records)"
peer "Python intelhex" "$t_ih" "(addresses past 64 KiB as extended records)"
