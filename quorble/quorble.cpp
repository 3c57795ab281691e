// quorble: writes the four Catmull-Rom basis functions, sampled at n points
// and scaled to a fixed-point full scale, as four Intel HEX files of words.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "form_spline.h"
#include "hexrec.h"
#include "host.h"

int main(int argc, char** argv)
{
    // The arguments are counted as the host splits them.
    argv = host_args(argc, argv);
    if (!argv)
        return -3;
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
    // characters end at position 5, and an empty text leaves the template's
    // 0. A character that could lead elsewhere or mean something to a
    // file system (a separator, a drive or stream colon, a wildcard, a
    // control or non-ASCII byte) becomes '_', so that the files land in the
    // current folder under the same four names on every host.
    char fname[40] = "spl00001.hex";
    const char* text = argv[1];
    int nc = n >= 100 ? 3 : n >= 10 ? 2 : 1;
    for (int k = 0; k < nc && text[k] != '\0'; k++) {
        auto c = static_cast<unsigned char>(text[k]);
        bool plain = c >= 0x20 && c < 0x7f && !std::strchr("/\\:*?\"<>|", c);
        fname[6 - nc + k] = plain ? static_cast<char>(c) : '_';
    }

    // At most 65535 bytes of table. Everything is allocated before any file
    // is touched, and with calloc rather than new: a refused allocation is a
    // status, never an abort, and leaves the disk as it was.
    if (n > 8191)
        return -3;
    auto* x = static_cast<word*>(std::calloc(4 * static_cast<std::size_t>(n), sizeof(word)));
    hexrec_writer* w = hexrec_new();
    if (!x || !w) {
        std::free(x);
        hexrec_free(w);
        return -3;
    }

    form_spline(x, n, mas);

    int status = 0;
    for (int k = 1; k <= 4 && status == 0; k++) {
        fname[7] = static_cast<char>('0' + k);
        if (!hexrec_open(w, fname, start)) {
            status = -4;
            break;
        }
        hexrec_put_words(w, x + (k - 1) * n, static_cast<std::size_t>(n));
        hexrec_put_end(w);
        // A file that did not reach the disk whole is as bad as one that
        // could not be created: the name keeps its old file, and the run
        // stops here.
        if (!hexrec_close(w))
            status = -4;
    }
    // The files that were written whole go in place together, after one
    // flush, even when a later one failed: 1 to k-1 are then complete.
    if (!host_commit())
        status = -4;
    hexrec_free(w);
    std::free(x);
    return status;
}
