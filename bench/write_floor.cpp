// The floor under any converter of a list: reads the list in vintaros's
// blocks and writes as many bytes as its output in vintaros's batches, with
// no conversion between. What the benchmark measures vintaros against, so
// that what the conversion costs shows in the same run as cp.
// usage: write_floor LIST OUT BYTES

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hexrec.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!in || !out)
        return 1;
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::setvbuf(out, nullptr, _IONBF, 0);
    alignas(64) static char buf[1 << 16];
    alignas(64) static char batch[17 * hexrec_batch];
    std::memset(buf, 0, sizeof buf);
    std::memset(batch, '0', sizeof batch);
    while (std::fread(buf, 1, sizeof buf, in) > 0) {
    }
    for (unsigned long long left = std::strtoull(argv[3], nullptr, 10); left > 0;) {
        std::size_t k = left < sizeof batch ? static_cast<std::size_t>(left) : sizeof batch;
        if (std::fwrite(batch, 1, k, out) != k)
            return 1;
        left -= k;
    }
    return std::ferror(in) || std::fclose(out) != 0 ? 1 : 0;
}
