/* Catmull-Rom interpolation as a fixed-point DSP does it, from the four
 * tables that `quorble n bits 0` writes, read back as raw images
 * (objcopy -I ihex -O binary splXXX0k.hex segk.bin: 16-bit words, high
 * byte first). Every product and sum is a 32-bit integer; the shift that
 * divides out the scale is arithmetic, as a DSP's shifter is (and as gcc
 * and clang define >> on a negative int).
 *
 * It checks first that every row of the tables adds up to the scale
 * 2^(bits-2), which a change of any one bit of any word breaks. Then it
 * interpolates a test signal (signal.bin, also 16-bit words) at every
 * row between every two samples that have both neighbours, and compares
 * each result with the exact Catmull-Rom value in double. Prints the
 * largest difference in LSBs of the sample and exits 1 when it is more
 * than limit, the worst case at the rows with the shift that
 * scripts/error-table --limit computes for the table.
 *
 * usage: catmull_rom n bits limit seg1.bin seg2.bin seg3.bin seg4.bin signal.bin */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Reads a file of big-endian 16-bit words; returns how many. */
static long load(const char *path, int16_t *w, long max) {
    FILE *f = fopen(path, "rb");
    long k = 0;
    int hi, lo;
    if (!f) {
        perror(path);
        exit(2);
    }
    while (k < max && (hi = getc(f)) != EOF && (lo = getc(f)) != EOF)
        w[k++] = (int16_t)(uint16_t)(hi << 8 | lo);
    fclose(f);
    return k;
}

int main(int argc, char **argv) {
    static int16_t seg[4][8191], sig[65536];
    if (argc != 9) {
        fprintf(stderr, "usage: catmull_rom n bits limit seg1.bin seg2.bin seg3.bin seg4.bin signal.bin\n");
        return 2;
    }
    long n = atol(argv[1]), len;
    int bits = atoi(argv[2]);
    double limit = atof(argv[3]);
    for (int k = 0; k < 4; k++)
        if (load(argv[4 + k], seg[k], n) != n) {
            fprintf(stderr, "%s: fewer than %ld words\n", argv[4 + k], n);
            return 2;
        }
    for (long i = 0; i < n; i++)
        if (seg[0][i] + seg[1][i] + seg[2][i] + seg[3][i] != 1L << (bits - 2)) {
            printf("row %ld of the tables adds up to %d, not %ld\n", i, seg[0][i] + seg[1][i] + seg[2][i] + seg[3][i],
                   1L << (bits - 2));
            return 1;
        }
    printf("every row of the tables adds up to %ld\n", 1L << (bits - 2));
    len = load(argv[8], sig, 65536);
    /* With samples of up to 16 bits and a weight of 1 at 2^14, no sum
     * leaves 32 bits: |sum| <= 1.25 * 2^14 * 2^15 < 2^31. */
    double largest = 0;
    long outputs = 0;
    for (long j = 1; j + 2 < len; j++)
        for (long i = 0; i < n; i++) {
            const int16_t *p = &sig[j - 1];
            int32_t sum = seg[0][i] * p[0] + seg[1][i] * p[1] + seg[2][i] * p[2] + seg[3][i] * p[3];
            int32_t y = sum >> (bits - 2);
            double s = (double)i / (double)n;
            double exact = ((-s * s * s + 2 * s * s - s) * p[0] + (3 * s * s * s - 5 * s * s + 2) * p[1] +
                            (-3 * s * s * s + 4 * s * s + s) * p[2] + (s * s * s - s * s) * p[3]) /
                           2;
            double d = y > exact ? y - exact : exact - y;
            if (d > largest)
                largest = d;
            outputs++;
        }
    printf("%ld outputs; largest difference from exact Catmull-Rom %.3f LSB (limit %.6f)\n", outputs, largest, limit);
    return largest <= limit && outputs > 0 ? 0 : 1;
}
