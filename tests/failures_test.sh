#!/usr/bin/env bash
# What a failed or interrupted run leaves behind: for every way a run can
# fail, its status, that nothing was printed, and what is on disk
# afterwards. Every output name holds its old file or the whole new one,
# never a cut one, and no temporary file stays behind; quorble's earlier
# files are the new ones and its later ones the old ones, and two runs at
# once leave one run's set. What the old file carried (owner, mode, ACLs,
# attributes) the new one carries. Only a device, a pipe or the standard
# output is written straight into.
# usage: failures_test.sh path/to/quorble path/to/vintaros [path/to/pause_at.so]
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
# Copies that any user may run: some cases run as an ordinary user.
chmod 755 "$scratch"
mkdir "$scratch/bin"
cp "$1" "$2" "$scratch/bin"
quorble=$scratch/bin/$(basename "$1")
vintaros=$scratch/bin/$(basename "$2")
# The preloaded delay, beside the programs unless named.
pause_at=${3:-$(dirname "$1")/pause_at.so}
if [ -f "$pause_at" ] && [ -z "${ROMHEX_SANITIZED:-}" ]; then
    cp "$pause_at" "$scratch/bin/pause_at.so"
    pause_at=$scratch/bin/pause_at.so
else
    pause_at=""
fi
chmod -R a+rX "$scratch/bin"

seq 100000 >"$scratch/big.txt"
seq 10 >"$scratch/one.txt"
"$2" "$scratch/big.txt" "$scratch/big.hex" 0
seq 3000000 >"$scratch/long.txt"
"$2" "$scratch/long.txt" "$scratch/long.hex" 0
chmod a+r "$scratch"/*.txt
whole=$((17 * 8191 + 11))
# Whether file A holds the first bytes of file B (all of them, or none).
prefix_of() {
    [ "$(head -c "$(stat -c %s "$1")" "$2" | md5sum)" = "$(md5sum <"$1")" ]
}
# What a killed or cut copy of long.txt's conversion into FOLDER/out.hex,
# hard-linked, OLD before, left there: old, new, or prefix (of the new
# bytes, with the old ones whole in out.hex~); then a reading through its
# other name, link.hex, which must change nothing there.
copy_left_in() {
    local what before
    if [ "$(cat "$1/out.hex")" = OLD ]; then what=old
    elif cmp -s "$1/out.hex" "$scratch/long.hex"; then what=new
    elif prefix_of "$1/out.hex" "$scratch/long.hex" && [ "$(cat "$1/out.hex~" 2>/dev/null)" = OLD ]; then what=prefix
    else what="neither ($(stat -c %s "$1/out.hex") bytes, $(ls -A "$1" | paste -sd' '))"; fi
    before=$(cat "$1"/* | md5sum)
    "$vintaros" "$1/link.hex" "$scratch/back.hex" 0 >/dev/null 2>&1
    rm -f "$scratch/back.hex"
    [ "$(cat "$1"/* | md5sum)" = "$before" ] || what="$what, changed by a reading"
    echo "$what"
}
# The calls of such a copy's commit, in their order: the new bytes' flush,
# the backup's write, its flush and its folder's, the first block written
# over, the emptying, writes of the new bytes, their flush, the backup's
# removal and the last flush.
copy_steps="fsync:1 pwrite:1 fsync:2 fsync:3 pwrite:2 ftruncate:1 pwrite:3 pwrite:20 fsync:4 fsync:5 fsync:6"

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
vintaros, seven descriptors|echo OLD >out.hex|(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 7; $vintaros $scratch/big.txt out.hex 0)|0|cmp -s out.hex $scratch/big.hex && [ "$(listing)" = out.hex ]
vintaros, six descriptors|echo OLD >out.hex|(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 6; $vintaros $scratch/big.txt out.hex 0)|254|[ "$(cat out.hex)" = OLD ] && [ "$(listing)" = out.hex ]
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

# Planted at the backup's names, by another user in a folder open to all
# (mode 1777, as /tmp): a copy into a hard-linked file, as root, never
# writes through, replaces or removes any of them; it takes the next free
# name and leaves nothing of its own. Each row: the name, what the other
# user plants, and what the listing is afterwards besides out.hex, its
# link and the victim.
if [ -n "$as_user" ]; then
    while IFS='|' read -r name plant left; do
        fresh
        chmod 1777 .
        echo precious >victim
        echo OLD >out.hex
        ln out.hex link.hex
        $as_user sh -c "$plant"
        before=$(find . -mindepth 1 ! -name out.hex ! -name link.hex -printf '%p %y %s %u %l\n' | sort)
        "$vintaros" "$scratch/one.txt" out.hex 0
        check "planted at the backup's names, $name: status, the file, the victim" \
            "$?:$(stat -c '%s %h' out.hex):$(cat victim)" "0:181 2:precious"
        check "planted at the backup's names, $name: all as planted" \
            "$(find . -mindepth 1 ! -name out.hex ! -name link.hex -printf '%p %y %s %u %l\n' | sort)" "$before"
        check "planted at the backup's names, $name: what is left" "$(listing | paste -sd' ')" "$left"
    done <<'TABLE'
a symlink to a victim|ln -s victim out.hex~|link.hex out.hex out.hex~ victim
a dangling symlink|ln -s nowhere out.hex~|link.hex out.hex out.hex~ victim
a FIFO|mkfifo out.hex~|link.hex out.hex out.hex~ victim
a folder|mkdir out.hex~|link.hex out.hex out.hex~ victim
a file, and numbered ones|echo x >out.hex~; echo x >out.hex.~1~; ln -s victim out.hex.~2~|link.hex out.hex out.hex.~1~ out.hex.~2~ out.hex~ victim
TABLE
fi

# Another user who may not write the output holds every lock it can get,
# for ever: a flock on the folder, the abstract sockets of the old layer, a
# read lock on every byte of the output, and, where anyone may make files
# in the folder (mode 1777, as /tmp), a NAME.lock of its own made first,
# open to all, with a write lock on it. Nothing waits for any of them: a
# NAME.lock that only an outsider holds is no turn of the output's writers.
# The squatter says what it holds, so that a row whose locks were not had
# cannot pass; the run is root or, last, the output's owner, another user.
squat='import fcntl, os, socket, sys, time
held = []
def hold(what, take):
    try:
        take()
        held.append(what)
    except OSError:
        pass
def lock_file():
    f = os.open("out.hex.lock", os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o666)
    os.fchmod(f, 0o666)
    fcntl.lockf(f, fcntl.LOCK_EX)
sockets = []
def bind(what):
    s = socket.socket(socket.AF_UNIX)
    st = os.stat(".")
    s.bind("\0romhex-%s-%x-%x" % (what, st.st_dev, st.st_ino if what == "folder" else 0))
    sockets.append(s)
hold("flock", lambda: fcntl.flock(os.open(".", os.O_RDONLY), fcntl.LOCK_EX))
hold("read-lock", lambda: fcntl.lockf(os.open("out.hex", os.O_RDONLY), fcntl.LOCK_SH))
if sys.argv[1] == "lock-file":
    hold("lock-file", lock_file)
hold("sockets", lambda: (bind("folder"), bind("room")))
print(" ".join(held), flush=True)
time.sleep(30)'
if [ -n "$as_user" ]; then
    while IFS='|' read -r name setup lockfile runner held; do
        fresh
        eval "$setup"
        rm -f "$scratch/held.txt"
        $as_user /usr/bin/python3 -c "$squat" $lockfile >"$scratch/held.txt" 2>&1 &
        squatter=$!
        while [ ! -s "$scratch/held.txt" ] && kill -0 $squatter 2>/dev/null; do sleep 0.05; done
        check "another user's locks, $name: what it holds" "$(cat "$scratch/held.txt")" "$held"
        t0=$(date +%s%N)
        timeout 25 $runner "$vintaros" "$scratch/one.txt" out.hex 0
        got=$?
        ms=$((($(date +%s%N) - t0) / 1000000))
        echo "another user's locks, $name: status $got after $ms ms"
        check "another user's locks, $name: status" $got 0
        check "another user's locks, $name: no wait (under 2 s)" "$((ms < 2000))" 1
        check "another user's locks, $name: the new file" "$(stat -c %s out.hex)" 181
        kill $squatter
        wait $squatter 2>/dev/null
    done <<'TABLE'
a folder and an output it may read|echo OLD >out.hex; chmod 644 out.hex|-|env|flock read-lock sockets
a folder and an output it may not read|echo OLD >out.hex; chmod 600 out.hex; chmod 711 .|-|env|sockets
its own NAME.lock in a folder open to all|echo OLD >out.hex; chmod 644 out.hex; chmod 1777 .|lock-file|env|flock read-lock lock-file sockets
its own NAME.lock in a folder open to all, the output another user's|echo OLD >out.hex; chown 1000:1000 out.hex; chmod 1777 .|lock-file|setpriv --reuid=1000 --regid=1000 --clear-groups|flock read-lock lock-file sockets
TABLE
fi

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

# One deadline for every wait of a commit: a copy into a hard-linked file
# whose turn another holds for six seconds, and whose content a reader then
# holds for thirty, fails ten seconds after its commit began, not sixteen.
fresh
echo OLD >out.hex
ln out.hex link.hex
/usr/bin/python3 -c 'import fcntl, os, time
t = os.open("out.hex.lock", os.O_WRONLY | os.O_CREAT, 0o200)
fcntl.lockf(t, fcntl.LOCK_EX, 0, 0)
r = os.open("out.hex", os.O_RDONLY)
fcntl.lockf(r, fcntl.LOCK_SH, 0, 1)
print("held", flush=True)
time.sleep(6)
os.unlink("out.hex.lock")
os.close(t)
time.sleep(30)' >held.txt 2>&1 &
squatter=$!
while [ ! -s held.txt ]; do sleep 0.05; done
t0=$(date +%s%N)
timeout 25 "$vintaros" "$scratch/one.txt" out.hex 0
got=$?
ms=$((($(date +%s%N) - t0) / 1000000))
echo "a turn held six seconds, then a reading for thirty: status $got after $ms ms"
check "one deadline for a commit's waits: status, the old file, about ten seconds" \
    "$got:$(cat link.hex):$((ms >= 9500 && ms < 13000))" "254:OLD:1"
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
    # The lock file of a turn cannot be removed there, and stays for the
    # next run.
    check "append-only folder: what is left" "$(ls -A ao | paste -sd' '):$(stat -c %s ao/out.hex)" "out.hex out.hex.lock:181"
    "$vintaros" "$scratch/one.txt" ao/new.hex 0
    check "append-only folder, a new name: status" $? 0
    check "append-only folder, a new name: what is left" "$(ls -A ao | paste -sd' '):$(stat -c %s ao/new.hex)" "new.hex new.hex.lock out.hex out.hex.lock:181"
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

# LeakSanitizer cannot work under a tracer: the runs that strace follows
# leave the leak checks to the others.
strace() {
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" command strace "$@"
}

# Faults injected into a copy into a hard-linked file (strace -e inject):
# each of the calls below fails in turn, at each of its calls from the
# start of the commit on (a trace of a whole run counts them), the copy of
# a list of 680 KB taking eleven writes. Every run leaves both names with
# the old bytes, byte for byte, still two links and nothing beside them,
# status 254; or, where the fault comes too late to matter, the whole new
# file and 0. A fault in the backup's own writes stops the copy before it
# begins.
if command -v strace >/dev/null && strace -qq -o /dev/null -e inject=getpid:error=EIO true 2>/dev/null; then
    fresh
    seq 40000 >list.txt
    "$vintaros" list.txt new.hex 0
    # What the copy left: old or new (both names one file of two links,
    # nothing else beside them), or what it is instead.
    copy_left() {
        local what="cut to $(stat -c %s a.hex) bytes"
        cmp -s a.hex new.hex && what=new
        [ "$(cat a.hex)" = OLD ] && what=old
        [ "$(stat -c %h:%i a.hex)" = "2:$(stat -c %i b.hex)" ] || what="$what, $(stat -c %h a.hex) links"
        [ "$(listing | paste -sd' ')" = "a.hex b.hex list.txt new.hex" ] || what="$what, left: $(listing | paste -sd' ')"
        [ -z "$(ls -d /tmp/b.hex~* 2>/dev/null)" ] || what="$what, left in /tmp: $(ls -d /tmp/b.hex~*)"
        echo "$what"
    }
    # The number of the first CALL in the traced run's commit.
    first_in_commit() {
        awk -v c="$1(" 'index($0, c) == 1 { n++ } /SIG_BLOCK/ { print n + 1; exit }' "$scratch/trace"
    }
    linked() {
        rm -f a.hex b.hex ./*~
        echo OLD >a.hex
        ln a.hex b.hex
    }
    linked
    strace -qq -o "$scratch/trace" -e trace=pwrite64,pread64,fsync,ftruncate,fcntl,unlinkat,rt_sigprocmask \
        "$vintaros" list.txt b.hex 0
    check "the traced copy" "$? $(copy_left)" "0 new"
    # ENOLCK says the file system keeps no locks: a copy is not begun
    # there, since two at once could interleave their bytes.
    while read -r call err; do
        total=$(grep -c "^$call(" "$scratch/trace")
        first=$(first_in_commit "$call")
        old=0 new=0
        for n in $(seq "${first:-1}" "$total"); do
            linked
            strace -f -qq -o /dev/null -e inject="$call:error=$err:when=$n" "$vintaros" list.txt b.hex 0 >/dev/null 2>&1
            got=$?
            left=$(copy_left)
            case "$got:$left" in
            254:old) old=$((old + 1)) ;;
            0:new) new=$((new + 1)) ;;
            *) bad "$err in $call $n of $total: status $got, $left" ;;
            esac
        done
        echo "$err in each $call of a copy's commit (calls ${first:-1} to $total): $old left the old file (254), $new the new one (0)"
        check "$err in $call: faults that the copy met" "$((old > 0))" 1
    done <<'CALLS'
pwrite64 EDQUOT
pwrite64 ENOSPC
fsync EIO
pread64 EIO
ftruncate ENOSPC
fcntl ENOLCK
CALLS
    # Renames go on where the file system keeps no locks: their turn is
    # the lock file alone.
    rm -f a.hex b.hex
    echo OLD >a.hex
    strace -qq -o "$scratch/locks" -e trace=fcntl "$vintaros" list.txt a.hex 0
    for n in $(grep -n 'SETLK' "$scratch/locks" | cut -d: -f1); do
        echo OLD >a.hex
        strace -f -qq -o /dev/null -e inject=fcntl:error=ENOLCK:when=$n "$vintaros" list.txt a.hex 0
        check "ENOLCK in lock $n of a rename: status, the file, what is left" \
            "$?:$(cmp -s a.hex new.hex && echo new):$(listing | paste -sd' ')" "0:new:a.hex list.txt new.hex"
    done
    # Every write of the backup refused: the copy is not begun (had it
    # been, its own writes would fail too, with nothing to write back).
    linked
    strace -f -qq -o /dev/null -e inject=pwrite64:error=ENOSPC:when=1+ "$vintaros" list.txt b.hex 0
    check "no backup can be written: status, what is left" "$? $(copy_left)" "254 old"
    # The copy's writes refused from its third on, and so are those that
    # would write the old bytes back: the backup stays with the old bytes,
    # the file is a prefix of the new ones, and no later run changes
    # either; the user's cp puts the old bytes back through every name.
    third=$(grep '^pwrite64(' "$scratch/trace" | grep -n ', 131072) = ' | head -1 | cut -d: -f1)
    linked
    strace -f -qq -o /dev/null -e inject=pwrite64:error=EIO:when=$third+ "$vintaros" list.txt b.hex 0
    got=$?
    cut=$(md5sum <a.hex)
    "$vintaros" b.hex back.hex 0 >/dev/null 2>&1
    "$vintaros" a.hex back.hex 0 >/dev/null 2>&1
    check "the write back refused too: status, a prefix, the old bytes in b.hex~, as left after two readings" \
        "$got:$(prefix_of a.hex new.hex && echo prefix):$(cat b.hex~):$(md5sum <a.hex)" "254:prefix:OLD:$cut"
    rm -f back.hex
    cp b.hex~ b.hex && rm b.hex~
    check "the write back refused too: put back by hand" "$(copy_left)" old
    # The backup, its work done, cannot be removed: the file is new, and the
    # backup stays with the old bytes, for nothing to read.
    linked
    strace -f -qq -o /dev/null -e inject=unlinkat:error=EIO:when="$(first_in_commit unlinkat)" "$vintaros" list.txt b.hex 0
    got=$?
    "$vintaros" b.hex back.hex 0 >/dev/null 2>&1
    rm -f back.hex
    check "the backup not removed: status, the file, the backup" "$got:$(cmp -s a.hex new.hex && echo new):$(cat b.hex~)" "0:new:OLD"
else
    echo "injected faults skipped: strace (strace) is not installed or may not trace here"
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
    # An endless input into a small file system that it fills, to a new
    # name and over an old file: the first failed write ends the run at
    # once, and the room it took is given back.
    mount -t tmpfs -o size=1m tmpfs "$small"
    cd "$small" || exit 1
    for old in "" OLD; do
        [ -z "$old" ] || echo "$old" >z.hex
        before=$(df -k --output=used . | tail -1)
        timeout 10 "$vintaros" /dev/zero z.hex 0
        check "an endless input to a full file system${old:+, an old file}: status" $? 254
        check "an endless input to a full file system${old:+, an old file}: what is left, room in use" \
            "$(listing):$(cat z.hex 2>/dev/null):$(df -k --output=used . | tail -1)" "${old:+z.hex}:$old:$before"
    done
    cd / && umount "$small"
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
    # A nearly full btrfs, which writes every block anew, even over old
    # bytes, and frees the room of blocks given up only later: a copy into
    # a file with two links, as its owner in a folder it may not write (so
    # the new bytes and the backup are in TMPDIR), with less room each
    # time than the new bytes need and then enough. Each run leaves the old
    # file (254) or the new one (0), never a cut or empty one, and nothing
    # beside it; then quorble's set into four hard-linked files there: the
    # files that fitted new, the rest old.
    fresh
    if [ -n "$as_user" ] && command -v mkfs.btrfs >/dev/null && truncate -s 128M btrfs.img &&
        mkfs.btrfs -q btrfs.img >/dev/null 2>&1 && mount -o loop btrfs.img "$small" 2>/dev/null; then
        mkdir "$small/d" "$small/q" "$small/links" "$scratch/tmpd" "$scratch/qnew"
        (cd "$scratch/qnew" && "$quorble" 8191 16 0)
        # The old file: four bytes, and an image of 17 KB.
        echo OLD >old4.hex
        seq 1000 >k.txt
        "$vintaros" k.txt old17k.hex 0
        touch "$small/d/a.hex"
        ln "$small/d/a.hex" "$small/d/b.hex"
        for k in 1 2 3 4; do
            touch "$small/q/spl8190$k.hex"
            ln "$small/q/spl8190$k.hex" "$small/links/$k"
        done
        chown 65534:65534 "$small"/d/* "$small"/q/* "$scratch/tmpd"
        chmod 555 "$small/d" "$small/q"
        # Fills the file system up to KIB KiB of free room.
        room() {
            rm -f "$small/fill"
            sync
            head -c $((($(df -k --output=avail "$small" | tail -1) - $1) * 1024)) /dev/zero >"$small/fill" 2>/dev/null
            sync
        }
        # What is in FOLDER and in TMPDIR.
        left_in() {
            (ls -A "$1" && ls -A "$scratch/tmpd" | sed 's|^|TMPDIR/|') | paste -sd' '
        }
        old=0 new=0
        for was in old4.hex old17k.hex; do
            for kib in 0 256 512 1024 1536 4096; do
                cp $was "$small/d/a.hex"
                room $kib
                $as_user env TMPDIR="$scratch/tmpd" "$vintaros" "$scratch/big.txt" "$small/d/b.hex" 0
                got=$?
                what="cut to $(stat -c %s "$small/d/a.hex") bytes"
                cmp -s "$small/d/a.hex" $was && what=old
                cmp -s "$small/d/a.hex" "$scratch/big.hex" && what=new
                left="$(stat -c %h "$small/d/a.hex") links, $(left_in "$small/d")"
                case "$got:$what:$left" in
                "254:old:2 links, a.hex b.hex") old=$((old + 1)) ;;
                "0:new:2 links, a.hex b.hex") new=$((new + 1)) ;;
                *) bad "btrfs, $was, $kib KiB free: status $got, $what, $left" ;;
                esac
                rm -f "$small/fill" "$scratch"/tmpd/*
            done
        done
        echo "btrfs, copies into two links with 0 to 4096 KiB free: $old left the old file (254), $new the new one (0)"
        check "btrfs: copies that ran out of room" "$((old > 0))" 1
        sets=""
        for kib in 0 200 400 4096; do
            for k in 1 2 3 4; do echo OLD >"$small/q/spl8190$k.hex"; done
            room $kib
            (cd "$small/q" && $as_user env TMPDIR="$scratch/tmpd" "$quorble" 8191 16 0)
            got=$?
            set=""
            for k in 1 2 3 4; do
                f=$small/q/spl8190$k.hex
                if cmp -s "$f" "$scratch/qnew/spl8190$k.hex"; then set=${set}N; elif [ "$(cat "$f")" = OLD ]; then set=${set}O; else set=${set}X; fi
                [ "$(stat -c %h "$f")" = 2 ] || set=${set}X
            done
            sets="$sets $set:$got"
            left=$(left_in "$small/q")
            case "$set:$got:$left" in
            "NNNN:0:spl81901.hex spl81902.hex spl81903.hex spl81904.hex") ;;
            "NNNO:252:spl81901.hex spl81902.hex spl81903.hex spl81904.hex") ;;
            "NNOO:252:spl81901.hex spl81902.hex spl81903.hex spl81904.hex") ;;
            "NOOO:252:spl81901.hex spl81902.hex spl81903.hex spl81904.hex") ;;
            "OOOO:252:spl81901.hex spl81902.hex spl81903.hex spl81904.hex") ;;
            *) bad "btrfs, quorble with $kib KiB free: files $set (N new, O old), status $got, left $left" ;;
            esac
            rm -f "$small/fill" "$scratch"/tmpd/*
        done
        echo "btrfs, quorble into hard links with 0 to 4096 KiB free (N new, O old):$sets"
        chmod 755 "$small/d" "$small/q"
        umount "$small"
    else
        echo "btrfs skipped: no mkfs.btrfs (btrfs-progs), no loop mount here, or not root"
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
# held). Every outcome is the old file or the whole new one, and the status
# is the signal's own (128 + n), or 0 for a run that ended first; only
# SIGKILL during the copy into the hard link may leave a prefix of the new
# bytes, with the old ones whole in its backup, out.hex~, which no later
# run reads or changes. The runs start with the default dispositions: a
# background job of a script inherits SIGINT ignored. The kills are spread
# over a little more than a run takes; ROMHEX_KILLS sets how many of each
# signal and kind (6).
fresh
t0=$(date +%s%N)
"$vintaros" "$scratch/long.txt" new.hex 0
run_ms=$((($(date +%s%N) - t0) / 1000000 + 1))
rm new.hex
echo OLD >"$scratch/old.hex"
kills=0 cut_short=0 prefixes=0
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
            if [ "$sig" = KILL ] && [ -e out.hex~ ]; then
                # A prefix of the new bytes (or all or none of them), the old
                # ones in the backup: a reading and a writing of another
                # name change neither.
                before=$(cat target.hex out.hex~ | md5sum)
                "$vintaros" out.hex back.hex 0 && "$vintaros" "$scratch/one.txt" other.hex 0
                check "$sig, $kind: a prefix of the new bytes, the old ones in out.hex~, as they stay" \
                    "$?:$(prefix_of target.hex "$scratch/long.hex" && echo prefix):$(cat out.hex~):$(cat target.hex out.hex~ | md5sum)" \
                    "0:prefix:OLD:$before"
                cmp -s target.hex "$scratch/long.hex" || prefixes=$((prefixes + 1))
                rm -f back.hex other.hex
                cp out.hex~ out.hex && rm out.hex~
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
            # which the next run that writes the output takes over, and
            # between naming the finished file and renaming it that name,
            # which stays, as no run can prove it its own.
            if [ "$sig" = KILL ] && [ -n "$(ls ./*.tmp-* ./*.lock 2>/dev/null)" ]; then
                echo "SIGKILL during the commit left $(ls ./*.tmp-* ./*.lock 2>/dev/null)"
                "$vintaros" "$scratch/one.txt" $name 0
                check "$sig, $kind: the next run, and no lock left" "$?:$(ls ./*.lock 2>/dev/null)" 0:
                rm -f ./*.tmp-*
            fi
            check "$sig, $kind: what is left" "$(listing | paste -sd' ')" "$([ "$kind" = plain ] && echo target.hex || echo out.hex target.hex)"
        done
    done
    cut_short=$((cut_short + old))
    echo "kills with SIG$sig over ${run_ms} ms runs, 3 kinds: $old left the old file, $new the new one"
done
echo "SIGKILL left a prefix of the new bytes with the old ones in the backup $prefixes times"
# If no kill at all landed before its run ended, the loop proved nothing.
check "some of the $kills kills landed mid-run" "$((cut_short > 0))" 1

# The preloaded delay (tests/helpers/pause_at.cpp): a run stopped or held a
# moment at one chosen call of its commit. Under sanitizers their runtime
# must come first, so those builds skip it.
# paused CALL HOW COMMAND...: starts COMMAND (pid in $paused) with the
# delay at CALL (HOW: stop, or milliseconds), and returns once it is there.
paused() {
    rm -f "$scratch/mark"
    env --default-signal ROMHEX_PAUSE_AT="$1" ROMHEX_PAUSE="$2" ROMHEX_PAUSE_MARK="$scratch/mark" \
        LD_PRELOAD="$pause_at" "${@:3}" &
    paused=$!
    local i
    for i in $(seq 1000); do
        [ ! -e "$scratch/mark" ] || return 0
        kill -0 $paused 2>/dev/null || return 1
        sleep 0.01
    done
    return 1
}
# Which set the four files of quorble 8191 16 N are: the run's (A for N =
# 0, B for 2), the old one (O), or mixed (each file's letter).
set_of() {
    local f s=""
    for f in spl81901.hex spl81902.hex spl81903.hex spl81904.hex; do
        if cmp -s $f "$scratch/q0/$f"; then s=${s}A; elif cmp -s $f "$scratch/q2/$f"; then s=${s}B
        elif [ "$(cat $f)" = OLD ]; then s=${s}O; else s=${s}X; fi
    done
    case $s in AAAA) echo A ;; BBBB) echo B ;; OOOO) echo O ;; *) echo "$s" ;; esac
}
olds() {
    local k
    for k in 1 2 3 4; do echo OLD >spl8190$k.hex; done
}
if [ -z "$pause_at" ]; then
    echo "stopped runs and kills aimed at the commit skipped: no pause_at library (or a sanitizer build)"
else
    # A run stopped (SIGSTOP, as Ctrl-Z does) between renaming its first
    # file and its second: a second run to the same names waits ten seconds
    # for the turn, fails, and leaves the names as they are (no file of
    # its own among them); the first, continued, puts the rest of its set
    # in place.
    fresh
    olds
    paused renameat:2 stop "$quorble" 8191 16 0
    check "a stopped run: stopped in its commit" "$(ps -o stat= -p $paused | cut -c1)" T
    t0=$(date +%s%N)
    timeout 25 "$quorble" 8191 16 2
    got=$?
    ms=$((($(date +%s%N) - t0) / 1000000))
    echo "a run to the names of a stopped run: status $got after $ms ms, files $(set_of)"
    check "a stopped run: the second run's status" $got 252
    check "a stopped run: the second run waited about ten seconds" "$((ms >= 9500 && ms < 20000))" 1
    check "a stopped run: the second run's files, none" "$(set_of)" AOOO
    kill -CONT $paused
    wait $paused
    check "a stopped run, continued: status, set" "$?:$(set_of)" 0:A
    check "a stopped run, continued: what is left" "$(listing | wc -l)" 4

    # A reading of a hard-linked list while a copy into it is stopped half
    # way (after its first 64 KiB): the reading waits ten seconds and fails
    # (255), making nothing, rather than read a cut list; the copy,
    # continued, ends whole.
    fresh
    seq 50000 >mid.txt
    ln mid.txt midl
    paused pwrite@65536 stop "$vintaros" "$scratch/big.txt" midl 0
    t0=$(date +%s%N)
    timeout 25 "$vintaros" mid.txt out.hex 0
    got=$?
    ms=$((($(date +%s%N) - t0) / 1000000))
    echo "a reading of a list whose copy is stopped half way: status $got after $ms ms"
    check "a reading of a stopped copy: status" $got 255
    check "a reading of a stopped copy: waited about ten seconds" "$((ms >= 9500 && ms < 20000))" 1
    check "a reading of a stopped copy: nothing made" "$([ -e out.hex ] && echo made)" ""
    kill -CONT $paused
    wait $paused
    check "a stopped copy, continued: status, the new list" "$?:$(cmp -s mid.txt "$scratch/big.hex" && echo new)" 0:new

    # Signals that end a process, aimed at quorble's commit: sent while the
    # delay holds the run at a call of it (the flush before any file is put
    # in place, between two renames, in the middle of a copy), on plain
    # files and on hard-linked ones; then the same signals at random
    # moments of whole runs. Every set is all old or all new, with the
    # signal's status (128 + n), or all new with 0 where the run ended
    # first; nothing else is left.
    kills=0 one_set=0 landed=0
    for sig in INT TERM HUP QUIT USR1 ALRM PIPE; do
        n=$(kill -l $sig)
        for kind in plain "hard links"; do
            case $kind in
            plain) calls="fsync:1 renameat:2 linkat:4 random random" files=4 ;;
            *) calls="fsync:1 pwrite@65536 ftruncate:2 random random" files=8 ;;
            esac
            for call in $calls; do
                fresh
                olds
                [ "$kind" = plain ] || for k in 1 2 3 4; do ln spl8190$k.hex .link$k; done
                if [ $call = random ]; then
                    env --default-signal "$quorble" 8191 16 0 &
                    pid=$!
                    sleep "0.00$((RANDOM % 8))"
                else
                    paused $call 200 "$quorble" 8191 16 0 || bad "$sig, $kind: the run never came to $call"
                    pid=$paused
                fi
                kill -s $sig $pid 2>/dev/null
                { wait $pid; } 2>/dev/null
                got=$?
                kills=$((kills + 1))
                set=$(set_of)
                case "$set:$got" in
                A:$((128 + n)) | O:$((128 + n)) | A:0)
                    [ "$(listing | wc -l)" = $files ] && one_set=$((one_set + 1)) ;;
                esac
                case "$call:$set:$got" in
                random:*) ;;
                *:A:$((128 + n))) landed=$((landed + 1)) ;;
                esac
                [ "$(listing | wc -l)" = $files ] || bad "SIG$sig at $call, $kind: left $(listing | paste -sd' ')"
                case "$set:$got" in
                A:$((128 + n)) | O:$((128 + n)) | A:0) ;;
                *) bad "SIG$sig at $call, $kind: set $set (A new, O old), status $got" ;;
                esac
            done
        done
    done
    echo "commit kills: $one_set of $kills left one run's set; $landed aimed ones came during the commit"
    check "commit kills that came during the commit" "$((landed > 0))" 1

    # Sixteen runs at once, each to its own output in one folder, as plain
    # files and as hard links, each held 300 ms in its commit so that all
    # hold their turns together: all succeed, and none waits for another
    # (no blocking lock call at all, as strace counts them). Two runs to one
    # output, for contrast, do wait. The wall times are printed only.
    fresh
    seq 20000 >med.txt
    "$vintaros" med.txt med.hex 0
    for kind in plain "hard links" "one output"; do
        rm -rf one sep && mkdir one sep
        runs=16 out=""
        [ "$kind" != "one output" ] || runs=2 out=1
        for i in $(seq 16); do
            echo OLD >one/out$i.hex
            mkdir sep/$i && echo OLD >sep/$i/out$i.hex
            if [ "$kind" = "hard links" ]; then
                ln one/out$i.hex one/link$i
                ln sep/$i/out$i.hex sep/$i/link$i
            fi
        done
        strace -f -qq -o "$scratch/trace" -e trace=fcntl env ROMHEX_PAUSE_AT=fsync:1 ROMHEX_PAUSE=300 LD_PRELOAD="$pause_at" \
            sh -c 'for i in $(seq "$2"); do "$1" med.txt one/out${3:-$i}.hex 0 & done; wait' sh "$vintaros" $runs $out
        blocking=$(grep -c 'F_OFD_SETLKW\|F_SETLKW' "$scratch/trace")
        t0=$(date +%s%N)
        env ROMHEX_PAUSE_AT=fsync:1 ROMHEX_PAUSE=300 LD_PRELOAD="$pause_at" \
            sh -c 'for i in $(seq "$2"); do "$1" med.txt one/out${3:-$i}.hex 0 & done; wait' sh "$vintaros" $runs $out
        t1=$(date +%s%N)
        env ROMHEX_PAUSE_AT=fsync:1 ROMHEX_PAUSE=300 LD_PRELOAD="$pause_at" \
            sh -c 'for i in $(seq "$2"); do "$1" med.txt sep/$i/out$i.hex 0 & done; wait' sh "$vintaros" $runs
        t2=$(date +%s%N)
        echo "$runs runs at once, $kind: $blocking blocking lock calls; $(((t1 - t0) / 1000000)) ms in one folder, $(((t2 - t1) / 1000000)) ms in $runs folders"
        new=0
        for i in $(seq "$runs"); do
            cmp -s one/out${out:-$i}.hex med.hex && cmp -s sep/$i/out$i.hex med.hex && new=$((new + 1))
        done
        if [ "$kind" = "one output" ]; then
            check "two runs at once to one output: they take turns" "$((blocking > 0))" 1
            check "two runs at once to one output: the new file" "$new" 2
        else
            check "sixteen runs at once, $kind: blocking lock calls" "$blocking" 0
            check "sixteen runs at once, $kind: outputs new" "$new" 16
        fi
    done
fi

# quorble's file 2 through each kind of symlink: every file lands where an
# open of its name lands it, as four plain opens by name would write them,
# and the links stay links. Each row: the set-up, the files to compare with
# quorble 64 16 0's (file:segment), and what else must hold.
fresh
(cd "$scratch" && mkdir q64 && cd q64 && "$quorble" 64 16 0)
while IFS='|' read -r name setup files extra; do
    fresh
    eval "$setup"
    "$quorble" 64 16 0 >out.txt
    got=$?
    same=0
    for f in $files; do cmp -s "${f%:*}" "$scratch/q64/spl0640${f#*:}.hex" && same=$((same + 1)); done
    check "quorble, file 2 $name: status, files where their names lead" "$got:$same" "0:$(echo $files | wc -w)"
    if eval "$extra"; then ok; else bad "quorble, file 2 $name: left $(listing | paste -sd' ')"; fi
done <<'TABLE'
a dangling link|ln -s made.hex spl06402.hex|spl06401.hex:1 made.hex:2 spl06403.hex:3 spl06404.hex:4|[ -L spl06402.hex ] && [ "$(listing | wc -l)" = 6 ]
a link into a subfolder|mkdir sub; ln -s sub/t.hex spl06402.hex|spl06401.hex:1 sub/t.hex:2 spl06403.hex:3 spl06404.hex:4|[ -L spl06402.hex ] && [ "$(ls sub)" = t.hex ]
a link to a link in a subfolder|mkdir -p sub/x; ln -s sub/a spl06402.hex; ln -s x/t.hex sub/a; echo OLD >sub/x/t.hex|spl06401.hex:1 sub/x/t.hex:2 spl06403.hex:3 spl06404.hex:4|[ "$(ls sub/x)" = t.hex ] && [ "$(listing | wc -l)" = 6 ]
a link to file 1|ln -s spl06401.hex spl06402.hex|spl06401.hex:2 spl06403.hex:3 spl06404.hex:4|[ -L spl06402.hex ] && [ "$(listing | wc -l)" = 5 ]
a link to file 1, which is old|echo OLD >spl06401.hex; ln -s spl06401.hex spl06402.hex|spl06401.hex:2 spl06403.hex:3 spl06404.hex:4|[ -L spl06402.hex ] && [ "$(listing | wc -l)" = 5 ]
a link to /dev/stdout|ln -s /dev/stdout spl06402.hex|spl06401.hex:1 out.txt:2 spl06403.hex:3 spl06404.hex:4|[ -L spl06402.hex ] && [ "$(listing | wc -l)" = 5 ]
TABLE
# A standard output that is a socket (a service's log) is a stream, as a
# pipe is.
got=$(/usr/bin/python3 -c 'import socket, subprocess, sys
a, b = socket.socketpair()
r = subprocess.run([sys.argv[1], sys.argv[2], "/dev/stdout", "0"], stdout=a)
a.close()
data = b"".join(iter(lambda: b.recv(65536), b""))
print(r.returncode, len(data))' "$vintaros" "$scratch/one.txt")
check "vintaros, /dev/stdout a socket: status, bytes" "$got" "0 181"

# A named temporary (no unnamed files: no /proc, in a mount namespace of its
# own) is readable by its user alone while the run writes, and takes the
# old file's mode, or a new file's, only at the commit. (A sanitizer's
# runtime fails its run at the end without /proc.)
if [ -n "${ROMHEX_SANITIZED:-}" ]; then
    echo "a named temporary's mode skipped under sanitizers"
elif unshare -m true 2>/dev/null; then
    fresh
    echo OLD >old.hex
    chmod 644 old.hex
    got=$(unshare -m sh -c '
        mount -t tmpfs none /proc || exit 1
        for name in old.hex new.hex; do
            "$1" "$2" $name 0 & pid=$!
            sleep 0.05; printf "%s " "$(stat -c %a $name.tmp-*)"
            wait $pid; printf "%s %s " $? "$(stat -c %a $name)"
        done' sh "$vintaros" "$scratch/long.txt")
    check "a named temporary: its mode while the run writes, the status and the mode after (old, new)" "$got" \
        "600 0 644 600 0 $(printf %o $((0666 & ~$(umask)))) "
fi

# A copy's new bytes in a named temporary in TMPDIR (a user's file in a
# folder the user may not write, without /proc) are read back through the
# run's own descriptor: another user who may write TMPDIR, and swaps the
# file under its name at the commit, puts none of his bytes in the output.
if [ -n "$pause_at" ] && [ -n "$as_user" ] && unshare -m true 2>/dev/null; then
    fresh
    mkdir tmp marks
    chown 1000:1000 tmp
    chmod 777 tmp marks
    echo OLD >out.hex
    chown 65534:65534 out.hex
    chmod 555 .
    unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh $as_user env TMPDIR="$PWD/tmp" \
        ROMHEX_PAUSE_AT=fsync:1 ROMHEX_PAUSE=stop ROMHEX_PAUSE_MARK="$PWD/marks/m" LD_PRELOAD="$pause_at" \
        "$vintaros" "$scratch/one.txt" out.hex 0 &
    run=$!
    for _ in $(seq 500); do [ -e marks/m ] && break; sleep 0.01; done
    setpriv --reuid=1000 --regid=1000 --clear-groups sh -c 'cd tmp && for f in *.tmp-*; do mv "$f" taken; echo :EVIL >"$f"; done'
    kill -CONT $run
    wait $run
    check "a named temporary in TMPDIR swapped by another user: status, the output" \
        "$?:$(stat -c %s out.hex):$(head -c 7 out.hex)" "0:181::020000"
fi

# In a sticky folder that others may write, another user's file or FIFO is
# refused (254, untouched) exactly where the kernel refuses the shell's >,
# as fs.protected_regular and fs.protected_fifos say (set here, and set
# back): 1 in a folder anyone may write, 2 in one its group may write too.
# Each row: the two settings, the folder's mode, what the other user
# plants, when (before the run, or at its commit, on a name that led to
# nothing: then a FIFO, too, is never waited on), and the status of root's
# run into it.
knobs=/proc/sys/fs/protected_regular
if [ -n "$as_user" ] && [ -w $knobs ]; then
    saved="$(cat /proc/sys/fs/protected_regular) $(cat /proc/sys/fs/protected_fifos)"
    while read -r regular fifos mode plant when status left; do
        [ $when = start ] || [ -n "$pause_at" ] || continue
        echo "$regular" >/proc/sys/fs/protected_regular
        echo "$fifos" >/proc/sys/fs/protected_fifos
        fresh
        chmod "$mode" .
        chgrp 65534 .
        case $plant in
        file) make='echo OLD >out.hex; chmod 666 out.hex' ;;
        fifo) make='mkfifo -m 666 out.hex' ;;
        esac
        $as_user sh -c "$make"
        shell=0
        (echo x >out.hex) 2>/dev/null &
        writer=$!
        [ $plant = file ] || { sleep 0.2; timeout 1 cat out.hex >/dev/null 2>&1; }
        wait $writer || shell=254
        if [ $when = start ]; then
            [ $plant = file ] && $as_user sh -c 'echo OLD >out.hex'
            timeout 5 "$vintaros" "$scratch/one.txt" out.hex 0 &
            run=$!
            [ $plant = file ] || { sleep 0.2; timeout 1 cat out.hex >/dev/null 2>&1; }
        else
            $as_user rm out.hex
            paused linkat:1 stop "$vintaros" "$scratch/one.txt" out.hex 0
            run=$paused
            $as_user sh -c "$make"
            kill -CONT $run
            for _ in $(seq 50); do kill -0 $run 2>/dev/null || break; sleep 0.1; done
            kill -KILL $run 2>/dev/null
        fi
        wait $run
        got=$?
        check "sticky $mode, protected $regular $fifos, another user's $plant at the $when: status, as the shell's >, left" \
            "$got:$shell:$(stat -c %F:%s out.hex)" "$status:$status:$left"
    done <<'TABLE'
2 2 1777 file start 254 regular file:4
2 2 1770 file start 254 regular file:4
1 1 1770 file start 0 regular file:181
0 0 1777 file start 0 regular file:181
1 1 1777 fifo start 254 fifo:0
2 2 1777 file commit 254 regular file:4
1 1 1777 fifo commit 254 fifo:0
TABLE
    read -r regular fifos <<<"$saved"
    echo "$regular" >/proc/sys/fs/protected_regular
    echo "$fifos" >/proc/sys/fs/protected_fifos
else
    echo "sticky folders skipped: not root, or fs.protected_regular may not be set here"
fi

# A copy killed half-way (SIGKILL, after its first 64 KiB) into a file
# with a name in each of two folders: it leaves a prefix of the new bytes
# and the old ones in d1/out.hex~. Then another program writes the file
# through its other name, and folder d1 is renamed; a reading and a writing
# through the first name (and the renamed folder) change nothing but what
# the writing was asked to, and the backup stays as it was. The user's cp
# puts the old bytes back, keeping both names.
if [ -n "$pause_at" ]; then
    fresh
    mkdir d1 d2
    echo OLD >d1/out.hex
    ln d1/out.hex d2/other.hex
    paused pwrite@65536 stop "$vintaros" "$scratch/long.txt" d1/out.hex 0
    kill -KILL $paused
    wait $paused 2>/dev/null
    check "a copy killed half-way: a prefix, the old bytes in the backup" \
        "$(prefix_of d1/out.hex "$scratch/long.hex" && echo prefix):$(cat d1/out.hex~)" "prefix:OLD"
    cp "$scratch/one.txt" d2/other.hex
    mv d1 moved
    "$vintaros" moved/out.hex back.hex 0
    check "then cp through the other name, a reading through the first: status, the file, the backup" \
        "$?:$(cmp -s moved/out.hex "$scratch/one.txt" && echo cp):$(cat moved/out.hex~):$(stat -c %h moved/out.hex)" "0:cp:OLD:2"
    "$vintaros" "$scratch/one.txt" moved/out.hex 0
    check "and a writing through the first: status, the file, the backup" \
        "$?:$(cmp -s moved/out.hex back.hex && echo new):$(cat moved/out.hex~):$(ls moved | paste -sd' ')" "0:new:OLD:out.hex out.hex~"
    cp moved/out.hex~ moved/out.hex && rm moved/out.hex~
    check "put back by hand: both names old" "$(cat d2/other.hex):$(stat -c %h moved/out.hex)" "OLD:2"
fi

# SIGKILL at each step of a copy into a hard-linked file (stopped at that
# call, then killed): each leaves the old file, the new one, or a prefix of
# the new bytes with the old ones whole in out.hex~, and a reading after it
# changes nothing.
if [ -n "$pause_at" ]; then
    outcomes=""
    for call in $copy_steps; do
        fresh
        echo OLD >out.hex
        ln out.hex link.hex
        paused $call stop "$vintaros" "$scratch/long.txt" out.hex 0 || bad "SIGKILL at $call: never came there"
        kill -KILL $paused
        wait $paused 2>/dev/null
        what=$(copy_left_in .)
        outcomes="$outcomes $call:$what"
        case $what in old | new | prefix) ok ;; *) bad "SIGKILL at $call of a copy: $what" ;; esac
    done
    echo "SIGKILL at each step of a copy:$outcomes"
fi

# A backup that the file's folder cannot hold goes to TMPDIR, but not to
# one held in memory, which a power cut would take with the old bytes: a
# user's file in a folder it may not write, TMPDIR a tmpfs, the copy
# killed once its backup is made: the backup is whole in /var/tmp.
if [ -n "$pause_at" ] && [ -n "$as_user" ] && [ -w /var/tmp ] && mkdir "$scratch/shm" &&
    mount -t tmpfs none "$scratch/shm" 2>/dev/null; then
    fresh
    mkdir marks
    chmod 777 marks "$scratch/shm"
    touch marks/start
    echo OLD >out.hex
    chown 65534:65534 out.hex
    chmod 555 .
    env --default-signal ROMHEX_PAUSE_AT=pwrite:2 ROMHEX_PAUSE=stop ROMHEX_PAUSE_MARK="$PWD/marks/m" LD_PRELOAD="$pause_at" \
        $as_user env TMPDIR="$scratch/shm" "$vintaros" "$scratch/long.txt" out.hex 0 &
    run=$!
    for _ in $(seq 1000); do [ -e marks/m ] && break; sleep 0.01; done
    kill -KILL $run
    wait $run 2>/dev/null
    kept=$(find /var/tmp -maxdepth 1 -name 'out.hex~*' -user 65534 -newer marks/start 2>/dev/null)
    check "a backup not in a TMPDIR held in memory: the file, in TMPDIR, in /var/tmp" \
        "$(cat out.hex):$(ls -A "$scratch/shm" | paste -sd' '):$(cat $kept 2>/dev/null)" "OLD::OLD"
    rm -f $kept
    chmod 755 .
    umount "$scratch/shm"
fi

# Power cuts, as the file system shut down without a flush (the shutdown
# ioctl, on a loop-mounted ext4 and xfs), then mounted again: right after
# quorble's status 0 (plain files, renamed over; hard-linked ones, copied
# into), every file is new and nothing else is left; at each step of a copy
# (and after its first 64 KiB with that much written back to the disk, as
# the kernel may do at any time), the file is old, new, or a prefix of the
# new bytes with the old ones whole in out.hex~, and a reading after it
# changes nothing.
cuts=0
for fs in ext4 xfs; do
    img=$scratch/$fs.img
    mnt=$scratch/cut
    mkdir -p "$mnt"
    if [ "$(id -u)" -ne 0 ] || [ -z "$pause_at" ] || ! command -v xfs_io >/dev/null || ! command -v mkfs.$fs >/dev/null ||
        ! truncate -s 320M "$img" || ! mkfs.$fs -q "$img" >/dev/null 2>&1 || ! mount -o loop "$img" "$mnt" 2>/dev/null; then
        echo "power cuts on $fs skipped: not root, no pause_at, no xfs_io (xfsprogs) or mkfs.$fs, or no loop device"
        rm -f "$img"
        continue
    fi
    # cut [PID]: the shutdown, then PID killed, then mounted again.
    cut() {
        xfs_io -x -c shutdown "$mnt"
        [ -z "${1:-}" ] || { kill -KILL "$1" && wait "$1"; } 2>/dev/null
        umount "$mnt"
        mount -o loop "$img" "$mnt"
        cuts=$((cuts + 1))
    }
    for round in 1 2 3; do
        rm -rf "${mnt:?}"/*
        mkdir "$mnt/p" "$mnt/h"
        for k in 1 2 3 4; do echo OLD >"$mnt/p/spl8190$k.hex"; echo OLD >"$mnt/h/spl8190$k.hex"; ln "$mnt/h/spl8190$k.hex" "$mnt/h/.l$k"; done
        sync
        (cd "$mnt/p" && "$quorble" 8191 16 0) && (cd "$mnt/h" && "$quorble" 8191 16 0)
        got=$?
        cut
        set=""
        for k in 1 2 3 4; do
            for d in p h; do cmp -s "$mnt/$d/spl8190$k.hex" "$scratch/q0/spl8190$k.hex" && set=${set}N || set=${set}O; done
        done
        check "$fs, a power cut right after status 0, round $round: status, files (N new), what is left" \
            "$got:$set:$(ls -A "$mnt/p" | wc -l) $(ls -A "$mnt/h" | wc -l)" "0:NNNNNNNN:4 8"
    done
    outcomes=""
    for call in $copy_steps pwrite@65536; do
        rm -rf "${mnt:?}"/*
        echo OLD >"$mnt/out.hex"
        ln "$mnt/out.hex" "$mnt/link.hex"
        sync
        paused $call stop "$vintaros" "$scratch/long.txt" "$mnt/out.hex" 0 || bad "$fs, a cut at $call: never came there"
        [ $call != pwrite@65536 ] || sync "$mnt/out.hex"
        cut $paused
        what=$(copy_left_in "$mnt")
        outcomes="$outcomes $call:$what"
        case $what in old | new | prefix) ok ;; *) bad "$fs, a power cut at $call of a copy: $what" ;; esac
    done
    echo "$fs, a power cut at each step of a copy:$outcomes"
    umount "$mnt"
    rm -f "$img"
done
echo "power cuts: $cuts"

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
