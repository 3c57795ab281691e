#!/usr/bin/env bash
# Command-line behaviour of vintaros: usage, the words and addresses a list
# gives, statuses and what is left on disk.
# usage: vintaros_test.sh path/to/vintaros
prog=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

# The data words of a HEX file, space-separated.
words() {
    grep -a '^:02' "$1" | cut -c10-13 | paste -sd' '
}

# Usage text for 0, 1 and 2 arguments, and nothing created.
usage=$(printf '\n Converted int decimal data to intel hex format \n\nsynt: vintaros <filein> <fileout> <start addres> \n\n' | od -An -tx1)
for args in "" "in.txt" "in.txt out.hex"; do
    fresh
    echo 1 > in.txt
    out=$("$prog" $args | od -An -tx1)
    check "usage [$args] status" "${PIPESTATUS[0]}" 0
    check "usage [$args] text" "$out" "$usage"
    check "usage [$args] files" "$(listing)" "in.txt"
done

# Input bytes (printf format) -> the words of the output, from address 0.
d31=1234567890123456789012345678901
while IFS='|' read -r input want; do
    fresh
    printf -- "$input" > in.txt
    "$prog" in.txt out.hex 0
    check "input [$input] status" $? 0
    check "input [$input] words" "$(words out.hex)" "$want"
    check "input [$input] end" "$(tail -c 11 out.hex)" ":00000001ff"
done <<TABLE
|
\x1a|
1\n2\n\x1a3\n|0001 0002
1\r\n2\r\x1a3\n|0001 0002
\n|0000
    \n|0000
-1\n65536\n70000\n-32768\n32768\n|ffff 0000 1170 8000 8000
  +42\n\t7\n|002a 0007
42abc\n3.7\n1e3\n0x10\nabc\n|002a 0003 0001 0000 0000
- 5\n+-5\n|0000 0000
1234567890123456789012345678901234567890\n|6c35 38d2
                                   7\n|0000 0007
${d31}\n|6c35 0000
${d31%1}\n|0ad2
5|0005
10\r\n20\r\n|000a 0014
10\r\r\n20\n|000a 0014
7\r8\n|004e
1\r2\r3\r|007b
5\n\r|0005
\0007\n8\n|0000 0008
\xef\xbb\xbf10\n20|000a 0014
\xef\xbb\xbf\r\n5\n|0000 0005
\xef\xbb\xbf|
\xef\xbb5\n|0000
1\n\xef\xbb\xbf2\n|0001 0000
TABLE

# A list in UTF-16, told by its byte-order mark, would read as zeros: -1,
# with the output as it was, or not made.
for input in '\xff\xfe1\x000\x00\n\x00' '\xfe\xff\x001\x000\x00\n' '\xff\xfe'; do
    fresh
    printf -- "$input" > in.txt
    "$prog" in.txt out.hex 0
    check "UTF-16 [$input] status" $? 255
    check "UTF-16 [$input] files" "$(listing)" "in.txt"
    echo old > out.hex
    "$prog" in.txt out.hex 0
    check "UTF-16 [$input] over a file: status" $? 255
    check "UTF-16 [$input] over a file: kept" "$(cat out.hex)" "old"
done

# Start addresses: the addresses of three records.
while read -r start want; do
    fresh
    printf '1\n2\n3\n' > in.txt
    "$prog" in.txt out.hex "$start"
    check "start $start" "$(cut -c4-7 out.hex | head -3 | paste -sd' ')" "$want"
done <<'TABLE'
0 0000 0002 0004
1 0001 0003 0005
-2 fffe 0000 0002
65534 fffe 0000 0002
abc 0000 0002 0004
0x100 0000 0002 0004
TABLE

# More than 32768 words: addresses come round again.
fresh
seq 40000 > in.txt
"$prog" in.txt out.hex 0
check "40000 lines: size" "$(stat -c %s out.hex)" $((17 * 40000 + 11))
check "40000 lines: record 32769" "$(sed -n 32769p out.hex | cut -c1-13)" ":020000008001"

# The whole bytes of one run, arguments after the third ignored, and an
# outside parser reading the words back high byte first.
check "golden list.hex" "$(hexof "$golden/list.hex")" \
    "$(printf ':02010000000af3\r\n:02010200fffffd\r\n:02010400117078\r\n:00000001ff' | od -An -v -tx1 | tr -d ' \n')"
fresh
cp "$golden/list.txt" .
"$prog" list.txt out.hex 256 extra
check "road status" $? 0
check "road bytes" "$(hexof out.hex)" "$(hexof "$golden/list.hex")"
if command -v objcopy >/dev/null; then
    objcopy -I ihex -O binary out.hex out.bin
    check "objcopy" "$(hexof out.bin)" "000affff1170"
else
    bad "objcopy is not installed"
fi

# The input as the output, by the same name, another path, a link or a hard
# link: -2 and the input unchanged. Devices are not refused.
fresh
seq 5 > in.txt
ln -s in.txt link.txt
ln in.txt hard.txt
for out in in.txt ./in.txt "$PWD/in.txt" link.txt hard.txt; do
    "$prog" in.txt "$out" 0
    check "same file [$out] status" $? 254
    check "same file [$out] input" "$(cat in.txt | tr '\n' ' ')" "1 2 3 4 5 "
done
"$prog" /dev/null /dev/null 0
check "/dev/null both sides" $? 0

cd / && finish
