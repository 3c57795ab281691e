#!/usr/bin/env bash
# What a failed or interrupted run leaves behind: for every way a run can
# fail, its status, that nothing was printed, and what is on disk
# afterwards. Every output name holds its old file or the whole new one,
# never a cut one, and no temporary file stays behind; quorble's earlier
# files are the new ones and its later ones the old ones, and two runs at
# once leave one run's set. What the old file carried (owner, mode, ACLs,
# attributes) the new one carries. Only a device, a pipe or the standard
# output is written straight into.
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
"$2" "$scratch/big.txt" "$scratch/big.hex" 0
seq 3000000 >"$scratch/long.txt"
"$2" "$scratch/long.txt" "$scratch/long.hex" 0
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
vintaros, /dev/stdout appended to a file|echo OLD >log.hex|$vintaros $scratch/one.txt /dev/stdout 0 >>log.hex|0|[ "$(head -1 log.hex)" = OLD ] && [ "$(stat -c %s log.hex)" = 185 ] && [ "$(listing)" = log.hex ]
vintaros, /dev/stdout to a longer file opened for reading and writing|printf %01000d 0 >rw.hex|$vintaros $scratch/one.txt /dev/stdout 0 1<>rw.hex|0|[ "$(stat -c %s rw.hex)" = 181 ] && [ "$(tail -c 11 rw.hex)" = :00000001ff ]
vintaros, endless input at a size limit|:|(ulimit -f 100; timeout 10 $vintaros /dev/zero out.hex 0)|254|[ "$(listing)" = "" ]
vintaros, endless input to a full disk|:|timeout 10 $vintaros /dev/zero /dev/full 0|254|[ -c /dev/full ]
vintaros, output named as itself, and the standard output appended to it|echo OLD >ap.hex|$vintaros $scratch/one.txt ap.hex 0 >>ap.hex|0|[ "$(stat -c %s ap.hex)" = 181 ] && [ "$(listing)" = ap.hex ]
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
vintaros, name of 251 bytes|echo OLD >$(printf "%0251d" 0)|$vintaros $scratch/one.txt $(printf "%0251d" 0) 0|0|[ "$(stat -c %s $(printf "%0251d" 0))" = 181 ] && [ "$(listing | wc -l)" = 1 ]
vintaros, name of 255 bytes at a size limit|echo OLD >$(printf "%0255d" 0)|(ulimit -f 0; $vintaros $scratch/one.txt $(printf "%0255d" 0) 0)|254|[ "$(cat $(printf "%0255d" 0))" = OLD ] && [ "$(listing | wc -l)" = 1 ]
vintaros, eight descriptors|echo OLD >out.hex|(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 8; $vintaros $scratch/big.txt out.hex 0)|0|cmp -s out.hex $scratch/big.hex && [ "$(listing)" = out.hex ]
vintaros, seven descriptors|echo OLD >out.hex|(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 7; $vintaros $scratch/big.txt out.hex 0)|254|[ "$(cat out.hex)" = OLD ] && [ "$(listing)" = out.hex ]
vintaros, four descriptors|echo OLD >out.hex|(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4; $vintaros $scratch/big.txt out.hex 0)|254|[ "$(cat out.hex)" = OLD ] && [ "$(listing)" = out.hex ]
quorble, standard output closed|echo OLD >spl81901.hex|$quorble 8191 16 0 >&-|0|[ "$(stat -c %s spl81901.hex spl81904.hex | paste -sd' ')" = "$whole $whole" ] && [ "$(listing | wc -l)" = 4 ]
vintaros, standard input and output closed|echo OLD >out.hex|$vintaros $scratch/one.txt out.hex 0 <&- >&-|0|[ "$(stat -c %s out.hex)" = 181 ] && [ "$(listing)" = out.hex ]
quorble, file 2 a hard link, files 3 and 4 new|echo OLD >spl81901.hex; echo OLD >spl81902.hex; ln spl81902.hex keep; stat -c %i spl81901.hex >ino|$quorble 8191 16 0|0|[ "$(stat -c %s spl81901.hex spl81902.hex spl81903.hex spl81904.hex keep | paste -sd' ')" = "$whole $whole $whole $whole $whole" ] && [ "$(stat -c %i spl81901.hex)" != "$(cat ino)" ] && [ "$(listing | wc -l)" = 6 ]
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

# What a replaced file carried, the same afterwards as getfacl, getfattr and
# stat show it: an ACL entry, a user attribute, setgid as the owner; a new
# file in a folder with a default ACL gets what a plain create gives there;
# another user's group-writable file keeps its owner.
meta() {
    getfacl -cp "$1" 2>&1
    getfattr -d "$1" 2>&1
    stat -c %U:%G:%a "$1"
}
if command -v setfacl >/dev/null && command -v setfattr >/dev/null; then
    fresh
    echo OLD >out.hex
    if setfacl -m u:65534:rw out.hex 2>/dev/null && setfattr -n user.romhex -v kept out.hex 2>/dev/null; then
        chmod 2664 out.hex
        before=$(meta out.hex)
        "$vintaros" "$scratch/one.txt" out.hex 0
        check "ACL, attribute and setgid kept: status" $? 0
        check "ACL, attribute and setgid kept" "$(meta out.hex)" "$before"
        check "ACL, attribute and setgid kept: the new bytes" "$(stat -c %s out.hex)" 181
        mkdir dacl
        setfacl -d -m u:65534:rw dacl
        touch dacl/plain.hex
        "$vintaros" "$scratch/one.txt" dacl/new.hex 0
        check "a default ACL, as for a plain create" "$(meta dacl/new.hex | sed 's/new.hex/plain.hex/')" "$(meta dacl/plain.hex)"
    else
        echo "ACL and attribute cases skipped: this file system keeps neither"
    fi
else
    echo "ACL and attribute cases skipped: setfacl and setfattr (acl, attr) are not installed"
fi
# A write clears setuid, setgid and file capabilities: they are given to
# the new file after its last byte. A chmod during the run is kept.
if [ -n "$as_user" ]; then
    fresh
    chown 65534:65534 .
    $as_user sh -c "\"$vintaros\" \"$scratch/one.txt\" own.hex 0 && chmod 6755 own.hex && \"$vintaros\" \"$scratch/big.txt\" own.hex 0"
    check "setuid and setgid, the owner's own file" "$(stat -c '%a %s' own.hex)" "6755 1700011"
    echo OLD >cap.hex
    if setcap cap_net_raw+ep cap.hex 2>/dev/null; then
        before=$(getcap cap.hex)
        "$vintaros" "$scratch/one.txt" cap.hex 0
        check "a file capability kept" "$(getcap cap.hex):$(stat -c %s cap.hex)" "$before:181"
    fi
fi
fresh
"$vintaros" "$scratch/one.txt" mode.hex 0
chmod 644 mode.hex
"$vintaros" "$scratch/long.txt" mode.hex 0 &
pid=$!
sleep 0.01
chmod 600 mode.hex
wait $pid
check "a chmod during the run is kept" "$(stat -c %a mode.hex)" 600
if [ -n "$as_user" ]; then
    fresh
    mkdir shared
    chown 65534:4321 shared
    chmod 2775 shared
    echo OLD >shared/out.hex
    chown 65534:4321 shared/out.hex
    chmod 664 shared/out.hex
    setpriv --reuid=1000 --regid=4321 --groups=4321 "$vintaros" "$scratch/one.txt" shared/out.hex 0
    check "another user's group-writable file: status" $? 0
    check "another user's group-writable file keeps its owner" "$(stat -c '%u:%g:%a %s' shared/out.hex)" "65534:4321:664 181"
    check "another user's group-writable file: nothing else" "$(ls -A shared)" out.hex
fi

# A copy into a file keeps what a write clears: setuid and a capability on
# a hard-linked file.
fresh
echo OLD >f.hex
ln f.hex g.hex
chmod 4755 f.hex
if setcap cap_net_raw+ep f.hex 2>/dev/null; then
    "$vintaros" "$scratch/one.txt" f.hex 0
    check "a copy keeps setuid and a capability" "$(stat -c '%a %h %s' f.hex):$(getcap f.hex)" "4755 2 181:f.hex cap_net_raw=ep"
fi

# Another user who may read the folder and the output, but not write
# either, holds every lock it can for ever: a flock on the folder, the
# abstract sockets of the old layer, and a read lock on every byte of the
# output. Nothing waits for any of them.
fresh
echo OLD >out.hex
chmod 644 out.hex
$as_user /usr/bin/python3 -c 'import fcntl, os, socket, sys, time
fcntl.flock(os.open(".", os.O_RDONLY), fcntl.LOCK_EX)
f = os.open("out.hex", os.O_RDONLY)
fcntl.lockf(f, fcntl.LOCK_SH, 0, 0)
held = []
for what in "folder", "room":
    s = socket.socket(socket.AF_UNIX)
    s.bind("\0romhex-%s-%x-%x" % (what, os.stat(".").st_dev, os.stat(".").st_ino if what == "folder" else 0))
    held.append(s)
print("held", flush=True)
time.sleep(30)' >held.txt 2>&1 &
squatter=$!
while [ ! -s held.txt ]; do sleep 0.05; done
t0=$(date +%s%N)
timeout 25 "$vintaros" "$scratch/one.txt" out.hex 0
check "another user's locks: status" $? 0
check "another user's locks: no wait" "$((($(date +%s%N) - t0) / 1000000 < 2000))" 1
check "another user's locks: the new file" "$(stat -c %s out.hex)" 181
kill $squatter
wait $squatter 2>/dev/null

# A writer that holds an output's turn for ever (a run stopped at its
# commit, say) makes another run wait ten seconds, by blocking, and then
# fail with the old file kept: never go on without its turn.
fresh
echo OLD >out.hex
/usr/bin/python3 -c 'import fcntl, os, time
f = os.open("out.hex.lock", os.O_WRONLY | os.O_CREAT, 0o200)
fcntl.lockf(f, fcntl.LOCK_EX, 0, 0)
print("held", flush=True)
time.sleep(30)' >held.txt 2>&1 &
squatter=$!
while [ ! -s held.txt ]; do sleep 0.05; done
t0=$(date +%s%N)
/usr/bin/time -f %e,%S -o cpu.txt timeout 25 "$vintaros" "$scratch/one.txt" out.hex 0
got=$?
ms=$((($(date +%s%N) - t0) / 1000000))
check "a turn held for ever: status" $got 254
check "a turn held for ever: the old file" "$(cat out.hex)" OLD
check "a turn held for ever: waited about ten seconds" "$((ms >= 9500 && ms < 20000))" 1
check "a turn held for ever: by blocking (system time under 0.1 s)" "$(tail -1 cpu.txt | awk -F, '{ print ($2 < 0.1) }')" 1
kill $squatter
wait $squatter 2>/dev/null

# A folder that may only grow (chattr +a, as root on a file system that has
# it) cannot have a name renamed over: the file is copied into, and nothing
# is left beside it.
fresh
mkdir ao
echo OLD >ao/out.hex
if chattr +a ao 2>/dev/null; then
    "$vintaros" "$scratch/one.txt" ao/out.hex 0
    check "append-only folder: status" $? 0
    check "append-only folder: what is left" "$(ls -A ao):$(stat -c %s ao/out.hex)" "out.hex:181"
    "$vintaros" "$scratch/one.txt" ao/new.hex 0
    check "append-only folder, a new name: status" $? 0
    check "append-only folder, a new name: what is left" "$(ls -A ao | paste -sd' '):$(stat -c %s ao/new.hex)" "new.hex out.hex:181"
    chattr -a ao
else
    echo "append-only folder skipped: chattr +a needs root and a file system that has it"
fi

# Where the kernel's unnamed file cannot be given a name later (no /proc,
# in a mount namespace of its own, as root), the new bytes wait in a named
# temporary file beside the output: it is there while the run writes, and
# every caught signal removes it, one that reports a fault too.
fresh
echo OLD >out.hex
# (Under a sanitizer a fault is its to report: then another signal.)
fault=SEGV
[ -z "${ROMHEX_SANITIZED:-}" ] || fault=USR1
if unshare -m true 2>/dev/null; then
    got=$(unshare -m sh -c '
        mount -t tmpfs none /proc || exit 1
        "$1" "$2" out.hex 0 & pid=$!
        sleep 0.02; during=$(ls); kill -s $3 $pid; wait $pid 2>/dev/null
        echo "$?:$during"' sh "$vintaros" "$scratch/long.txt" $fault | paste -sd' ')
    case $got in
    "$((128 + $(kill -l $fault))):out.hex out.hex.tmp-"??????) ok ;;
    *) bad "without /proc: status and names during the run: $got" ;;
    esac
    check "without /proc: what is left" "$(listing):$(cat out.hex)" "out.hex:OLD"
    unshare -m sh -c 'mount -t tmpfs none /proc && "$1" "$2" out.hex 0' sh "$vintaros" "$scratch/one.txt"
    check "without /proc: a whole run" "$(listing):$(stat -c %s out.hex)" "out.hex:181"
else
    echo "named temporary files skipped: a mount namespace needs root"
fi

# The folder renamed while the run writes: the new file lands in it, under
# its new name, and nothing is left anywhere.
fresh
mkdir d
echo OLD >d/out.hex
"$vintaros" "$scratch/long.txt" d/out.hex 0 &
pid=$!
sleep 0.02
mv d moved
wait $pid
check "folder renamed mid-run: status" $? 0
check "folder renamed mid-run: what is left" "$(ls -A moved):$(cmp -s moved/out.hex "$scratch/long.hex" && echo new)" "out.hex:new"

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
    # Out of inodes as well: the new bytes are made in TMPDIR, and a copy
    # that would run out of room half-way is not begun.
    mount -t tmpfs -o size=1m,nr_inodes=2 tmpfs "$small"
    cd "$small" || exit 1
    "$vintaros" "$scratch/one.txt" out.hex 0
    "$vintaros" "$scratch/big.txt" out.hex 0
    check "no room for a copy: status" $? 254
    check "no room for a copy: the old file" "$(listing):$(stat -c %s out.hex)" "out.hex:181"
    "$vintaros" "$scratch/one.txt" out.hex 5
    check "out of inodes, a copy that fits: status" $? 0
    check "out of inodes, a copy that fits" "$(head -c 7 out.hex)" ":020005"
    cd / && umount "$small"
    # A link that leads nowhere yet, into a full file system: nothing made.
    mount -t tmpfs -o size=64k tmpfs "$small"
    dd if=/dev/zero of="$small/fill" bs=4k 2>/dev/null
    fresh
    ln -s "$small/new.hex" link.hex
    "$vintaros" "$scratch/big.txt" link.hex 0
    check "a link into a full file system: status" $? 254
    check "a link into a full file system: nothing made" "$(ls "$small")" fill
    umount "$small"
    # ext4 keeps a share of its blocks from ordinary writes: a copy as root
    # must not count on it (a folder that may only grow forces the copy).
    fresh
    if truncate -s 32M ext4.img && mkfs.ext4 -q -m 5 ext4.img 2>/dev/null && mount -o loop ext4.img "$small" 2>/dev/null; then
        mkdir "$small/d"
        "$vintaros" "$scratch/one.txt" "$small/d/out.hex" 0
        chattr +a "$small/d"
        dd if=/dev/zero of="$small/fill" bs=64k 2>/dev/null
        "$vintaros" "$scratch/big.txt" "$small/d/out.hex" 0
        check "ext4's reserved blocks: status" $? 254
        check "ext4's reserved blocks: the old file" "$(stat -c %s "$small/d/out.hex")" 181
        chattr -a "$small/d"
        umount "$small"
    else
        echo "ext4's reserved blocks skipped: no loop mount here"
    fi
else
    echo "full file system skipped: mounting a small tmpfs needs root"
fi

# Two runs at once to one name, many times, as a plain file, through a
# symlink and as one of two hard links: the name ends up holding one run's
# whole file, never one run's records followed by the other's tail.
seq 200000 >"$scratch/a.txt"
seq 300000 -1 100001 >"$scratch/b.txt"
fresh
"$vintaros" "$scratch/a.txt" a.hex 0 && "$vintaros" "$scratch/b.txt" b.hex 0
mv a.hex b.hex "$scratch"
for kind in plain symlink "hard link"; do
    fresh
    echo OLD >target.hex
    case $kind in
    plain) name=target.hex ;;
    symlink) ln -s target.hex out.hex && name=out.hex ;;
    *) ln target.hex out.hex && name=out.hex ;;
    esac
    spliced=0 failed=0
    for i in $(seq 40); do
        # Every other pair to a plain name makes it new, both runs at once.
        [ "$kind" != plain ] || [ $((i % 2)) = 0 ] || rm target.hex
        "$vintaros" "$scratch/a.txt" $name 0 &
        "$vintaros" "$scratch/b.txt" $name 0 || failed=$((failed + 1))
        wait $! || failed=$((failed + 1))
        cmp -s target.hex "$scratch/a.hex" || cmp -s target.hex "$scratch/b.hex" || spliced=$((spliced + 1))
    done
    check "two runs at once, $kind: spliced files in 40" $spliced 0
    check "two runs at once, $kind: failed runs" $failed 0
    check "two runs at once, $kind: what is left" "$(listing | paste -sd' ')" "$([ "$kind" = plain ] && echo target.hex || echo out.hex target.hex)"
done

# A run that reads a hard-linked file while another copies its new bytes
# into it: the reading sees the old list whole or the new one, never half.
fresh
seq 50000 >x.txt
# What the reader makes of the list before the copy, and of the records
# the copy puts there.
"$vintaros" x.txt x.hex 0 && "$vintaros" "$scratch/one.txt" one.hex 0 && "$vintaros" one.hex after.hex 0
halves=0 failed=0
for i in $(seq 10); do
    cp x.txt mid.txt
    rm -f midl && ln mid.txt midl
    "$vintaros" "$scratch/one.txt" mid.txt 0 &
    "$vintaros" mid.txt out.hex 0 || failed=$((failed + 1))
    wait $! || failed=$((failed + 1))
    cmp -s out.hex x.hex || cmp -s out.hex after.hex || halves=$((halves + 1))
done
check "reading a file being copied into: half lists in 10, failed runs" "$halves $failed" "0 0"

# Two quorble runs at once in one folder: the four files are always one
# run's set, never two files of one table and two of the other.
# race_quorble N EACH [PREFIX...]: N pairs of runs at once in the current
# folder (8191 16 0 and 8191 16 2, each started through PREFIX), EACH run
# before every pair; prints how many pairs left a mixed set, and how many
# runs failed.
race_quorble() {
    local n=$1 each=$2 mixed=0 failed=0 i f set0 set2
    shift 2
    for i in $(seq "$n"); do
        eval "$each"
        "$@" "$quorble" 8191 16 0 &
        "$@" "$quorble" 8191 16 2 || failed=$((failed + 1))
        wait $! || failed=$((failed + 1))
        set0=0 set2=0
        for f in spl81901.hex spl81902.hex spl81903.hex spl81904.hex; do
            cmp -s "$f" "$scratch/q0/$f" && set0=$((set0 + 1))
            cmp -s "$f" "$scratch/q2/$f" && set2=$((set2 + 1))
        done
        [ $set0 = 4 ] || [ $set2 = 4 ] || mixed=$((mixed + 1))
    done
    echo "$mixed $failed"
}
fresh
(cd "$scratch" && mkdir q0 q2 && (cd q0 && "$quorble" 8191 16 0) && (cd q2 && "$quorble" 8191 16 2))
# Every other pair starts from no files, both runs making new names.
check "two quorble runs at once: mixed sets in 20, failed runs" "$(race_quorble 20 '[ $((i % 2)) = 0 ] || rm -f spl8190?.hex')" "0 0"
check "two quorble runs at once: what is left" "$(listing | wc -l)" 4

# The same as a set of hard-linked files (copied into), and in a folder that
# may be written and searched but not read (no flock on it), as a user.
fresh
cp "$scratch"/q0/* .
for k in 1 2 3 4; do ln spl8190$k.hex .link$k; done
check "two quorble runs at once, hard links: mixed sets in 10, failed runs" "$(race_quorble 10 :)" "0 0"
if [ -n "$as_user" ]; then
    fresh
    mkdir q
    cp "$scratch"/q0/* q
    chown -R 65534:65534 q
    chmod 300 q
    cd q || exit 1
    # shellcheck disable=SC2086 # the prefix is words
    check "two quorble runs at once, a folder that may not be read: mixed sets in 20, failed runs" "$(race_quorble 20 : $as_user)" "0 0"
    cd .. && chmod 755 q
fi

# Two runs whose sets span two folders, each in the other order (file 1 a
# link into the other folder), while a third process holds one folder a
# moment: they take the folders in one order, so neither waits for ever.
fresh
mkdir X Y
(cd X && "$quorble" 64 16 0 && rm spl06401.hex && ln -s ../Y/fromX.hex spl06401.hex && touch ../Y/fromX.hex)
(cd Y && "$quorble" 64 16 0 && rm spl06401.hex && ln -s ../X/fromY.hex spl06401.hex && touch ../X/fromY.hex)
flock X sleep 1 &
holder=$!
sleep 0.1
(cd Y && exec timeout 20 "$quorble" 64 16 0) &
a=$!
sleep 0.2
(cd X && timeout 20 "$quorble" 64 16 0)
b=$?
wait $a
check "two sets over two folders in other orders: statuses" "$? $b" "0 0"
wait $holder

# Killed at random moments of a long conversion, an old file present, with
# every signal that ends a process: as a plain file, through a symlink and
# as a hard link (whose new bytes are copied in at the end, the signals
# held). Every outcome is the old file or the whole new one; nothing else is
# left, not even after SIGKILL, and the status is the signal's own (128 +
# n), or 0 for a run that ended first. The runs start with the default
# dispositions: a background job of a script inherits SIGINT ignored. The
# kills are spread over a little more than a run takes; ROMHEX_KILLS sets
# how many of each signal and kind (6).
fresh
t0=$(date +%s%N)
"$vintaros" "$scratch/long.txt" new.hex 0
run_ms=$((($(date +%s%N) - t0) / 1000000 + 1))
rm new.hex
echo OLD >"$scratch/old.hex"
kills=0 cut_short=0
for sig in KILL INT TERM HUP QUIT USR1 USR2 ALRM VTALRM PROF XCPU PIPE IO RTMIN; do
    n=$(kill -l "$sig")
    old=0 new=0
    for kind in plain symlink "hard link"; do
        for i in $(seq "${ROMHEX_KILLS:-6}"); do
            fresh
            cp "$scratch/old.hex" target.hex
            case $kind in
            plain) name=target.hex ;;
            symlink) ln -s target.hex out.hex && name=out.hex ;;
            *) ln target.hex out.hex && name=out.hex ;;
            esac
            env --default-signal "$vintaros" "$scratch/long.txt" $name 0 &
            pid=$!
            delay=$((RANDOM % (run_ms * 5 / 4)))
            sleep "$((delay / 1000)).$(printf %03d $((delay % 1000)))"
            kill -s "$sig" "$pid" 2>/dev/null
            { wait "$pid"; } 2>/dev/null
            got=$?
            kills=$((kills + 1))
            if [ "$sig" = KILL ] && ls romhex-*.journal >/dev/null 2>&1; then
                # Only SIGKILL during the copy into a hard link can leave a
                # journal, with the file cut, whole or not yet touched: the
                # next run that reads the file rolls it back first, and
                # reads the old file.
                echo "SIGKILL during the copy into a hard link left $(stat -c %s target.hex) bytes and the journal"
                "$vintaros" out.hex back.hex 0
                check "$sig, $kind: rolled back by the next reading" "$?:$(cat target.hex):$(ls romhex-*.journal 2>/dev/null)" "0:OLD:"
                rm -f back.hex
            fi
            if cmp -s target.hex "$scratch/old.hex"; then
                old=$((old + 1))
                check "$sig, $kind: status of a run cut short" $got $((128 + n))
            elif cmp -s target.hex "$scratch/long.hex"; then
                new=$((new + 1))
                [ $got -eq 0 ] || [ $got -eq $((128 + n)) ] || bad "$sig, $kind: status $got of a finished run"
            else
                bad "$sig, $kind: the file is neither the old one nor the new one ($(stat -c %s target.hex) bytes)"
            fi
            # SIGKILL during the commit may leave the output's lock file,
            # and between naming the finished file and renaming it that
            # name: the next run that writes the output removes both.
            if [ "$sig" = KILL ] && [ -n "$(ls ./*.tmp-new ./*.lock 2>/dev/null)" ]; then
                echo "SIGKILL during the commit left $(ls ./*.tmp-new ./*.lock 2>/dev/null)"
                "$vintaros" "$scratch/one.txt" $name 0
                check "$sig, $kind: the next run" $? 0
            fi
            check "$sig, $kind: what is left" "$(listing | paste -sd' ')" "$([ "$kind" = plain ] && echo target.hex || echo out.hex target.hex)"
        done
    done
    cut_short=$((cut_short + old))
    echo "kills with SIG$sig over ${run_ms} ms runs, 3 kinds: $old left the old file, $new the new one"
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
