#!/usr/bin/env bash
# The Windows build under wine, where the host differs from Linux in what a
# name may hold, how names are read and compared, and how text ends:
#  - quorble's names for every character that a file system could take for
#    something else are the same four names as on Linux;
#  - vintaros refuses an output that is its input, under a non-ASCII name,
#    by the same name, a second path or another letter case, and keeps it;
#  - names outside any ANSI code page open and convert;
#  - the usage texts end their lines with CR LF, the host's line end;
#  - the statuses show as 255..252.
# usage: windows_test.sh path/to/quorble.exe path/to/vintaros.exe path/to/quorble path/to/vintaros
# (the last two: the native build, for the names it gives)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
chmod 755 "$scratch"
export ROMHEX_WINE_HOME=$scratch/wine-home
wine_run=$here/../scripts/wine-run
mkdir -p "$scratch/bin"
cp "$1" "$scratch/bin/quorble.exe"
cp "$2" "$scratch/bin/vintaros.exe"
native_q=$(realpath "$3")
chmod -R a+rX "$scratch/bin"
quorble=$scratch/bin/quorble.exe
vintaros=$scratch/bin/vintaros.exe

# A fresh folder that the user who runs wine may write in.
wfresh() {
    fresh
    [ "$(id -u)" -ne 0 ] || chown romhex-wine "$scratch/run"
}

# The first run creates wine's prefix; its notes go to standard error.
"$wine_run" "$quorble" >/dev/null 2>&1

# Usage texts: the same lines as on Linux, each ending in CR LF.
while IFS='|' read -r prog args title synt; do
    wfresh
    want=$(printf '\r\n %s \r\n\r\nsynt: %s \r\n\r\n' "$title" "$synt" | od -An -tx1)
    got=$("$wine_run" "$scratch/bin/$prog.exe" $args 2>/dev/null | od -An -tx1)
    check "$prog usage [$args]" "$got" "$want"
done <<'TABLE'
quorble||Write base spline data to intel hex format|quorble <length in fragment> <number bits (<=16)> <start addres>
quorble|64 16|Write base spline data to intel hex format|quorble <length in fragment> <number bits (<=16)> <start addres>
vintaros|in.txt out.hex|Converted int decimal data to intel hex format|vintaros <filein> <fileout> <start addres>
TABLE

# quorble's names: each length text (a printf format) gives the same files
# under wine as natively, and they land in the current folder.
for text in '\\5' ':5' '*5' '?5' '"5' '<5' '>5' '|5' '\t15' '\xc3\xa95' '/5' '12' ' 64'; do
    t=$(printf -- "${text}x")
    t=${t%x}
    mkdir -p "$scratch/native" && rm -rf "$scratch/native"/* && (cd "$scratch/native" && "$native_q" "$t" 16 0)
    want=$(cd "$scratch/native" && listing)
    wfresh
    "$wine_run" "$quorble" "$t" 16 0 2>/dev/null
    check "quorble name [$text] status" $? 0
    check "quorble name [$text] files" "$(listing)" "$want"
    while IFS= read -r f; do
        if cmp -s "$f" "$scratch/native/$f"; then ok; else bad "quorble name [$text]: $f differs from the native one"; fi
    done <<<"$want"
done

# The output is the input: by the same name, a second path, another letter
# case, under ASCII and non-ASCII names. Refused with -2, the input kept.
while IFS='|' read -r name out; do
    wfresh
    printf '1\r\n2\r\n' >"$name"
    chown romhex-wine "$name" 2>/dev/null
    "$wine_run" "$vintaros" "$name" "$out" 0 2>/dev/null
    check "same file [$name] as [$out] status" $? 254
    check "same file [$name] as [$out] input kept" "$(od -An -tx1 "$name")" "$(printf '1\r\n2\r\n' | od -An -tx1)"
done <<'TABLE'
in.txt|in.txt
in.txt|IN.TXT
in.txt|.\in.txt
€.txt|€.txt
€.txt|./€.txt
α.txt|Α.txt
данные.txt|ДАННЫЕ.txt
данные.txt|..\run\данные.txt
TABLE

# Non-ASCII names open and convert, to the same bytes as on Linux.
while IFS='|' read -r in out; do
    wfresh
    cp "$golden/list.txt" "$in"
    "$wine_run" "$vintaros" "$in" "$out" 256 2>/dev/null
    check "convert [$in] to [$out] status" $? 0
    check "convert [$in] to [$out] bytes" "$(hexof "$out")" "$(hexof "$golden/list.hex")"
done <<'TABLE'
α.txt|данные.hex
данные.txt|€.hex
日本.txt|out.hex
in.txt|α β.hex
TABLE

# Statuses as a shell sees them: -1, -2, -3, -4.
wfresh
"$wine_run" "$vintaros" missing.txt out.hex 0 2>/dev/null
check "missing input" $? 255
check "missing input: no output" "$(listing)" ""
echo 1 >in.txt
"$wine_run" "$vintaros" in.txt nodir/out.hex 0 2>/dev/null
check "output in a missing folder" $? 254
"$wine_run" "$quorble" 8192 16 0 2>/dev/null
check "table too long" $? 253
mkdir spl06403.hex
"$wine_run" "$quorble" 64 16 0 2>/dev/null
check "file 3 a folder" $? 252
check "file 3 a folder: files 1 and 2" "$(hexof spl06401.hex)$(hexof spl06402.hex)" \
    "$(hexof "$golden/spl06401.hex")$(hexof "$golden/spl06402.hex")"

runuser -u romhex-wine -- env WINEPREFIX="$ROMHEX_WINE_HOME/prefix" wineserver -k 2>/dev/null
cd / && finish
