#!/usr/bin/env bash
# The Windows build under wine, where the host differs from Linux in what a
# name may hold, how names are read and compared, and how text ends:
#  - quorble's names for every character that a file system could take for
#    something else are the same four names as on Linux;
#  - vintaros refuses an output that is its input, under a non-ASCII name,
#    by the same name, a second path or another letter case, and keeps it;
#  - names outside any ANSI code page open and convert;
#  - the command line is split as the C runtime splits it, the program name
#    included, also from a batch file's "%~dp0"vintaros.exe;
#  - the usage texts end their lines with CR LF, the host's line end;
#  - the statuses show as 255..252;
#  - an output is replaced whole or not at all: a full disk keeps the old
#    file, also one that another process holds open or that a copy would
#    go into, and a link stays a link;
#  - a replaced file keeps its attributes, its owner and, where wine can
#    show it, its mode;
#  - Ctrl-C at any point of the run, before any output too, ends it with
#    Ctrl-C's status, and during the commit waits until it is over, so a
#    set is all old or all new;
#  - a copy into a file keeps the old bytes in a backup, NAME~ or the
#    first NAME.~N~ that is free (nothing planted there is ever followed or
#    removed): a run killed during it leaves the file old, new, or cut with
#    the old bytes whole in the backup, and no later run changes anything
#    because of it; files of the user's named like temporaries stay;
#  - a reading and a copy of one file wait for each other, and a turn that
#    another holds is waited for, ten seconds for all the waits of a
#    commit, then the run fails;
#  - CON is the run's standard input or output;
#  - long non-ASCII output names get temporary names that fit.
# usage: windows_test.sh path/to/quorble.exe path/to/vintaros.exe path/to/quorble path/to/vintaros helpers/
# (the native build, for the names it gives; helpers/ is the win64-test
# build's bin/, with hold_open.exe, which holds a file open from a second
# process, hold_turn.exe, which holds an output's turn, spawn.exe, which starts a program with exact UTF-16 command
# lines, and args.exe, which prints host_args's split and the C runtime's)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
chmod 755 "$scratch"
export ROMHEX_WINE_HOME=$scratch/wine-home
wine_run=$here/../scripts/wine-run
mkdir -p "$scratch/bin"
cp "$1" "$scratch/bin/quorble.exe"
cp "$2" "$scratch/bin/vintaros.exe"
cp "$5/hold_open.exe" "$5/hold_turn.exe" "$5/spawn.exe" "$5/args.exe" "$scratch/bin"
native_q=$(realpath "$3")
native_v=$(realpath "$4")
chmod -R a+rX "$scratch/bin"
quorble=$scratch/bin/quorble.exe
vintaros=$scratch/bin/vintaros.exe

# A fresh folder that the user who runs wine may write in.
wfresh() {
    fresh
    [ "$(id -u)" -ne 0 ] || chown romhex-wine "$scratch/run"
}

# exe_of NAME JOB: the Windows program NAME that the background job JOB
# started (through wine-run, runuser and wine), and the processes between
# them; no other process.
exe_of() {
    local p q chain
    for p in $(pgrep -x "$1"); do
        q=$p
        chain=$p
        while [ -n "$q" ] && [ "$q" -gt 1 ] && [ "$q" != "$2" ]; do
            q=$(ps -o ppid= -p "$q" | tr -d ' ')
            chain="$chain $q"
        done
        [ "$q" != "$2" ] || echo "$chain"
    done
}
# signal SIG NAME JOB: sends SIG to that program; CONT to the processes
# between too, since runuser stops itself when its child is stopped.
signal() {
    local chain
    read -ra chain <<<"$(exe_of "$2" "$3")"
    [ ${#chain[@]} -gt 0 ] || return 0
    if [ "$1" = CONT ]; then kill -CONT "${chain[@]}" 2>/dev/null; else kill -"$1" "${chain[0]}" 2>/dev/null; fi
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

# Replaced whole or not at all. On a small tmpfs of its own (as root, where
# mounts are allowed), a list too long for it fails with the old file kept
# and nothing else left, also while another process holds the file open
# (letting it be written, not renamed or deleted); held open, a list that
# fits is copied into it; a symlink to the old file keeps both. Two hard
# links stay one file. (Wine shows a Linux symlink as the file it leads to,
# so a run that succeeds replaces the link itself; Windows's own links are
# reparse points, and stay.)
seq 100000 >"$scratch/big.txt"
seq 10 >"$scratch/one.txt"
seq 5 >"$scratch/five.txt"
chmod a+r "$scratch"/*.txt
one_hex=$(wfresh && "$native_v" "$scratch/one.txt" o.hex 0 && hexof o.hex)
five_hex=$(wfresh && "$native_v" "$scratch/five.txt" o.hex 0 && hexof o.hex)
# CON is the run's standard input or output, whatever it is: a pipe, a
# redirected file.
wfresh
seq 5 | "$wine_run" "$vintaros" CON o.hex 0 2>/dev/null
check "CON as the input, a pipe: status" $? 0
check "CON as the input, a pipe: bytes" "$(hexof o.hex)" "$five_hex"
"$wine_run" "$vintaros" CON con-out.hex 0 <"$scratch/five.txt" 2>/dev/null
check "CON as the input, a file: bytes" "$(hexof con-out.hex)" "$five_hex"
"$wine_run" "$vintaros" "$scratch/five.txt" CON 0 2>/dev/null >x.hex
check "CON as the output, a file: status" $? 0
check "CON as the output, a file: bytes" "$(hexof x.hex)" "$five_hex"

# held NAME [write|alone]: starts hold_open on NAME (as a viewer, with
# "write" as an editor, with "alone" as a reader that shares no
# writing), and waits until it holds it.
held() {
    rm -f ready release
    "$wine_run" "$scratch/bin/hold_open.exe" "$1" ready release "${2:-}" 2>/dev/null &
    for _ in $(seq 200); do [ -e ready ] && return; sleep 0.1; done
    bad "hold_open never held $1"
}
unheld() {
    touch release
    wait
    rm -f ready release
}
small=$scratch/small
mkdir "$small"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=300k,mode=1777 tmpfs "$small" 2>/dev/null; then
    cd "$small" || exit 1
    echo OLD >out.hex
    chown romhex-wine out.hex
    "$wine_run" "$vintaros" "$scratch/big.txt" out.hex 0 2>/dev/null
    check "full disk: status" $? 254
    check "full disk: what is left" "$(listing):$(cat out.hex)" "out.hex:OLD"
    held out.hex
    "$wine_run" "$vintaros" "$scratch/big.txt" out.hex 0 2>/dev/null
    check "full disk, held open: status" $? 254
    check "full disk, held open: what is left" "$(listing | grep -v ready):$(cat out.hex)" "out.hex:OLD"
    "$wine_run" "$vintaros" "$scratch/one.txt" out.hex 0 2>/dev/null
    check "held open: status" $? 0
    check "held open: bytes" "$(hexof out.hex)" "$one_hex"
    unheld
    check "held open: nothing else" "$(listing)" out.hex
    # An editor that has it open for writing: the copy, which takes the
    # file for itself, cannot, and the run fails with the file kept.
    held out.hex write
    "$wine_run" "$vintaros" "$scratch/five.txt" out.hex 0 2>/dev/null
    check "held open for writing: status" $? 254
    check "held open for writing: what is left" "$(listing | grep -v ready):$(hexof out.hex)" "out.hex:$one_hex"
    unheld
    ln -s out.hex link.hex
    chown -h romhex-wine link.hex
    "$wine_run" "$vintaros" "$scratch/big.txt" link.hex 0 2>/dev/null
    check "full disk, symlink: status" $? 254
    check "full disk, symlink: both kept" "$(stat -c %F link.hex):$(hexof out.hex)" "symbolic link:$one_hex"
    check "full disk, symlink: nothing else" "$(listing | paste -sd' ')" "link.hex out.hex"
    cd / && umount "$small"
    # A full disk during a copy into a file: in a folder the user may not
    # write (the new bytes made in the temp folder), and through a hard
    # link (made beside it). The old file, 168894 bytes, leaves too little
    # room for the new 1020011 even counted with its own: refused before
    # the file is touched, -2, the old bytes kept.
    seq 60000 >"$scratch/s60k.txt"
    chmod a+r "$scratch/s60k.txt"
    for case in "folder 800k 755 a.hex" "link 1600k 1777 b.hex"; do
        read -r what size mode target <<<"$case"
        mount -t tmpfs -o "size=$size,mode=$mode" tmpfs "$small" && cd "$small" || exit 1
        seq 30000 >a.hex
        [ "$what" = link ] && ln a.hex b.hex
        chown romhex-wine a.hex
        "$wine_run" "$vintaros" "$scratch/s60k.txt" "$target" 0 2>/dev/null
        check "full disk during a copy ($what): status" $? 254
        check "full disk during a copy ($what): old bytes kept" "$(seq 30000 | cmp - a.hex && echo kept)" kept
        check "full disk during a copy ($what): nothing else" "$(listing | paste -sd' ')" \
            "$([ "$what" = link ] && echo a.hex b.hex || echo a.hex)"
        cd / && umount "$small"
    done
else
    echo "full disk skipped: mounting a small tmpfs needs root"
fi
wfresh
echo OLD >a.hex
ln a.hex b.hex
chown romhex-wine a.hex 2>/dev/null
"$wine_run" "$vintaros" "$scratch/one.txt" b.hex 0 2>/dev/null
check "hard link: status" $? 0
check "hard link: one file" "$(stat -c %h a.hex)" 2
check "hard link: its bytes" "$(hexof a.hex)" "$one_hex"
check "hard link: nothing else" "$(listing | paste -sd' ')" "a.hex b.hex"

# Ctrl-C (wine turns SIGINT into it) part-way through a long list: the
# temporary file goes, the old file stays, and the status is Ctrl-C's own
# (0xc000013a, whose low byte a shell sees).
wfresh
seq 20000000 >"$scratch/long.txt"
chmod a+r "$scratch/long.txt"
echo OLD >out.hex
chown romhex-wine out.hex
env --default-signal=INT "$wine_run" "$vintaros" "$scratch/long.txt" out.hex 0 2>/dev/null &
for _ in $(seq 300); do listing | grep -q '^out\.hex\.tmp-' && break; sleep 0.05; done
signal INT vintaros.exe $!
wait $!
check "Ctrl-C: status" $? $((0xc000013a & 0xff))
check "Ctrl-C: what is left" "$(listing):$(cat out.hex)" "out.hex:OLD"

# Ctrl-C before any output is started, while vintaros waits for its first
# block of input (a FIFO that the test holds open and never writes): the
# console handler is there from the start, so the status is Ctrl-C's, not
# 0 (wine's default handler's), and the old file stays.
wfresh
mkfifo fifo
chmod 666 fifo
echo OLD >out.hex
chown romhex-wine out.hex
env --default-signal=INT "$wine_run" "$vintaros" fifo out.hex 0 2>/dev/null &
# Opening the write end waits until vintaros has opened the read end.
exec 3>fifo
signal INT vintaros.exe $!
wait $!
check "Ctrl-C before any output: status" $? $((0xc000013a & 0xff))
exec 3>&-
check "Ctrl-C before any output: what is left" "$(listing | paste -sd' '):$(cat out.hex)" "fifo out.hex:OLD"

# Ctrl-C during a copy into a file: the console handler waits until the
# commit is over, so the file is left old (Ctrl-C before the commit, with
# Ctrl-C's status) or new (Ctrl-C during the commit, with its status, or
# after it, where the run may end with 0 first), never cut, sparse or
# spliced. Into a hard link, and into a file whose folder the
# user may not write (the new bytes then made in the temp folder).
# ROMHEX_CTRL_C_TRIES sets the tries of each.
seq 3000000 >"$scratch/copy.txt"
chmod a+r "$scratch/copy.txt"
copy_hex=$scratch/copy.hex
"$native_v" "$scratch/copy.txt" "$copy_hex" 0
ctrl_c=$((0xc000013a & 0xff))
# outcome FILE OLD-TEXT STATUS: old, new or what else the file is.
outcome() {
    if [ "$(cat "$1")" = "$2" ] && [ "$3" = $ctrl_c ]; then
        echo old
    elif cmp -s "$1" "$copy_hex" && { [ "$3" = 0 ] || [ "$3" = $ctrl_c ]; }; then
        echo "new, status $3"
    else
        echo "neither ($(stat -c %s "$1") bytes, $(stat -c %b "$1") blocks, status $3)"
    fi
}
tries=${ROMHEX_CTRL_C_TRIES:-4}
for where in link locked; do
    declare -A seen=()
    for try in $(seq "$tries"); do
        wfresh
        echo OLD >a.hex
        if [ $where = link ]; then
            ln a.hex b.hex
            chown romhex-wine a.hex
            target=b.hex
        else
            chown romhex-wine a.hex
            chown root . && chmod 755 .
            target=a.hex
        fi
        env --default-signal=INT "$wine_run" "$vintaros" "$scratch/copy.txt" "$target" 0 2>/dev/null &
        # Until the new bytes are being written, then a moment more the
        # later the try.
        for _ in $(seq 2000); do
            [ -n "$(find . "$ROMHEX_WINE_HOME" -name "$target.tmp-*" -size +1M 2>/dev/null)" ] && break
            sleep 0.01
        done
        sleep "0.$((try % 4 * 3))"
        signal INT vintaros.exe $!
        wait $!
        got=$(outcome a.hex OLD $?)
        seen[$got]=$((${seen[$got]:-0} + 1))
        case $got in old | new*) ok ;; *) bad "Ctrl-C during a copy ($where, try $try): $got" ;; esac
        check "Ctrl-C during a copy ($where, try $try): nothing else left" "$(listing | paste -sd' ')" \
            "$([ $where = link ] && echo a.hex b.hex || echo a.hex)"
    done
    echo "Ctrl-C during a copy ($where): $(for k in "${!seen[@]}"; do printf '%s %s; ' "${seen[$k]}" "$k"; done)"
    unset seen
done

# A run that is ended from outside during a copy (SIGKILL here, which runs
# no handler, as Task Manager's End task and TerminateProcess do), into a
# file hard-linked in two folders, one/x.hex and two/x.hex, written through
# one/: the file is old, new, or a prefix of the new bytes with all the old
# ones in one/x.hex~, which only the user may read; and no later run changes
# anything because of what the killed one left. A reading through either
# name leaves the file as it is, a writing writes the file and nothing else,
# and the backup and the killed run's temporary stay as they are, for the
# user. Each row: how long after the backup appears the run is killed, and
# what comes after: read (a reading through two/), write (a writing through
# two/), cp (another program writes the file through two/, then a reading
# and a writing through one/), anew (a new file made at both names, which
# may get the old one's file id, then a reading and a writing).
seq 30000 >"$scratch/old.txt"
chmod a+r "$scratch/old.txt"
# Once, without wine-run's second try, which would start a killed run again.
wine_once() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u romhex-wine -- env HOME="$ROMHEX_WINE_HOME" WINEPREFIX="$ROMHEX_WINE_HOME/prefix" WINEDEBUG=-all \
            WINEDLLOVERRIDES="mscoree,mshtml=" wine "$@"
    else
        env HOME="$ROMHEX_WINE_HOME" WINEPREFIX="$ROMHEX_WINE_HOME/prefix" WINEDEBUG=-all wine "$@"
    fi
}
# killed_copy TARGET NAME DELAY: a copy of copy.txt into TARGET, killed
# DELAY seconds after NAME (a pattern) appears. The list comes through a FIFO once the
# program is found, so that the kill comes at once; false if the copy was
# over before NAME was seen. (The FIFO is held open from the start: wine
# reads one that no one writes yet as empty.)
killed_copy() {
    local job pid='' found=1
    rm -f "$scratch/list"
    mkfifo -m 644 "$scratch/list"
    exec 4<>"$scratch/list"
    wine_once "$vintaros" "$scratch/list" "$1" 0 2>/dev/null 4>&- &
    job=$!
    for _ in $(seq 2000); do
        read -r pid _ <<<"$(exe_of vintaros.exe $job)"
        [ -n "$pid" ] && break
        sleep 0.01
    done
    cat "$scratch/copy.txt" >&4
    exec 4>&-
    while kill -0 "$pid" 2>/dev/null; do compgen -G "$2" >/dev/null && found=0 && break; done
    sleep "$3"
    kill -KILL "$pid" 2>/dev/null
    wait $job
    return $found
}
# backup_appears NAME: waits until a copy into NAME has made its backup.
backup_appears() {
    for _ in $(seq 3000); do
        [ -e "$1~" ] && return
        sleep 0.01
    done
}
# state FILE: old, new, cut (a prefix of the new bytes) or neither.
state() {
    local size
    size=$(stat -c %s "$1")
    if cmp -s "$1" "$scratch/old.txt"; then
        echo old
    elif cmp -s "$1" "$copy_hex"; then
        echo new
    elif cmp -s -n "$size" "$1" "$copy_hex"; then
        echo cut
    else
        echo "neither ($size bytes)"
    fi
}
# others: every file in one/ and two/ but x.hex, with its bytes.
others() {
    find one two -type f ! -name x.hex -exec sha256sum {} + | sort
}
declare -A seen=()
while IFS='|' read -r delay after; do
    wfresh
    mkdir one two
    cp "$scratch/old.txt" one/x.hex
    ln one/x.hex two/x.hex
    chown -R romhex-wine .
    killed_copy one/x.hex one/x.hex~ "$delay"
    row="killed during a copy ($delay s, then $after)"
    got=$(state one/x.hex)
    seen["$got, $(compgen -G 'one/x.hex~' | wc -l) backup"]=$((${seen["$got, $(compgen -G 'one/x.hex~' | wc -l) backup"]:-0} + 1))
    case $got in
    old | new) ok ;;
    cut) check "$row: the old bytes whole in the backup" "$(cmp one/x.hex~ "$scratch/old.txt" && echo whole)" whole ;;
    *) bad "$row: the file is $got" ;;
    esac
    if [ -e one/x.hex~ ]; then
        check "$row: the backup is the user's alone" "$(stat -c %U one/x.hex~):$((0$(stat -c %a one/x.hex~) & 007))" \
            romhex-wine:0
    fi
    check "$row: nothing else left" "$(cd one && listing | grep -v '^x\.hex\(~\|\.tmp-......\)$'):$(cd two && listing)" x.hex:x.hex
    cp one/x.hex "$scratch/killed.bin"
    left=$(others)
    case $after in
    read)
        "$wine_run" "$vintaros" two/x.hex r.hex 0 2>/dev/null
        check "$row: the reading's status" $? 0
        check "$row: the file as it was" "$(cmp one/x.hex "$scratch/killed.bin" && echo same)" same
        "$native_v" "$scratch/killed.bin" "$scratch/want.hex" 0
        check "$row: the reading converts it" "$(cmp r.hex "$scratch/want.hex" && echo same)" same
        ;;
    write)
        "$wine_run" "$vintaros" "$scratch/one.txt" two/x.hex 0 2>/dev/null
        check "$row: the writing's status" $? 0
        check "$row: its bytes, in one file" "$(hexof one/x.hex):$(stat -c %h one/x.hex)" "$one_hex:2"
        ;;
    cp | anew)
        if [ "$after" = cp ]; then
            cp "$scratch/five.txt" two/x.hex
        else
            rm one/x.hex two/x.hex
            cp "$scratch/five.txt" one/x.hex
            ln one/x.hex two/x.hex
            chown romhex-wine one/x.hex
        fi
        "$wine_run" "$vintaros" one/x.hex r.hex 0 2>/dev/null
        check "$row: the reading's status" $? 0
        check "$row: the file as the other program left it" "$(cmp one/x.hex "$scratch/five.txt" && echo same)" same
        check "$row: the reading converts it" "$(hexof r.hex)" "$five_hex"
        "$wine_run" "$vintaros" "$scratch/one.txt" one/x.hex 0 2>/dev/null
        check "$row: the writing's status" $? 0
        check "$row: its bytes, in one file" "$(hexof two/x.hex):$(stat -c %h one/x.hex)" "$one_hex:2"
        ;;
    esac
    check "$row: what the killed run left, as it left it" "$(others)" "$left"
done <<'TABLE'
0|read
0|write
0|cp
0|anew
0.005|read
0.01|write
0.01|cp
0.02|anew
0.03|read
0.05|write
0.08|cp
0.3|anew
TABLE
echo "killed during a copy: $(for k in "${!seen[@]}"; do printf '%s: %s; ' "${seen[$k]}" "$k"; done)"
unset seen

# Things planted at the backup's names, by another user (root here): a
# file, a folder, a symlink or a hard link to a file the user may write, a
# FIFO, a symlink that leads nowhere, one to a folder (as a junction would
# be), a sparse 1 GB file, several at once. None is followed, read, written or removed: the backup
# is made new at the first name that is free (each row's first column). A
# copy into b.hex, a hard link of a.hex, killed the moment its backup
# appears, leaves the file old or new, or cut with the old bytes whole in
# that backup; the next run writes the file and changes nothing else.
# planted EXCEPT: each of the backup's names and the victim, as it is now.
planted() {
    local f
    for f in b.hex~ b.hex.~1~ b.hex.~2~ b.hex.~3~ victim made; do
        if [ "$f" = "$1" ]; then
            continue
        elif [ -L "$f" ]; then
            echo "$f -> $(readlink "$f")"
        elif [ -d "$f" ]; then
            echo "$f/ $(ls -A "$f" | wc -l)"
        elif [ -p "$f" ]; then
            echo "$f FIFO"
        elif [ -f "$f" ]; then
            echo "$f $(stat -c '%s %b %U %a' "$f") $(head -c 64 "$f" | od -An -tx1 | tr -d ' \n')"
        fi
    done
}
while IFS='|' read -r where plant; do
    wfresh
    cp "$scratch/old.txt" a.hex
    ln a.hex b.hex
    chown romhex-wine a.hex
    echo VICTIM >victim
    chmod 666 victim
    eval "$plant"
    before=$(planted "$where")
    row="planted [$plant]"
    killed_copy b.hex "$where" 0 || bad "$row: no backup made at $where"
    got=$(state a.hex)
    case $got in
    old | new) ok ;;
    cut) check "$row: the old bytes whole in the backup" "$(cmp "$where" "$scratch/old.txt" && echo whole)" whole ;;
    *) bad "$row: the file is $got" ;;
    esac
    check "$row: what was planted, as it was" "$(planted "$where")" "$before"
    kept=$([ -e "$where" ] && sha256sum <"$where")
    "$wine_run" "$vintaros" "$scratch/one.txt" b.hex 0 2>/dev/null
    check "$row: the next run's status" $? 0
    check "$row: the next run's bytes" "$(hexof a.hex)" "$one_hex"
    check "$row: what was planted, after the next run" "$(planted "$where")" "$before"
    check "$row: the killed run's backup, after the next run" "$([ -e "$where" ] && sha256sum <"$where")" "$kept"
done <<'TABLE'
b.hex.~1~|echo PLANTED >b.hex~
b.hex.~1~|mkdir b.hex~
b.hex.~1~|ln -s victim b.hex~
b.hex.~1~|ln victim b.hex~
b.hex.~1~|mkfifo b.hex~
b.hex.~1~|ln -s made b.hex~
b.hex.~1~|ln -s .. b.hex~
b.hex.~1~|truncate -s 1G b.hex~
b.hex~|ln -s victim b.hex.~1~
b.hex.~3~|echo PLANTED >b.hex~; mkdir b.hex.~1~; ln -s victim b.hex.~2~
b.hex.~2~|ln -s made b.hex~; truncate -s 1G b.hex.~1~
TABLE

# Where the folder takes no new file (one the user may not write), the
# backup is made in the temp folder, as NAME~ and six letters: a copy
# killed there leaves the same as beside the file, and the next run
# changes nothing but the file.
tempdir=$(find "$ROMHEX_WINE_HOME/prefix/drive_c/users" -maxdepth 4 -iname temp -type d | head -1)
wfresh
cp "$scratch/old.txt" a.hex
chown romhex-wine a.hex
chown root . && chmod 755 .
killed_copy a.hex "$tempdir/a.hex~??????" 0.01 || bad "in the temp folder: no backup made there"
backup=$(compgen -G "$tempdir/a.hex~??????")
got=$(state a.hex)
case $got in
old | new) ok ;;
cut) check "in the temp folder: the old bytes whole in the backup" "$(cmp "$backup" "$scratch/old.txt" && echo whole)" whole ;;
*) bad "in the temp folder: the file is $got" ;;
esac
kept=$([ -n "$backup" ] && sha256sum <"$backup")
"$wine_run" "$vintaros" "$scratch/one.txt" a.hex 0 2>/dev/null
check "in the temp folder: the next run's status and bytes" "$?:$(hexof a.hex)" "0:$one_hex"
check "in the temp folder: the killed run's backup, after the next run" "$([ -n "$backup" ] && sha256sum <"$backup")" "$kept"
echo "killed with the backup in the temp folder: $got, $(compgen -G "$tempdir/a.hex~*" | wc -l) backup"
rm -f "$tempdir"/a.hex~* "$tempdir"/a.hex.tmp-*

# A copy's new bytes, while the run writes them, are for the user alone,
# whatever the folder gives its new files: into a 0600 file hard-linked
# (its new bytes beside it) and into one in a folder the user may not write
# (in the temp folder), no other user may open the file they are in.
for where in link locked; do
    wfresh
    cp "$scratch/old.txt" a.hex
    chown romhex-wine a.hex
    chmod 600 a.hex
    if [ $where = link ]; then ln a.hex b.hex; else chown root . && chmod 755 .; fi
    "$wine_run" "$vintaros" "$scratch/copy.txt" a.hex 0 2>/dev/null &
    new=
    for _ in $(seq 2000); do
        new=$(find . "$tempdir" -name 'a.hex.tmp-*' -size +1M 2>/dev/null | head -1)
        [ -n "$new" ] && break
        sleep 0.01
    done
    mode=$(stat -c %a "$new" 2>/dev/null)
    wait $!
    check "a copy's new bytes ($where): status" $? 0
    check "a copy's new bytes ($where): no other user may open them (mode $mode)" "${mode:+$((0$mode & 007))}" 0
done

# Files of the user's own, named as the run's temporaries are, beside the
# output and in the temp folder, survive every run that writes the output,
# renamed over or copied into: a run removes only the files it made itself,
# never a file because of its name.
mine="out.hex.tmp-backup out.hex.tmp-Report out.hex.tmp-a8Gk2q out.hex.tmp- out.hex.tmp-x"
for how in rename copy; do
    wfresh
    echo OLD >out.hex
    [ $how = copy ] && ln out.hex link.hex
    for f in $mine; do echo "MINE $f" >"$f"; done
    echo MINE >"$tempdir/out.hex.tmp-q7Rt2w"
    chown romhex-wine ./* "$tempdir/out.hex.tmp-q7Rt2w"
    "$wine_run" "$vintaros" "$scratch/one.txt" out.hex 0 2>/dev/null
    check "user files named as temporaries ($how): status" $? 0
    check "user files named as temporaries ($how): bytes" "$(hexof out.hex)" "$one_hex"
    for f in $mine; do
        check "user files named as temporaries ($how): $f" "$(cat "$f")" "MINE $f"
    done
    check "user files named as temporaries ($how): in the temp folder" "$(cat "$tempdir/out.hex.tmp-q7Rt2w")" MINE
    check "user files named as temporaries ($how): nothing else" "$(listing | wc -l)" \
        $(($(wc -w <<<"$mine") + $([ $how = copy ] && echo 2 || echo 1)))
    rm "$tempdir/out.hex.tmp-q7Rt2w"
done

# A reading of a file that a copy is writing, through its other name,
# waits for the copy: started once the copy has begun, it converts the new
# file, never a cut one.
"$native_v" "$copy_hex" "$scratch/copy-read.hex" 0
for try in 1 2 3; do
    wfresh
    cp "$scratch/old.txt" a.hex
    ln a.hex b.hex
    chown romhex-wine a.hex
    "$wine_run" "$vintaros" "$scratch/copy.txt" b.hex 0 2>/dev/null &
    backup_appears b.hex
    "$wine_run" "$vintaros" a.hex r.hex 0 2>/dev/null
    check "reading during a copy ($try): status" $? 0
    wait $!
    check "reading during a copy ($try): the copy's status" $? 0
    check "reading during a copy ($try): it read the new file" "$(cmp r.hex "$scratch/copy-read.hex" && echo new)" new
done

# stopped_copy: starts a copy into b.hex, the hard link of a.hex, and
# stops it (SIGSTOP, as a debugger or a suspended process holds it) while
# its backup is there, that is, mid-way; tried again where the copy ended
# first. False if it never could be stopped mid-way.
stopped_copy() {
    local try pid
    for try in 1 2 3 4 5; do
        wfresh
        cp "$scratch/old.txt" a.hex
        ln a.hex b.hex
        chown romhex-wine a.hex
        "$wine_run" "$vintaros" "$scratch/copy.txt" b.hex 0 2>/dev/null &
        copier=$!
        pid=
        for _ in $(seq 2000); do
            read -r pid _ <<<"$(exe_of vintaros.exe $copier)"
            [ -n "$pid" ] && break
            sleep 0.01
        done
        while kill -0 "$pid" 2>/dev/null && [ ! -e b.hex~ ]; do :; done
        kill -STOP "$pid" 2>/dev/null
        [ -e b.hex~ ] && return 0
        signal CONT vintaros.exe $copier
        wait $copier
    done
    return 1
}

# What waits, and for how long: a reading or a writing of a file while a
# copy into it is stopped, and a copy into a file that a reader holds
# (sharing no writing, as vintaros reads its input), wait ten seconds by
# the clock and then fail with the status given, nothing changed; the
# stopped copy, continued, ends as it would have.
while IFS='|' read -r who status; do
    if [ "$who" = "copy, held by a reader" ]; then
        wfresh
        cp "$scratch/old.txt" a.hex
        ln a.hex b.hex
        chown romhex-wine a.hex
        held a.hex alone
    elif ! stopped_copy; then
        echo "$who while stopped skipped: five copies ended before they could be stopped"
        continue
    fi
    start=$(date +%s%N)
    case $who in
    reading) "$wine_run" "$vintaros" a.hex r.hex 0 2>/dev/null ;;
    *) "$wine_run" "$vintaros" "$scratch/one.txt" a.hex 0 2>/dev/null ;;
    esac
    got=$?
    waited=$((($(date +%s%N) - start) / 1000000))
    check "$who while stopped or held: status" $got "$status"
    if [ $waited -ge 9900 ]; then ok; else bad "$who while stopped or held: waited $waited ms, not ten seconds"; fi
    echo "$who while stopped or held: waited $waited ms"
    if [ "$who" = "copy, held by a reader" ]; then
        unheld
        check "$who: old file kept" "$(cmp a.hex "$scratch/old.txt" && echo kept)" kept
        check "$who: nothing else left" "$(listing | paste -sd' ')" "a.hex b.hex"
    else
        signal CONT vintaros.exe $copier
        wait $copier
        check "$who while stopped: the copy, continued: status" $? 0
        check "$who while stopped: the copy, continued: bytes" "$(cmp a.hex "$copy_hex" && echo new)" new
        check "$who while stopped: nothing else left" "$(listing | paste -sd' ')" "a.hex b.hex"
    fi
done <<'TABLE'
reading|255
writing|254
copy, held by a reader|254
TABLE

# A turn that another program holds (a run stopped at its commit, or one
# that squats on it): quorble waits ten seconds for it and then fails with
# -4, all four files old; a run that writes another name in the same folder
# takes no part in that turn, and goes on.
wfresh
for k in 1 2 3 4; do echo "OLD$k" >"spl0640$k.hex"; done
chown romhex-wine ./*
# Its notes beside wine's prefix, where the user who runs wine may write.
"$wine_run" "$scratch/bin/hold_turn.exe" spl06403.hex "$ROMHEX_WINE_HOME/turn-ready" "$ROMHEX_WINE_HOME/turn-release" 2>/dev/null &
holder=$!
for _ in $(seq 200); do [ -e "$ROMHEX_WINE_HOME/turn-ready" ] && break; sleep 0.1; done
[ -e "$ROMHEX_WINE_HOME/turn-ready" ] || bad "hold_turn never held the turn"
start=$(date +%s%N)
"$wine_run" "$quorble" 64 16 0 2>/dev/null
check "turn held: quorble's status" $? 252
waited=$((($(date +%s%N) - start) / 1000000))
if [ $waited -ge 9900 ]; then ok; else bad "turn held: quorble waited $waited ms, not ten seconds"; fi
echo "turn held: quorble waited $waited ms"
check "turn held: all four old" "$(cat spl0640?.hex | paste -sd' ')" "OLD1 OLD2 OLD3 OLD4"
"$wine_run" "$vintaros" "$scratch/one.txt" other.hex 0 2>/dev/null
check "turn held: another name in the folder" $? 0
touch "$ROMHEX_WINE_HOME/turn-release"
wait $holder
check "turn held: the holder's status" $? 0
check "turn held: nothing else left" "$(listing | paste -sd' ')" \
    "other.hex spl06401.hex spl06402.hex spl06403.hex spl06404.hex"

# One deadline for every wait of a commit: quorble, with file 3 hard-linked
# (so copied into), waits for the turn of file 1, which another holds for
# five seconds, and then for a reader of file 3 (which shares no writing)
# that holds it eight seconds more. Ten seconds after the commit began it
# fails: files 1 and 2 new, 3 and 4 old (a wait of its own for each would
# have ended with all four new). The margins are seconds either way.
q64=$(wfresh && "$native_q" 64 16 0 && cat spl06401.hex spl06402.hex | sha256sum)
wfresh
for k in 1 2 3 4; do echo "OLD$k" >"spl0640$k.hex"; done
ln spl06403.hex link3
chown romhex-wine ./*
rm -f "$ROMHEX_WINE_HOME/turn-ready" "$ROMHEX_WINE_HOME/turn-release"
"$wine_run" "$scratch/bin/hold_turn.exe" spl06401.hex "$ROMHEX_WINE_HOME/turn-ready" "$ROMHEX_WINE_HOME/turn-release" 2>/dev/null &
holder=$!
for _ in $(seq 200); do [ -e "$ROMHEX_WINE_HOME/turn-ready" ] && break; sleep 0.1; done
"$wine_run" "$quorble" 64 16 0 2>/dev/null &
run=$!
# Its four new files made, it is at its commit, waiting for the turn.
for _ in $(seq 600); do compgen -G 'spl06404.hex.tmp-*' >/dev/null && break; sleep 0.05; done
rm -f ready release
"$wine_run" "$scratch/bin/hold_open.exe" spl06403.hex ready release alone 2>/dev/null &
reader=$!
for _ in $(seq 200); do [ -e ready ] && break; sleep 0.05; done
sleep 5
touch "$ROMHEX_WINE_HOME/turn-release"
sleep 8
touch release
wait $run
check "one deadline: quorble's status" $? 252
wait $reader $holder
check "one deadline: files 1 and 2 new" "$(cat spl06401.hex spl06402.hex | sha256sum)" "$q64"
check "one deadline: files 3 and 4 old" "$(cat spl06403.hex spl06404.hex | paste -sd' ')" "OLD3 OLD4"
check "one deadline: nothing else left" "$(listing | grep -v '^ready$\|^release$' | paste -sd' ')" \
    "link3 spl06401.hex spl06402.hex spl06403.hex spl06404.hex"

# What a copy into a.hex, ended with status STATUS, left: the old file with
# -2, the new one with 0, or neither.
copied_into() {
    if [ "$1" = 254 ] && cmp -s a.hex "$scratch/old.txt"; then
        echo old
    elif [ "$1" = 0 ] && cmp -s a.hex "$copy_hex"; then
        echo new
    else
        echo "neither ($(stat -c %s a.hex) bytes, status $1)"
    fi
}

# A write that fails part-way through a copy (the disk filled by another
# writer once the copy has begun, after the run found room for it) writes
# the old bytes back: the file is old, status -2, or, where the copy was
# done first, new, status 0; never cut, and the backup is gone either way.
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=100m,mode=1777 tmpfs "$small" 2>/dev/null; then
    umount "$small"
    declare -A seen=()
    for try in 1 2 3; do
        mount -t tmpfs -o size=100m,mode=1777 tmpfs "$small" && cd "$small" || exit 1
        cp "$scratch/old.txt" a.hex
        ln a.hex b.hex
        chown romhex-wine a.hex
        (backup_appears b.hex && cat /dev/zero >fill 2>/dev/null) &
        filler=$!
        "$wine_run" "$vintaros" "$scratch/copy.txt" b.hex 0 2>/dev/null
        status=$?
        wait $filler
        got=$(copied_into $status)
        seen[$got]=$((${seen[$got]:-0} + 1))
        case $got in old | new) ok ;; *) bad "disk filled during a copy ($try): $got" ;; esac
        check "disk filled during a copy ($try): nothing else left" "$(listing | grep -v '^fill$' | paste -sd' ')" "a.hex b.hex"
        cd / && umount "$small"
    done
    # A sparse old file of 1 GB on this 100 MB disk, another user's
    # (root's) that anyone may write, so copied into: its backup would not
    # fit, and is not begun, so that the disk never fills for others; the
    # file is kept.
    mount -t tmpfs -o size=100m,mode=1777 tmpfs "$small" && cd "$small" || exit 1
    truncate -s 1G a.hex
    chmod 666 a.hex
    "$wine_run" "$vintaros" "$scratch/one.txt" a.hex 0 2>/dev/null &
    run=$!
    most=0
    while kill -0 $run 2>/dev/null; do
        used=$(df -B1M --output=used . | tail -1)
        [ "$used" -gt "$most" ] && most=$used
    done
    wait $run
    check "sparse old file: status" $? 254
    check "sparse old file: kept, the disk never filled" "$(stat -c '%s %b' a.hex):$((most < 50))" "1073741824 0:1"
    cd / && umount "$small"
    echo "disk filled during a copy: $(for k in "${!seen[@]}"; do printf '%s %s; ' "${seen[$k]}" "$k"; done)"
    unset seen
else
    echo "disk filled during a copy skipped: mounting a tmpfs needs root"
fi

# A copy into a hard link on a nearly full btrfs, which writes nothing in
# place (the new bytes take room of their own where they overwrite old
# ones), with the room left swept across what the copy needs: the file is
# old (-2) or new (0), never cut, and nothing else is left.
btrfs_img=$scratch/btrfs.img
if [ "$(id -u)" -eq 0 ] && command -v mkfs.btrfs >/dev/null && truncate -s 300M "$btrfs_img" &&
    mkfs.btrfs -q -f "$btrfs_img" >/dev/null 2>&1 && mount -o loop "$btrfs_img" "$small" 2>/dev/null; then
    declare -A seen=()
    for step in -3 -2 -1 0 1 2 3 4; do
        mkdir "$small/run" && chmod 1777 "$small/run" && cd "$small/run" || exit 1
        cp "$scratch/old.txt" a.hex
        ln a.hex b.hex
        chown romhex-wine a.hex
        sync
        free=$(df -B1 --output=avail . | tail -1)
        head -c $((free - 2 * 51000011 - step * 400000)) /dev/zero >"$small/fill" 2>/dev/null
        sync
        "$wine_run" "$vintaros" "$scratch/copy.txt" b.hex 0 2>/dev/null
        status=$?
        got=$(copied_into $status)
        seen[$got]=$((${seen[$got]:-0} + 1))
        case $got in old | new) ok ;; *) bad "nearly full btrfs ($step): $got" ;; esac
        check "nearly full btrfs ($step): nothing else left" "$(listing | paste -sd' ')" "a.hex b.hex"
        cd / && rm -rf "$small/run" "$small/fill" && sync
    done
    umount "$small"
    echo "nearly full btrfs: $(for k in "${!seen[@]}"; do printf '%s %s; ' "${seen[$k]}" "$k"; done)"
    unset seen
else
    echo "nearly full btrfs skipped: it needs root, mkfs.btrfs and a loop device"
fi
rm -f "$btrfs_img"

# Ctrl-C aimed at quorble's commit, with files 2 and 3 hard-linked, so that
# the commit copies into them: sent the moment the backup of file 2
# appears (the commit is under way), or a moment after the fourth file's
# temporary does, the later the try. The set is all old, with Ctrl-C's
# status, or all new, with 0 or Ctrl-C's status, never mixed.
qset=$scratch/qset
mkdir -p "$qset" && (cd "$qset" && "$native_q" 8191 16 0)
qnames=$(cd "$qset" && listing | paste -sd' ')
declare -A seen=()
for try in $(seq "${ROMHEX_COMMIT_TRIES:-12}"); do
    wfresh
    k=0
    for f in $qnames; do
        k=$((k + 1))
        echo "OLD$k" >"$f"
    done
    read -ra q <<<"$qnames"
    ln "${q[1]}" link2
    ln "${q[2]}" link3
    chown romhex-wine ./*
    env --default-signal=INT "$wine_run" "$quorble" 8191 16 0 2>/dev/null &
    job=$!
    # Found before it writes anything, so that the signal goes at once.
    pid=
    for _ in $(seq 2000); do
        read -r pid _ <<<"$(exe_of quorble.exe $job)"
        [ -n "$pid" ] && break
        sleep 0.01
    done
    for _ in $(seq 2000); do compgen -G "${q[3]}.tmp-*" >/dev/null && break; sleep 0.005; done
    if [ $((try % 2)) = 0 ]; then
        while kill -0 "$pid" 2>/dev/null && [ ! -e "${q[1]}~" ]; do :; done
    else
        sleep "0.0$((try % 5 * 2))"
    fi
    kill -INT "$pid" 2>/dev/null
    wait $job
    status=$?
    old=0 new=0 k=0
    for f in $qnames; do
        k=$((k + 1))
        if [ "$(cat "$f")" = "OLD$k" ]; then old=$((old + 1)); elif cmp -s "$f" "$qset/$f"; then new=$((new + 1)); fi
    done
    if [ $old = 4 ] && [ $status = $ctrl_c ]; then
        got=old
    elif [ $new = 4 ] && { [ $status = 0 ] || [ $status = $ctrl_c ]; }; then
        got="new, status $status"
    else
        got="mixed ($old old, $new new, status $status)"
    fi
    seen[$got]=$((${seen[$got]:-0} + 1))
    case $got in old | new*) ok ;; *) bad "Ctrl-C at quorble's commit ($try): $got" ;; esac
    check "Ctrl-C at quorble's commit ($try): nothing else left" "$(listing | paste -sd' ')" "link2 link3 $qnames"
done
echo "Ctrl-C at quorble's commit: $(for k in "${!seen[@]}"; do printf '%s %s; ' "${seen[$k]}" "$k"; done)"
unset seen

# With no Ctrl-C, the folder the user may not write gets its new bytes.
wfresh
echo OLD >a.hex
chown romhex-wine a.hex
chown root . && chmod 755 .
"$wine_run" "$vintaros" "$scratch/one.txt" a.hex 0 2>/dev/null
check "folder not writable: status" $? 0
check "folder not writable: bytes" "$(hexof a.hex)" "$one_hex"
check "folder not writable: nothing else" "$(listing)" a.hex
check "folder not writable: nothing left in the temp folder" \
    "$(find "$ROMHEX_WINE_HOME" -name 'a.hex.tmp-*' -o -name 'a.hex~*' | wc -l)" 0

# Two runs at once to one name, outputs of different lengths: each name
# ends up whole as one run's file, both say so, and nothing else is left;
# quorble's four files are all one run's. ROMHEX_RACES sets the pairs.
races=${ROMHEX_RACES:-12}
seq 200000 >"$scratch/race-long.txt"
seq 3 >"$scratch/race-short.txt"
chmod a+r "$scratch"/race-*.txt
long_hex=$(wfresh && "$native_v" "$scratch/race-long.txt" o.hex 0 && hexof o.hex | sha256sum)
short_hex=$(wfresh && "$native_v" "$scratch/race-short.txt" o.hex 0 && hexof o.hex | sha256sum)
q16=$(wfresh && "$native_q" 64 16 0 && cat spl0640?.hex | sha256sum)
q12=$(wfresh && "$native_q" 64 12 0 && cat spl0640?.hex | sha256sum)
declare -A won=()
for pair in $(seq "$races"); do
    wfresh
    echo OLD >out.hex
    chown romhex-wine out.hex
    "$wine_run" "$vintaros" "$scratch/race-long.txt" out.hex 0 2>/dev/null &
    a=$!
    "$wine_run" "$vintaros" "$scratch/race-short.txt" out.hex 0 2>/dev/null &
    b=$!
    wait $a
    sa=$?
    wait $b
    sb=$?
    got=$(hexof out.hex | sha256sum)
    case $got in "$long_hex") winner=long ;; "$short_hex") winner=short ;; *) winner="neither ($(stat -c %s out.hex) bytes)" ;; esac
    won[$winner]=$((${won[$winner]:-0} + 1))
    check "race $pair: statuses" "$sa $sb" "0 0"
    case $winner in long | short) ok ;; *) bad "race $pair: out.hex is $winner" ;; esac
    check "race $pair: nothing else" "$(listing)" out.hex

    wfresh
    "$wine_run" "$quorble" 64 16 0 2>/dev/null &
    a=$!
    "$wine_run" "$quorble" 64 12 0 2>/dev/null &
    b=$!
    wait $a
    sa=$?
    wait $b
    sb=$?
    got=$(cat spl0640?.hex | sha256sum)
    check "quorble race $pair: statuses" "$sa $sb" "0 0"
    if [ "$got" = "$q16" ] || [ "$got" = "$q12" ]; then ok; else bad "quorble race $pair: the four files are not one run's"; fi
    check "quorble race $pair: nothing else" "$(listing | paste -sd' ')" "spl06401.hex spl06402.hex spl06403.hex spl06404.hex"
done
echo "races: $races pairs of vintaros: $(for k in "${!won[@]}"; do printf '%s %s; ' "${won[$k]}" "$k"; done)"

# What a replaced file carried: its attributes (hidden, system, as attrib
# shows them), who may read it (the Linux mode under wine, which holds its
# DACL) and its owner. Each row: the attributes, owner and mode before, the
# name (a long one needs a shorter temporary name), whether the old file
# stays the same file (a copy) or is replaced by a new one (a rename), and
# the mode after it: the same where the new file's DACL is the old one's
# already, so none is set; "-" where one is set, which wine maps back to a
# mode with the group's and the owner's bits all set where either had one
# (600 becomes 770): the group gains, but no other user. Another user's
# file (root's here) is copied into, and keeps its owner and mode. What
# Windows itself keeps of a DACL only Windows can show.
long_x=$(printf 'x%.0s' $(seq 246)).hex
long_cjk=$(printf '\xe6\x97\xa5%.0s' $(seq 81)).h
while IFS='|' read -r attrs owner mode name same want; do
    wfresh
    echo OLD >"$name"
    chown "$owner" "$name"
    chmod "$mode" "$name"
    for a in $attrs; do "$wine_run" attrib "$a" "$name" >/dev/null 2>&1; done
    before=$("$wine_run" attrib "$name" 2>/dev/null | tr -d '\r' | cut -c1-8)
    inode=$(stat -c %i "$name")
    row="keeps [$attrs $owner $mode ${#name}]"
    "$wine_run" "$vintaros" "$scratch/one.txt" "$name" 0 2>/dev/null
    check "$row: status" $? 0
    check "$row: bytes" "$(hexof "$name")" "$one_hex"
    check "$row: attrib" "$("$wine_run" attrib "$name" 2>/dev/null | tr -d '\r' | cut -c1-8)" "$before"
    after=$(stat -c %a "$name")
    if [ "$want" = - ]; then
        check "$row: no other user may read it ($mode, now $after)" $((0$after & ~0$mode & 006)) 0
    else
        check "$row: mode" "$after" "$want"
    fi
    check "$row: owner" "$(stat -c %U "$name")" "$owner"
    check "$row: the same file" "$([ "$(stat -c %i "$name")" = "$inode" ] && echo same || echo new)" "$same"
    check "$row: nothing else" "$(listing | wc -l)" 1
    echo "$row: attrib [$before], mode $mode -> $after"
done <<TABLE
|romhex-wine|644|out.hex|new|644
+h +s|romhex-wine|644|out.hex|new|644
+h|romhex-wine|600|out.hex|new|-
+s|romhex-wine|644|out.hex|new|644
|romhex-wine|600|out.hex|new|-
|romhex-wine|640|$long_x|new|-
|romhex-wine|644|$long_cjk|new|644
|root|666|out.hex|same|666
TABLE

# Names of 245 to 254 UTF-8 bytes in non-ASCII characters, new and then
# replaced: the temporary name is cut to fit 255 bytes as well as 255
# UTF-16 units, at a whole character (U+65E5 is 3 bytes and 1 unit,
# U+1F600 4 bytes and 2 units).
for name in "$long_cjk" "$(printf '\xe6\x97\xa5%.0s' $(seq 84)).h" "$(printf '\xf0\x9f\x98\x80%.0s' $(seq 63)).h"; do
    bytes=$(printf %s "$name" | wc -c)
    wfresh
    "$wine_run" "$vintaros" "$scratch/one.txt" "$name" 0 2>/dev/null
    check "long non-ASCII name ($bytes bytes), new: status" $? 0
    "$wine_run" "$vintaros" "$scratch/five.txt" "$name" 0 2>/dev/null
    check "long non-ASCII name ($bytes bytes), replaced: status" $? 0
    check "long non-ASCII name ($bytes bytes): bytes" "$(hexof "$name")" "$five_hex"
    check "long non-ASCII name ($bytes bytes): nothing else" "$(listing | wc -l)" 1
done

# Exact command lines, as cmd passes them on (\uXXXX: one UTF-16 unit),
# each started as the program cmd would have found. The count and the texts
# come from one parse, split as the C runtime splits them: the program name
# ends at the first blank outside quotes, whatever quotes it holds, so a
# quoted folder before the name never makes the name an argument; a "" inside
# quotes changes neither which file is read nor whether the usage is
# printed; a name that is not valid UTF-16 names no file, and is never taken
# for another one. Each row: the command line, its status, and the files
# left afterwards with what o.hex holds (a.txt holds 1, and vintaros.exe
# here, a list too, is what the program name would read if it were taken
# for the first argument).
winbin=Z:$(printf '%s' "$scratch/bin" | tr / '\\')
while IFS='|' read -r line status after; do
    wfresh
    printf '1\n' >a.txt
    for f in α.txt β.txt д.txt; do printf '2\n' >"$f"; done
    printf '3\n' >"in$(printf '\xef\xbf\xbd').txt"
    printf '4\n' >vintaros.exe
    chown romhex-wine ./*
    printf '%s\n' "$line" >"$scratch/line.txt"
    chmod a+r "$scratch/line.txt"
    "$wine_run" "$scratch/bin/spawn.exe" "$scratch/line.txt" "$winbin\\vintaros.exe" >/dev/null 2>&1
    check "command line [$line]: status" $? "$status"
    got=$(listing | grep -v '^[aαβд]\.txt$\|^in.\.txt$\|^vintaros\.exe$' | paste -sd' ')
    [ -e o.hex ] && got="$got $(sed -n 's/^:02000000\(....\)..\r$/\1/p' o.hex)"
    check "command line [$line]: files" "$got" "$after"
    check "command line [$line]: inputs kept" "$(cat a.txt vintaros.exe)" "$(printf '1\n4')"
done <<'TABLE'
..\bin\vintaros.exe α.txt o.hex 0 "x""y z"|0|o.hex 0002
..\bin\vintaros.exe β.txt o.hex 0 "x""y z"|0|o.hex 0002
..\bin\vintaros.exe д.txt o.hex 0 "x""y z"|0|o.hex 0002
..\bin\vintaros.exe "α.txt" "o.hex" 0|0|o.hex 0002
..\bin\vintaros.exe in\uD800.txt o.hex 0|255|
..\bin\vintaros.exe in\uD800.txt in\uDBFF.txt 0|255|
..\bin\vintaros.exe α.txt o\uDC00.hex 0|254|
..\bin\vintaros.exe α.txt "o.hex 0"|0|
"..\bin\"vintaros.exe a.txt o.hex 0|0|o.hex 0001
"..\"bin\vintaros.exe a.txt o.hex 0|0|o.hex 0001
".\"vintaros.exe a.txt o.hex 0|0|o.hex 0001
..\bin\vin"tar"os.exe a.txt o.hex 0|0|o.hex 0001
"dir\"vintaros.exe a b c|255|
"dir\"vintaros.exe a.txt|0|
"..\bin\vintaros.exe" a.txt o.hex 0|0|o.hex 0001
"my "dir\vintaros.exe a.txt o.hex 0|0|o.hex 0001
TABLE

# The split itself, through args.exe, which prints host_args's texts and the
# C runtime's __wargv. Each row: the command line, and the texts host_args
# gives. Wine's C runtime splits the program name by the rules of the other
# arguments, which Windows's own does not (a backslash there is a path's,
# and a quote after it does not count as escaped): for the rows marked
# "name", only host_args's texts are checked; in the others, __wargv must
# be the same.
while IFS='|' read -r line want crt; do
    printf '%s\n' "$line" >"$scratch/line.txt"
    got=$("$wine_run" "$scratch/bin/spawn.exe" "$scratch/line.txt" "$winbin\\args.exe" 2>/dev/null | tr -d '\r')
    check "split [$line]" "$(sed -n 's/^host: //p' <<<"$got")" "$want"
    [ "$crt" = name ] || check "split [$line] as the C runtime's" "$(sed -n 's/^crt: //p' <<<"$got")" "$want"
done <<'TABLE'
args.exe a b c|[args.exe] [a] [b] [c]|
"dir\"args.exe a b c|[dir\args.exe] [a] [b] [c]|name
".\"args.exe data.txt out.hex 0|[.\args.exe] [data.txt] [out.hex] [0]|name
"C:\my tools\"args.exe 64 16 0|[C:\my tools\args.exe] [64] [16] [0]|name
ar"g"s.exe a "b c" d|[args.exe] [a] [b c] [d]|
"my "tools\args.exe "unterminated arg|[my tools\args.exe] [unterminated arg]|
"C:\my tools\args.exe" a|[C:\my tools\args.exe] [a]|
args.exe "x""y z" a\\"b c\"d|[args.exe] [x"y z] [a\b c"d]|
args.exe a\\b "c\\" d  	|[args.exe] [a\\b] [c\] [d]|
args.exe "" a""b|[args.exe] [] [ab]|
args.exe	a	 "	"|[args.exe] [a] [\u0009]|
"args.exe"|[args.exe]|
args.exe α "β γ"|[args.exe] [\xCE\xB1] [\xCE\xB2 \xCE\xB3]|name
TABLE

# For ASCII command lines, the count and the texts are the C runtime's own:
# 100 lines of blanks, tabs, backslashes, quotes and letters, the same each
# run.
RANDOM=23
: >"$scratch/line.txt"
for _ in $(seq 100); do
    line='args.exe '
    for _ in $(seq $((RANDOM % 12 + 1))); do
        case $((RANDOM % 6)) in
        0) line+=a ;; 1) line+=b ;; 2) line+=' ' ;; 3) line+=$'\t' ;; 4) line+='\' ;; 5) line+='"' ;;
        esac
    done
    printf '%s\n' "$line" >>"$scratch/line.txt"
done
"$wine_run" "$scratch/bin/spawn.exe" "$scratch/line.txt" "$winbin\\args.exe" 2>/dev/null | tr -d '\r' >"$scratch/split.txt"
check "100 ASCII lines: all split" "$(grep -c '^host: \[args.exe\]' "$scratch/split.txt")" 100
check "100 ASCII lines: as the C runtime splits them" \
    "$(paste - - <"$scratch/split.txt" | awk -F'\t' 'substr($1, 7) != substr($2, 6)' | head -3)" ""

# A batch file beside the programs, in a folder with a blank in its name,
# calling them as "%~dp0"vintaros.exe, through cmd /c: the program name is
# not taken for an argument, data.txt is read and kept, and the status
# comes back through cmd.
mkdir -p "$scratch/my tools"
cp "$quorble" "$vintaros" "$scratch/my tools"
printf '@"%%~dp0"vintaros.exe data.txt out.hex 256\r\n' >"$scratch/my tools/convert.bat"
printf '@"%%~dp0"quorble.exe 64 16 0\r\n' >"$scratch/my tools/spline.bat"
printf '@"%%~dp0"vintaros.exe missing.txt out.hex 0\r\n' >"$scratch/my tools/missing.bat"
chmod -R a+rX "$scratch/my tools"
wfresh
cp "$golden/list.txt" data.txt
chown romhex-wine data.txt
"$wine_run" cmd /c '..\my tools\convert.bat' >/dev/null 2>&1
check "batch file, vintaros: status" $? 0
check "batch file, vintaros: data.txt kept" "$(hexof data.txt)" "$(hexof "$golden/list.txt")"
check "batch file, vintaros: out.hex" "$(hexof out.hex)" "$(hexof "$golden/list.hex")"
check "batch file, vintaros: files" "$(listing | paste -sd' ')" "data.txt out.hex"
wfresh
"$wine_run" cmd /c '..\my tools\spline.bat' >/dev/null 2>&1
check "batch file, quorble: status" $? 0
check "batch file, quorble: files" "$(listing | paste -sd' ')" "spl06401.hex spl06402.hex spl06403.hex spl06404.hex"
for k in 1 2 3 4; do
    check "batch file, quorble: spl0640$k.hex" "$(hexof spl0640$k.hex)" "$(hexof "$golden/spl0640$k.hex")"
done
wfresh
"$wine_run" cmd /c '..\my tools\missing.bat' >/dev/null 2>&1
check "batch file, missing input: status" $? 255
check "batch file, missing input: files" "$(listing)" ""

# Paths of more than 300 characters, as the manifest allows: converted, and
# an output that is the input still refused.
wfresh
deep=$(printf 'd%.0s' $(seq 100))/$(printf 'e%.0s' $(seq 100))/$(printf 'f%.0s' $(seq 100))
mkdir -p "$deep"
cp "$golden/list.txt" "$deep/in.txt"
chown -R romhex-wine ./*
"$wine_run" "$vintaros" "$deep/in.txt" "$deep/out.hex" 256 2>/dev/null
check "long paths: status" $? 0
check "long paths: bytes" "$(hexof "$deep/out.hex")" "$(hexof "$golden/list.hex")"
"$wine_run" "$vintaros" "$deep/in.txt" "$deep/../$(basename "$deep")/in.txt" 0 2>/dev/null
check "long paths: output is the input" $? 254
check "long paths: input kept" "$(hexof "$deep/in.txt")" "$(hexof "$golden/list.txt")"

runuser -u romhex-wine -- env WINEPREFIX="$ROMHEX_WINE_HOME/prefix" wineserver -k 2>/dev/null
cd / && finish
