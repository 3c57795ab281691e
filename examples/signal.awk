# The test signal of the interpolators, one sample a line, w-bit samples
# (awk -v w=16 -f signal.awk): a ramp from the lowest sample up, a step
# from the lowest to the highest, and a sine of 24 samples a period.
BEGIN {
    fs = 2 ^ (w - 1)
    for (i = 0; i < 16; i++) print -fs + i * fs / 8
    for (i = 0; i < 8; i++) print (i < 4 ? -fs : fs - 1)
    for (i = 0; i < 24; i++) printf "%d\n", (fs - 1) * sin(6.283185307179586 * i / 24)
}
