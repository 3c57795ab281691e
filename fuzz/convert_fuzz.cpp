// Whole conversions, in memory: for any input, read in blocks of random
// sizes, and any start address, one record per chunk, each the exact record
// form the writer promises (valid checksum, consecutive addresses) holding
// the decimal reading of its chunk.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert.h"
#include "hexrec.h"
#include "reference.h"

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

REF_UNTRACED unsigned hex(const char* s, std::size_t n)
{
    unsigned v = 0;
    for (std::size_t i = 0; i < n; i++) {
        char c = s[i];
        require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    // The first two bytes are the start address, the third seeds the sizes
    // of the reads; the rest is the input.
    auto start = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    std::uint32_t seed = data[2];
    const char* input = reinterpret_cast<const char*>(data + 3);
    std::size_t len = size - 3;

    std::vector<word> vals(len + 1);
    std::size_t count = 0;
    converter cv;
    for (std::size_t i = 0; i < len && !cv.ended();) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % 160, len - i);
        count += cv.feed(input + i, n, vals.data() + count);
        i += n;
    }
    count += cv.finish(vals.data() + count);
    std::vector<std::array<char, 15>> records;
    records.reserve(count);
    for (std::size_t k = 0; k < count; k++)
        records.push_back(hexrec_format_word(static_cast<word>(start + 2 * k), vals[k]));

    std::vector<std::string> chunks = ref_chunks(std::string(input, len));
    require(records.size() == chunks.size());
    for (std::size_t k = 0; k < chunks.size(); k++) {
        const char* rec = records[k].data();
        require(rec[0] == ':' && hex(rec + 1, 2) == 2 && hex(rec + 7, 2) == 0);
        unsigned sum = 0;
        for (std::size_t i = 1; i < 15; i += 2)
            sum += hex(rec + i, 2);
        require(sum % 256 == 0);
        require(hex(rec + 3, 4) == ((start + 2 * k) & 0xffffu));
        require(hex(rec + 9, 4) == ref_decimal(chunks[k]));
    }
    return 0;
}
