#!/usr/bin/env bash
# What a failed or interrupted run leaves behind: for every way a run can
# fail, its status, that nothing was printed, and what is on disk
# afterwards. Every output name holds its old file or the whole new one,
# never a cut one, and no temporary file stays behind; quorble's earlier
# files are the new ones and its later ones the old ones. Only what cannot
# be replaced whole (a device, the standard output, a file in a folder the
# user may not write) is written straight into.
# usage: failures_test.sh path/to/quorble path/to/vintaros
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
# Copies that any user may run: some cases run as an ordinary user.
chmod 755 "$scratch"
mkdir "$scratch/bin"
cp "$1" "$2" "$scratch/bin"
quorble=$scratch/bin/$(basename "$1")
vintaros=$scratch/bin/$(basename "$2")
chmod -R a+rX "$scratch/bin"

seq 100000 >"$scratch/big.txt"
seq 10 >"$scratch/one.txt"
chmod a+r "$scratch"/*.txt
whole=$((17 * 8191 + 11))

# As an ordinary user: root may write what the user may not, so those cases
# would pass for the wrong reason. Without root they run as the user as is.
if [ "$(id -u)" -eq 0 ]; then
    as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
else
    as_user=""
fi
# A fresh folder that the ordinary user owns.
ufresh() {
    fresh
    [ -z "$as_user" ] || chown 65534:65534 .
}

# Each row: a name, the set-up, the run, its status, and a check of what is
# left afterwards. The run's standard output and error must stay empty,
# unless the run writes to /dev/stdout itself.
while IFS='|' read -r name setup run status after; do
    ufresh
    eval "$setup"
    printed=$(eval "$run" 2>&1)
    got=$?
    check "$name: status" "$got" "$status"
    case "$run" in *dev/stdout*) ;; *) check "$name: printed" "$printed" "" ;; esac
    if eval "$after"; then ok; else bad "$name: left on disk: $(listing | paste -sd' ')"; fi
done <<'TABLE'
vintaros, directory as input, old output|echo OLD >out.hex; mkdir d|$vintaros d out.hex 0|255|[ "$(cat out.hex)" = OLD ]
vintaros, directory as input, no output|mkdir d|$vintaros d out.hex 0|255|[ "$(listing)" = d ]
vintaros, missing input, old output|echo OLD >out.hex|$vintaros missing.txt out.hex 0|255|[ "$(cat out.hex)" = OLD ]
vintaros, output in a missing folder|:|$vintaros $scratch/one.txt no/out.hex 0|254|[ "$(listing)" = "" ]
vintaros, output is the input|cp $scratch/one.txt in.txt|$vintaros in.txt ./in.txt 0|254|cmp -s in.txt $scratch/one.txt
vintaros, output is the input through a link|cp $scratch/one.txt in.txt; ln -s in.txt link.txt|$vintaros in.txt link.txt 0|254|cmp -s in.txt $scratch/one.txt && [ -L link.txt ]
vintaros, file size limit|:|(ulimit -f 100; $vintaros $scratch/big.txt out.hex 0)|254|[ "$(listing)" = "" ]
vintaros, file size limit, old output|echo OLD >out.hex|(ulimit -f 100; $vintaros $scratch/big.txt out.hex 0)|254|[ "$(listing)" = out.hex ] && [ "$(cat out.hex)" = OLD ]
vintaros, file size limit, SIGXFSZ ignored|echo OLD >out.hex|(ulimit -f 100; trap '' XFSZ; $vintaros $scratch/big.txt out.hex 0)|254|[ "$(listing)" = out.hex ] && [ "$(cat out.hex)" = OLD ]
vintaros, full disk|:|$vintaros $scratch/big.txt /dev/full 0|254|[ -c /dev/full ]
vintaros, /dev/stdout to a full disk|:|$vintaros $scratch/big.txt /dev/stdout 0 >/dev/full|254|[ -L /dev/stdout ] && [ -c /dev/full ]
vintaros, /dev/stdout to a file at its size limit|:|(ulimit -f 100; $vintaros $scratch/big.txt /dev/stdout 0 >cut.hex)|254|[ "$(stat -c %s cut.hex)" = 102400 ] && [ "$(listing)" = cut.hex ]
vintaros, /dev/stdout to a file|:|$vintaros $scratch/one.txt /dev/stdout 0 >out.hex|0|[ "$(stat -c %s out.hex)" = 181 ] && [ "$(listing)" = out.hex ]
vintaros, symlink to a file|echo OLD >target.hex; ln -s target.hex link.hex|$vintaros $scratch/one.txt link.hex 0|0|[ -L link.hex ] && [ "$(stat -c %s target.hex)" = 181 ] && [ "$(listing | wc -l)" = 2 ]
vintaros, symlink to a file at its size limit|echo OLD >target.hex; ln -s target.hex link.hex|(ulimit -f 100; $vintaros $scratch/big.txt link.hex 0)|254|[ -L link.hex ] && [ "$(cat target.hex)" = OLD ] && [ "$(listing | wc -l)" = 2 ]
vintaros, symlink to nowhere at a size limit|ln -s target.hex link.hex|(ulimit -f 100; $vintaros $scratch/big.txt link.hex 0)|254|[ "$(listing)" = link.hex ]
vintaros, symlink to a full disk|ln -s /dev/full link.hex|$vintaros $scratch/big.txt link.hex 0|254|[ -L link.hex ]
vintaros, hard link|echo OLD >a.hex; ln a.hex b.hex|$vintaros $scratch/one.txt b.hex 0|0|[ "$(stat -c '%s %h' a.hex)" = "181 2" ] && [ "$(stat -c %i a.hex)" = "$(stat -c %i b.hex)" ]
vintaros, hard link at a size limit|echo OLD >a.hex; ln a.hex b.hex|(ulimit -f 100; $vintaros $scratch/big.txt b.hex 0)|254|[ "$(cat a.hex)" = OLD ] && [ "$(listing | paste -sd' ')" = "a.hex b.hex" ]
vintaros, mode 0640 kept|echo OLD >out.hex; chmod 640 out.hex|$vintaros $scratch/one.txt out.hex 0|0|[ "$(stat -c '%a %s' out.hex)" = "640 181" ]
vintaros, mode 0444, as a user|echo OLD >out.hex; chmod 444 out.hex; chown 65534:65534 out.hex 2>/dev/null|$as_user $vintaros $scratch/one.txt out.hex 0|254|[ "$(cat out.hex)" = OLD ] && [ "$(listing)" = out.hex ]
vintaros, read-only folder, writable output|echo OLD >out.hex; chown 65534:65534 out.hex 2>/dev/null; chmod 555 .|$as_user $vintaros $scratch/one.txt out.hex 0|0|[ "$(stat -c %s out.hex)" = 181 ] && [ "$(listing)" = out.hex ]
vintaros, read-only folder, writable output at a size limit|echo OLD >out.hex; chown 65534:65534 out.hex 2>/dev/null; chmod 555 .|(ulimit -f 100; $as_user $vintaros $scratch/big.txt out.hex 0)|254|[ "$(cat out.hex)" = OLD ] && [ "$(listing)" = out.hex ]
quorble, file size limit|:|(ulimit -f 100; $quorble 8191 16 0)|252|[ "$(listing)" = "" ]
quorble, file size limit, old file 1|echo OLD >spl81901.hex|(ulimit -f 100; $quorble 8191 16 0)|252|[ "$(listing)" = spl81901.hex ] && [ "$(cat spl81901.hex)" = OLD ]
quorble, file 3 a link to a full disk|echo OLD >spl81904.hex; ln -s /dev/full spl81903.hex|$quorble 8191 16 0|252|[ "$(stat -c %s spl81901.hex spl81902.hex | paste -sd' ')" = "$whole $whole" ] && [ -L spl81903.hex ] && [ "$(cat spl81904.hex)" = OLD ]
quorble, file 2 a folder|mkdir spl81902.hex; echo OLD >spl81903.hex|$quorble 8191 16 0|252|[ "$(stat -c %s spl81901.hex)" = $whole ] && [ -d spl81902.hex ] && [ "$(cat spl81903.hex)" = OLD ] && [ "$(listing | wc -l)" = 3 ]
quorble, table too long|echo OLD >spl81901.hex|$quorble 8192 16 0|253|[ "$(listing)" = spl81901.hex ] && [ "$(cat spl81901.hex)" = OLD ]
TABLE

# Root keeps a file's owner and group; an ordinary user cannot give a file
# away, and so the new file is the user's.
if [ "$(id -u)" -eq 0 ]; then
    fresh
    echo OLD >out.hex
    chown 65534:65534 out.hex
    "$vintaros" "$scratch/one.txt" out.hex 0
    check "root keeps the owner" "$(stat -c '%u:%g %s' out.hex)" "65534:65534 181"
fi

# A full file system, on a small tmpfs of its own (as root, where mounts are
# allowed): 300 KiB hold two of quorble's new files beside the old ones, not
# a third.
small=$scratch/small
mkdir "$small"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=300k tmpfs "$small" 2>/dev/null; then
    cd "$small" || exit 1
    echo OLD >out.hex
    "$vintaros" "$scratch/big.txt" out.hex 0
    check "full file system: status" $? 254
    check "full file system: what is left" "$(listing):$(cat out.hex)" "out.hex:OLD"
    rm -f out.hex
    for k in 1 2 3 4; do echo OLD >spl8190$k.hex; done
    "$quorble" 8191 16 0
    check "full file system, quorble: status" $? 252
    check "full file system, quorble: files 1 and 2 new" "$(stat -c %s spl81901.hex spl81902.hex | paste -sd' ')" "$whole $whole"
    check "full file system, quorble: files 3 and 4 old" "$(cat spl81903.hex spl81904.hex | paste -sd' ')" "OLD OLD"
    check "full file system, quorble: nothing else" "$(listing | wc -l)" 4
    cd / && umount "$small"
else
    echo "full file system skipped: mounting a small tmpfs needs root"
fi

# Two runs at once to one name, many times: the name ends up holding one
# run's whole file, never one run's records followed by the other's tail.
seq 200000 >"$scratch/a.txt"
seq 300000 -1 100001 >"$scratch/b.txt"
fresh
"$vintaros" "$scratch/a.txt" a.hex 0 && "$vintaros" "$scratch/b.txt" b.hex 0
mv a.hex b.hex "$scratch"
spliced=0
for i in $(seq 40); do
    "$vintaros" "$scratch/a.txt" out.hex 0 &
    "$vintaros" "$scratch/b.txt" out.hex 0
    wait $!
    cmp -s out.hex "$scratch/a.hex" || cmp -s out.hex "$scratch/b.hex" || spliced=$((spliced + 1))
done
check "two runs at once: spliced files in 40" $spliced 0
check "two runs at once: what is left" "$(listing)" out.hex
fresh
(cd "$scratch" && mkdir q0 q2 && (cd q0 && "$quorble" 8191 16 0) && (cd q2 && "$quorble" 8191 16 2))
mixed=0
for i in $(seq 10); do
    "$quorble" 8191 16 0 &
    "$quorble" 8191 16 2
    wait $!
    for f in spl8190?.hex; do
        cmp -s "$f" "$scratch/q0/$f" || cmp -s "$f" "$scratch/q2/$f" || mixed=$((mixed + 1))
    done
done
check "two quorble runs at once: cut files in 40" $mixed 0
check "two quorble runs at once: what is left" "$(listing | wc -l)" 4

# Killed at random moments of a long conversion, an old file present. Every
# outcome is the old file or the whole new one; after the signals that can
# be caught nothing else is in the folder, and the status is the signal's
# own (128 + n), or 0 for a run that ended first. The runs start with the
# default dispositions: a background job of a script inherits SIGINT
# ignored. The kills are spread over a little more than a run takes;
# ROMHEX_KILLS sets how many of each signal (12).
seq 3000000 >"$scratch/long.txt"
fresh
t0=$(date +%s%N)
"$vintaros" "$scratch/long.txt" new.hex 0
run_ms=$((($(date +%s%N) - t0) / 1000000 + 1))
mv new.hex "$scratch"
echo OLD >"$scratch/old.hex"
kills=0 cut_short=0
for sig in KILL INT TERM HUP; do
    n=$(kill -l "$sig")
    counts=""
    old=0 new=0 stray=0
    for i in $(seq "${ROMHEX_KILLS:-12}"); do
        fresh
        cp "$scratch/old.hex" out.hex
        env --default-signal=INT,TERM,HUP "$vintaros" "$scratch/long.txt" out.hex 0 &
        pid=$!
        delay=$((RANDOM % (run_ms * 5 / 4)))
        sleep "$((delay / 1000)).$(printf %03d $((delay % 1000)))"
        kill -s "$sig" "$pid" 2>/dev/null
        { wait "$pid"; } 2>/dev/null
        got=$?
        kills=$((kills + 1))
        if cmp -s out.hex "$scratch/old.hex"; then
            old=$((old + 1))
            check "$sig: status of a run cut short" $got $((128 + n))
        elif cmp -s out.hex "$scratch/new.hex"; then
            new=$((new + 1))
            [ $got -eq 0 ] || [ $got -eq $((128 + n)) ] || bad "$sig: status $got of a finished run"
        else
            bad "$sig: out.hex is neither the old file nor the new one ($(stat -c %s out.hex) bytes)"
        fi
        if [ "$sig" = KILL ]; then
            # Only a stale temporary file may stay behind.
            listing | grep -qv '^out\.hex\(\.tmp-......\)\?$' && bad "$sig: left $(listing | paste -sd' ')"
            [ "$(listing | wc -l)" -gt 1 ] && stray=$((stray + 1))
        else
            check "$sig: what is left" "$(listing)" out.hex
        fi
    done
    cut_short=$((cut_short + old))
    echo "kills with SIG$sig over ${run_ms} ms runs: $old left the old file, $new the new one, $stray a stale temporary file"
done
# If no kill at all landed before its run ended, the loop proved nothing.
check "some of the $kills kills landed mid-run" "$((cut_short > 0))" 1

# Memory limits. Somewhere in the sweep each allocation is refused; the
# program must then end with its status, print nothing and leave the disk
# as it was. A limit at which the loader cannot even start the program is
# skipped: no fault of the program's. Sanitizers reserve far more address
# space than any of these limits, so their builds skip the sweep.
if [ -n "${ROMHEX_SANITIZED:-}" ]; then
    echo "memory sweep skipped under sanitizers"
else
    refused_q=0 refused_v=0 started=0
    for kib in $(seq 1500 25 8000); do
        fresh
        echo OLD >spl81901.hex
        printed=$( (ulimit -v "$kib" && "$quorble" 8191 16 0) 2>&1)
        got=$?
        case "$got:$printed" in
        127:*error\ while\ loading* | 127:*cannot\ allocate* | 126:*) continue ;;
        253:) refused_q=$((refused_q + 1))
            [ "$(listing)" = spl81901.hex ] && [ "$(cat spl81901.hex)" = OLD ] || bad "quorble, -v $kib: disk changed" ;;
        0:) started=$((started + 1))
            [ "$(stat -c %s spl81901.hex spl81904.hex | paste -sd' ')" = "$whole $whole" ] || bad "quorble, -v $kib: files" ;;
        *) bad "quorble, -v $kib: status $got, printed [$printed]" ;;
        esac
        fresh
        echo OLD >out.hex
        printed=$( (ulimit -v "$kib" && "$vintaros" "$scratch/one.txt" out.hex 0) 2>&1)
        got=$?
        case "$got:$printed" in
        127:*error\ while\ loading* | 127:*cannot\ allocate* | 126:*) continue ;;
        254: | 255:) refused_v=$((refused_v + 1))
            [ "$(cat out.hex)" = OLD ] || bad "vintaros, -v $kib: output changed" ;;
        0:) [ "$(stat -c %s out.hex)" = $((17 * 10 + 11)) ] || bad "vintaros, -v $kib: output" ;;
        *) bad "vintaros, -v $kib: status $got, printed [$printed]" ;;
        esac
    done
    echo "memory sweep: quorble refused $refused_q times, vintaros $refused_v times, $started full runs"
    check "the sweep reached quorble's allocations" "$((refused_q > 0))" 1
    check "the sweep reached vintaros's allocations" "$((refused_v > 0))" 1
    check "the sweep reached whole runs" "$((started > 0))" 1
fi

cd / && finish
