# shellcheck shell=bash disable=SC2154 # $bin and $work are the sourcing script's
# What the run scripts of examples/ share; sourced, with $bin the
# programs' folder and $work the scratch folder.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The name of file k (1 to 4) that `quorble n ...` writes: positions 3 to
# 5 of spl00001.hex take the first one, two or three characters of the
# length text, so n 64 gives spl06401.hex, 1024 spl10201.hex, 8191
# spl81901.hex.
seg_file() {
    printf 'spl%.3s0%d.hex' "$(printf %03d "$1")" "$2"
}

# The limit of a testbench, in millionths of an LSB: the worst case at the
# rows with the shift, for table n bits and w-bit samples.
limit_micro() {
    local l
    l=$(/usr/bin/python3 "$top/scripts/error-table" "$bin" --limit "$1" "$2" "$3") || return 1
    awk -v l="$l" 'BEGIN { printf "%d\n", l * 1e6 + 0.5 }'
}

# One line of the README's table of the examples' figures, from the line
# a testbench or the C program printed: "N outputs, ...; largest
# difference from exact Catmull-Rom X LSB (limit Y)".
figure() {
    local runner=$1 table=$2 samples=$3 memories=$4 line=$5
    echo "$line" | grep -o '[0-9]* outputs.*Catmull-Rom [^ ]* LSB (limit [^)]*)' |
        awk -v r="$runner" -v t="$table" -v s="$samples" -v m="$memories" '
            { sub(/\)$/, "", $NF); printf "| %s | %s | %s | %s | %d | %.3f | %.3f |\n", r, t, s, m, $1, $(NF - 3), $NF }' >>"$work/figures"
}

# Compares the lines of the README's table of figures that belong to this
# runner with the ones it printed.
check_figures() {
    local runner=$1 readme=$2
    sed -n '/^<!-- examples: figures -->/,/^<!-- end of examples: figures -->/p' "$readme" | grep "^| $runner" >"$work/shown" || true
    if ! diff -u "$work/shown" "$work/figures"; then
        echo "$runner: the figures in $readme are not what the runs printed"
        exit 1
    fi
    echo "$runner: the $(wc -l <"$work/figures") lines of figures in $readme are what the runs printed"
}
