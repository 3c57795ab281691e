// vintaros: converts a text file of decimal integers, one per line, into an
// Intel HEX file of 16-bit words, one record per line.

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "chunk.h"
#include "hexrec.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::puts("\n Converted int decimal data to intel hex format \n");
        std::puts("synt: vintaros <filein> <fileout> <start addres> \n");
        return 0;
    }

    // Binary, so that every host sees the same bytes; the carriage returns
    // are dropped by the chunker itself.
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in)
        return -1;
    std::setvbuf(in, nullptr, _IONBF, 0);

    // Opening the output truncates it: if it is the input itself, under
    // whatever name or link, refuse before anything is lost. Devices such as
    // /dev/null are no such risk.
    std::error_code ec;
    bool same = std::filesystem::is_regular_file(argv[1], ec) && std::filesystem::equivalent(argv[1], argv[2], ec);
    hexrec_writer* w = same ? nullptr : hexrec_open(argv[2], read_decimal(argv[3]));
    if (!w) {
        std::fclose(in);
        return -2;
    }

    // One large block per read; the list is never held whole.
    std::vector<char> buf(1 << 16);
    chunker ck;
    auto put = [w](std::string_view str) { hexrec_put_word(w, read_decimal(str)); };
    std::size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), in)) > 0 && ck.feed(buf.data(), got, put)) {
    }
    // After a read failure the half-read chunk is dropped: it may be cut
    // anywhere, and a wrong word is worse than a missing one.
    bool read_failed = std::ferror(in) != 0;
    if (!read_failed)
        ck.finish(put);

    hexrec_put_end(w);
    bool written = hexrec_close(w);
    std::fclose(in);
    if (read_failed)
        return -1;
    if (!written)
        return -2;
    return 0;
}
