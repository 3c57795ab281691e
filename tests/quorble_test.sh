#!/usr/bin/env bash
# Command-line behaviour of quorble: usage, scales, names, statuses, files.
# usage: quorble_test.sh path/to/quorble
prog=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

# Usage text for 0, 1 and 2 arguments, and nothing created.
usage=$(printf '\n Write base spline data to intel hex format \n\nsynt: quorble <length in fragment> <number bits (<=16)> <start addres> \n\n' | od -An -tx1)
for args in "" "64" "64 16"; do
    fresh
    out=$("$prog" $args | od -An -tx1)
    check "usage [$args] status" "${PIPESTATUS[0]}" 0
    check "usage [$args] text" "$out" "$usage"
    check "usage [$args] files" "$(listing)" ""
done

# The scale: the first word of segment 2 is the scale itself for n = 4
# (q exact), and every scale below 10 reads as 10.
while read -r bits word; do
    fresh
    "$prog" 4 "$bits" 0
    check "bits $bits" "$(sed -n '1s/^:020000000*\(....\)..\r$/\1/p' spl00402.hex)" "$word"
done <<'TABLE'
0 000a
5 000a
-3 000a
abc 000a
6 0010
7 0020
12 0400
15 2000
16 4000
17 000a
18 000a
32768 000a
-32768 000a
65535 000a
65552 4000
TABLE

# Names from the length text, and the number of records per file.
# A character that a file system could take for a separator, a drive or
# stream, a wildcard, or that is not printable ASCII becomes '_'. Texts are
# printf formats; an escaped '|' is part of the text.
while IFS= read -r row; do
    row=${row//\\|/$'\x01'}
    IFS='|' read -r text name n <<<"$row"
    text=$(printf -- "${text//$'\x01'/|}x")
    text=${text%x}
    fresh
    "$prog" "$text" 16 0
    check "length [$text] status" $? 0
    want=""
    for k in 1 2 3 4; do want+="${name/@/$k}"$'\n'; done
    check "length [$text] names" "$(listing)"$'\n' "$want"
    for k in 1 2 3 4; do
        f=${name/@/$k}
        [ -f "$f" ] || continue
        check "length [$text] file $k size" "$(stat -c %s "$f")" $((17 * n + 11))
    done
done <<'TABLE'
64|spl0640@.hex|64
5|spl0050@.hex|5
1|spl0010@.hex|2
0|spl0000@.hex|2
-5|spl00-0@.hex|2
abc|spl00a0@.hex|2
9|spl0090@.hex|9
10|spl0100@.hex|10
99|spl0990@.hex|99
100|spl1000@.hex|100
128|spl1280@.hex|128
999|spl9990@.hex|999
1000|spl1000@.hex|1000
1234|spl1230@.hex|1234
007|spl0000@.hex|7
8191|spl8190@.hex|8191
70000|spl7000@.hex|4464
65536|spl0060@.hex|2
40000|spl0040@.hex|2
 64|spl0 60@.hex|64
+12|spl0+10@.hex|12
|spl0000@.hex|2
/|spl00_0@.hex|2
/tmp/x|spl00_0@.hex|2
\\5|spl00_0@.hex|2
:5|spl00_0@.hex|2
*5|spl00_0@.hex|2
?5|spl00_0@.hex|2
"5|spl00_0@.hex|2
<5|spl00_0@.hex|2
>5|spl00_0@.hex|2
\|5|spl00_0@.hex|2
\t15|spl0_10@.hex|15
\v100|spl_100@.hex|100
\x7f5|spl00_0@.hex|2
\xc3\xa95|spl00_0@.hex|2
12.5|spl0120@.hex|12
 +12|spl0 +0@.hex|12
TABLE

# Too long a table: status -3 and no file.
for text in 8192 32767; do
    fresh
    "$prog" "$text" 16 0
    check "length $text status" $? 253
    check "length $text files" "$(listing)" ""
done

# Start addresses: the first two record addresses of every file.
while read -r start first second; do
    fresh
    "$prog" 3 16 "$start"
    for k in 1 2 3 4; do
        check "start $start file $k" "$(cut -c4-7 spl0030$k.hex | head -2 | tr '\n' ' ')" "$first $second "
    done
done <<'TABLE'
0 0000 0002
1 0001 0003
-2 fffe 0000
65534 fffe 0000
-1 ffff 0001
abc 0000 0002
0x100 0000 0002
TABLE

# The main job, byte for byte as committed (the tables themselves are
# checked against x87 arithmetic in the unit tests).
fresh
"$prog" 64 16 0
for k in 1 2 3 4; do
    check "64 16 0 file $k" "$(hexof spl0640$k.hex)" "$(hexof "$golden/spl0640$k.hex")"
done

# The whole bytes of one run, and arguments after the third ignored.
fresh
"$prog" 4 16 0 extra arguments
check "4 16 0 status" $? 0
check "4 16 0 file 1" "$(hexof spl00401.hex)" \
    "$(printf ':020000000000fe\r\n:02000200fb8081\r\n:02000400fc00fe\r\n:02000600fe807a\r\n:00000001ff' | od -An -v -tx1 | tr -d ' \n')"

# An outside parser reads the words back, high byte first.
if command -v objcopy >/dev/null; then
    want=(0000fb80fc00fe80 4000378024000e80 00000e8024003780 0000fe80fc00fb80)
    for k in 1 2 3 4; do
        objcopy -I ihex -O binary "spl0040$k.hex" "seg$k.bin"
        check "objcopy segment $k" "$(hexof "seg$k.bin")" "${want[$((k - 1))]}"
    done
else
    bad "objcopy is not installed"
fi

# File 3 cannot be created: status -4, files 1 and 2 complete, an old
# file 4 untouched.
fresh
mkdir spl06403.hex
echo old > spl06404.hex
"$prog" 64 16 0
check "blocked file 3 status" $? 252
for k in 1 2; do
    check "blocked file 3: file $k size" "$(stat -c %s spl0640$k.hex)" $((17 * 64 + 11))
    check "blocked file 3: file $k end" "$(tail -c 11 spl0640$k.hex)" ":00000001ff"
done
check "blocked file 3: old file 4" "$(cat spl06404.hex)" old

# A write that fails (a full disk) is an error too, and stops the run.
fresh
ln -s /dev/full spl06401.hex
"$prog" 64 16 0
check "full disk status" $? 252
check "full disk files" "$(listing)" "spl06401.hex"

cd / && finish
