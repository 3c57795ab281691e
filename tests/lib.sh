# Helpers for the command-line tests: a scratch directory that is removed on
# exit, checks that count, and the closing tally.
set -u
pass=0
fail=0
scratch=$(mktemp -d)
# Expected outputs of the worked examples, shared with the package check.
golden=$(cd "$(dirname "$0")" && pwd)/golden
trap 'rm -rf "$scratch"' EXIT

ok() {
    pass=$((pass + 1))
}

bad() {
    fail=$((fail + 1))
    echo "FAIL: $*"
}

# check DESCRIPTION ACTUAL EXPECTED
check() {
    if [ "$2" = "$3" ]; then ok; else bad "$1: got [$2], want [$3]"; fi
}

# A fresh empty directory to run a program in.
fresh() {
    rm -rf "$scratch/run"
    mkdir "$scratch/run"
    cd "$scratch/run" || exit 1
}

# The bytes of a file as one string of lowercase hex.
hexof() {
    od -An -v -tx1 "$1" | tr -d ' \n'
}

# The files in the current directory, one per line, sorted.
listing() {
    LC_ALL=C ls -A | LC_ALL=C sort
}

finish() {
    echo "$pass passed, $fail failed"
    [ "$fail" -eq 0 ]
}
