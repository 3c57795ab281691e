// quorble: writes the four Catmull-Rom basis functions, sampled at n points
// and scaled to a fixed-point full scale, as four Intel HEX files of words.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "form_spline.h"
#include "hexrec.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::puts("\n Write base spline data to intel hex format \n");
        std::puts("synt: quorble <length in fragment> <number bits (<=16)> <start addres> \n");
        return 0;
    }

    word nbit = static_cast<word>(static_cast<std::uint16_t>(read_decimal(argv[2])) - 1u);
    if (nbit < 4)
        nbit = 4;
    // 2^(nbit-1) kept to 16 bits: 16 bits give 16384, 17 give the pattern
    // 8000, and more give 0, which the table raises to 10 like any small scale.
    word mas = nbit <= 16 ? static_cast<word>(static_cast<std::uint16_t>(1u << (nbit - 1))) : 0;

    word start = read_decimal(argv[3]);

    word n = read_decimal(argv[1]);
    if (n < 2)
        n = 2;

    // The name shows the length as it was typed: its first one, two or three
    // characters end at position 5. An empty text leaves the template's 0, and
    // a leading '/' becomes '_', so that the files always land in the current
    // directory under four different names.
    char fname[40] = "spl00001.hex";
    const char* text = argv[1];
    int nc = n >= 100 ? 3 : n >= 10 ? 2 : 1;
    for (int k = 0; k < nc && text[k] != '\0'; k++)
        fname[6 - nc + k] = text[k] == '/' ? '_' : text[k];

    // At most 65535 bytes of table.
    if (n > 8191)
        return -3;
    std::unique_ptr<word[]> x(new (std::nothrow) word[4 * n]());
    if (!x)
        return -3;

    form_spline(x.get(), n, mas);

    for (int k = 1; k <= 4; k++) {
        fname[7] = static_cast<char>('0' + k);
        hexrec_writer* w = hexrec_open(fname, start);
        if (!w)
            return -4;
        for (int i = 0; i < n; i++)
            hexrec_put_word(w, x[(k - 1) * n + i]);
        hexrec_put_end(w);
        // A file that did not reach the disk whole is as bad as one that
        // could not be created: stop here.
        if (!hexrec_close(w))
            return -4;
    }
    return 0;
}
