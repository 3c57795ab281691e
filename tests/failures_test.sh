#!/usr/bin/env bash
# What a failed run leaves behind: for every way a run can fail, its status,
# that nothing was printed, and what is on disk afterwards. An old output
# stays as it was when the run fails before it is touched; a file that was
# started and cannot be finished is removed, unless the name is a link or a
# device; quorble's earlier files stay whole and its later ones untouched.
# usage: failures_test.sh path/to/quorble path/to/vintaros
quorble=$(realpath "$1")
vintaros=$(realpath "$2")
. "$(dirname "$0")/lib.sh"

seq 100000 >"$scratch/big.txt"
seq 10 >"$scratch/one.txt"
whole=$((17 * 8191 + 11))

# Each row: a name, the set-up, the run, its status, and a check of what is
# left afterwards. The run's standard output and error must stay empty,
# unless the run writes to /dev/stdout itself.
while IFS='|' read -r name setup run status after; do
    fresh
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
vintaros, file size limit|:|(ulimit -f 100; trap '' XFSZ; $vintaros $scratch/big.txt out.hex 0)|254|[ "$(listing)" = "" ]
vintaros, file size limit, old output|echo OLD >out.hex|(ulimit -f 100; trap '' XFSZ; $vintaros $scratch/big.txt out.hex 0)|254|[ "$(listing)" = "" ]
vintaros, full disk|:|$vintaros $scratch/big.txt /dev/full 0|254|[ -c /dev/full ]
vintaros, /dev/stdout to a full disk|:|$vintaros $scratch/big.txt /dev/stdout 0 >/dev/full|254|[ -L /dev/stdout ] && [ -c /dev/full ]
vintaros, /dev/stdout to a file at its size limit|:|(ulimit -f 100; trap '' XFSZ; $vintaros $scratch/big.txt /dev/stdout 0 >cut.hex)|254|[ "$(stat -c %s cut.hex)" = 102400 ]
vintaros, symlink to a file at its size limit|ln -s target.hex link.hex|(ulimit -f 100; trap '' XFSZ; $vintaros $scratch/big.txt link.hex 0)|254|[ -L link.hex ]
vintaros, symlink to a full disk|ln -s /dev/full link.hex|$vintaros $scratch/big.txt link.hex 0|254|[ -L link.hex ]
quorble, file size limit|:|(ulimit -f 100; trap '' XFSZ; $quorble 8191 16 0)|252|[ "$(listing)" = "" ]
quorble, file size limit, old file 1|echo OLD >spl81901.hex|(ulimit -f 100; trap '' XFSZ; $quorble 8191 16 0)|252|[ "$(listing)" = "" ]
quorble, file 3 a link to a full disk|echo OLD >spl81904.hex; ln -s /dev/full spl81903.hex|$quorble 8191 16 0|252|[ "$(stat -c %s spl81901.hex spl81902.hex | paste -sd' ')" = "$whole $whole" ] && [ -L spl81903.hex ] && [ "$(cat spl81904.hex)" = OLD ]
quorble, file 2 a folder|mkdir spl81902.hex; echo OLD >spl81903.hex|$quorble 8191 16 0|252|[ "$(stat -c %s spl81901.hex)" = $whole ] && [ -d spl81902.hex ] && [ "$(cat spl81903.hex)" = OLD ] && [ "$(listing | wc -l)" = 3 ]
quorble, table too long|echo OLD >spl81901.hex|$quorble 8192 16 0|253|[ "$(listing)" = spl81901.hex ] && [ "$(cat spl81901.hex)" = OLD ]
TABLE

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
