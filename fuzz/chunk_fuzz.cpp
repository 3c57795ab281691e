// The chunker, for any bytes fed in reads of any sizes: the same chunks for
// every split, each of 1 to 31 characters, only the last without a line
// feed, and together the input with its CRs removed, cut at the first 0x1a.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunk.h"
#include "reference.h"

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte seeds the sizes of the reads; the rest is the input.
    std::uint32_t seed = data[0];
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string> got;
    chunker ck;
    auto emit = [&](std::string_view s) { got.emplace_back(s); };
    for (std::size_t i = 0; i < input.size();) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = (seed >> 16) % 8 == 0 ? 4096 : 1 + (seed >> 16) % 40;
        n = std::min(n, input.size() - i);
        if (!ck.feed(input.data() + i, n, emit))
            break;
        i += n;
    }
    ck.finish(emit);

    require(got == ref_chunks(input));
    std::string joined;
    for (std::size_t k = 0; k < got.size(); k++) {
        require(!got[k].empty() && got[k].size() <= 31);
        require(k + 1 == got.size() || got[k].back() == '\n' || got[k].size() == 31);
        require(got[k].find('\n') == std::string::npos || got[k].find('\n') == got[k].size() - 1);
        joined += got[k];
    }
    require(joined == ref_text(input));
    return 0;
}
