#!/usr/bin/python3
"""The interpolator's reference, read from the HEX files with Python's
intelhex, a reader of its own, independent of the converter that made the
simulator's memories.

Checks the four tables first: every row adds up to the scale 2^(bits-2),
segments 1 to 3 are each within 1 of their exact Catmull-Rom weight times
the scale, segment 4 within 3. Then writes, one hex value a line, the
outputs y = (seg1[i] p0 + seg2[i] p1 + seg3[i] p2 + seg4[i] p3) >> (bits - 2)
for every sample j of the signal that has both neighbours (p0..p3 the
samples j-1 to j+2) and every row i, in that order, as (w+1)-bit two's
complement: what the testbench reads as expected.mem.

usage: reference.py n bits w seg1.hex seg2.hex seg3.hex seg4.hex signal.hex >expected.mem
"""
import sys

from intelhex import IntelHex


def words(path, count):
    ih = IntelHex(path)
    start = ih.minaddr()
    out = []
    for k in range(count):
        v = ih[start + 2 * k] << 8 | ih[start + 2 * k + 1]
        out.append(v - 65536 if v >= 32768 else v)
    return out


n, bits, w = (int(a) for a in sys.argv[1:4])
mas = 1 << (bits - 2)
seg = [words(p, n) for p in sys.argv[4:8]]
ih = IntelHex(sys.argv[8])
signal = words(sys.argv[8], len(ih) // 2)

# The exact weights times 2n^3, at s = i/n.
def exact(i):
    return (-(i**3) + 2 * n * i * i - n * n * i, 3 * i**3 - 5 * n * i * i + 2 * n**3,
            -3 * i**3 + 4 * n * i * i + n * n * i, i**3 - n * i * i)


bad = 0
for i in range(n):
    row = [seg[k][i] for k in range(4)]
    off = [abs(row[k] * 2 * n**3 - mas * e) for k, e in enumerate(exact(i))]
    if sum(row) != mas or max(off[:3]) > 2 * n**3 or off[3] > 3 * 2 * n**3:
        print("reference: row %d of the tables is %s, not Catmull-Rom at the scale %d" % (i, row, mas), file=sys.stderr)
        bad += 1
if bad:
    sys.exit(1)

for j in range(1, len(signal) - 2):
    p = signal[j - 1 : j + 3]
    for i in range(n):
        y = sum(seg[k][i] * p[k] for k in range(4)) >> (bits - 2)
        print("%0*x" % ((w + 4) // 4, y & ((1 << (w + 1)) - 1)))
