// The fast path against the exact one: the same input, each fed in blocks
// of its own random sizes, must give the same words.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "convert.h"

namespace {

template <bool Fast>
std::vector<word> words(const char* p, std::size_t len, std::uint32_t seed)
{
    std::vector<word> out(len + 1);
    std::size_t count = 0;
    converter cv;
    for (std::size_t i = 0; i < len && !cv.ended();) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = (seed >> 16) % 4 == 0 ? len : 1 + (seed >> 16) % 160;
        n = std::min(n, len - i);
        count += cv.feed<Fast>(p + i, n, out.data() + count);
        i += n;
    }
    count += cv.finish(out.data() + count);
    out.resize(count);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes seed the block sizes of the two paths.
    const char* input = reinterpret_cast<const char*>(data + 2);
    if (words<true>(input, size - 2, data[0]) != words<false>(input, size - 2, data[1]))
        std::abort();
    return 0;
}
