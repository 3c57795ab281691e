// vintaros: converts a text file of decimal integers, one per line, into an
// Intel HEX file of 16-bit words, one record per line.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "hexrec.h"
#include "host.h"

int main(int argc, char** argv)
{
    // The arguments are counted as the host splits them.
    argv = host_args(argc, argv);
    if (!argv)
        return -2;
    if (argc < 4) {
        std::puts("\n Converted int decimal data to intel hex format \n");
        std::puts("synt: vintaros <filein> <fileout> <start addres> \n");
        return 0;
    }

    // Binary, so that every host sees the same bytes; the carriage returns
    // are dropped where the input is cut into chunks.
    std::FILE* in = host_open_read(argv[1]);
    if (!in)
        return -1;
    std::setvbuf(in, nullptr, _IONBF, 0);

    // One large block per read, straight into an aligned buffer (the kernel
    // copies into it much faster); the list is never held whole. The first
    // block is read before the output is touched, so that an input that
    // cannot be read (a directory, say) leaves the output as it was.
    alignas(64) static char buf[1 << 16];
    constexpr std::size_t slice = 8192;
    static word vals[slice];
    // Both touched whole at once, so that a short list runs in the same
    // memory as a long one.
    std::memset(buf, 0, sizeof buf);
    std::memset(vals, 0, sizeof vals);
    std::size_t got = std::fread(buf, 1, sizeof buf, in);
    if (std::ferror(in)) {
        std::fclose(in);
        return -1;
    }
    // Windows editors may start a list with a byte-order mark. UTF-8's is
    // no number and is skipped, or it would take the first line's value
    // with it. A list in UTF-16 has a NUL in every character and would read
    // as zeros: it is refused, before the output is touched.
    std::size_t from = 0;
    if (got >= 2 && (std::memcmp(buf, "\xff\xfe", 2) == 0 || std::memcmp(buf, "\xfe\xff", 2) == 0)) {
        std::fclose(in);
        return -1;
    }
    if (got >= 3 && std::memcmp(buf, "\xef\xbb\xbf", 3) == 0)
        from = 3;

    // An output that is the input itself, under any name or link, is
    // refused: where it has to be written in place, that would empty the
    // input before it is read.
    if (host_same_file(argv[2], in)) {
        std::fclose(in);
        return -2;
    }
    hexrec_writer* w = hexrec_new();
    if (!w || !hexrec_open(w, argv[2], read_decimal(argv[3]))) {
        hexrec_free(w);
        std::fclose(in);
        return -2;
    }

    // Converted a slice at a time, so that the words stay in the cache
    // between the converter and the writer. A slice of n bytes gives at most
    // n words, and the end of the input one more.
    // The first write that fails ends the conversion: an endless input
    // (/dev/zero) on a full disk would otherwise be read for ever.
    converter cv;
    bool written = true;
    while (got > 0 && written) {
        for (std::size_t at = from; at < got && !cv.ended() && written; at += slice)
            written = hexrec_put_words(w, vals, cv.feed(buf + at, std::min(slice, got - at), vals));
        if (cv.ended() || !written)
            break;
        got = std::fread(buf, 1, sizeof buf, in);
        from = 0;
    }

    // After a later read failure the output is half a conversion: it is
    // given up, and the name keeps what it held; so after a failed write.
    // The input is closed first: its descriptor may be the one that a
    // file copied into place needs under a low limit.
    int status = 0;
    bool failed = std::ferror(in);
    std::fclose(in);
    if (failed || !written) {
        hexrec_discard(w);
        status = failed ? -1 : -2;
    } else {
        hexrec_put_words(w, vals, cv.finish(vals));
        hexrec_put_end(w);
        if (!hexrec_close(w) || !host_commit())
            status = -2;
    }
    hexrec_free(w);
    return status;
}
