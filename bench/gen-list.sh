#!/usr/bin/env bash
# Writes a list of random decimal lines to standard output: numbers of 1 to
# MAXDIGITS digits, three in ten negative, some with a plus sign or leading
# blanks, one line in ten ending in CR LF. The same seed gives the same list.
# usage: bench/gen-list.sh LINES SEED MAXDIGITS
set -eu
awk -v n="$1" -v seed="$2" -v digits="$3" 'BEGIN {
    srand(seed)
    for (i = 0; i < n; i++) {
        r = rand()
        v = int(rand() * 10 ^ (1 + int(rand() * digits)))
        printf "%s%.0f%s", (r < 0.3 ? "-" : r < 0.35 ? "+" : r < 0.4 ? " \t" : ""), v, (rand() < 0.1 ? "\r\n" : "\n")
    }
}'
