// Prints one FNV-1a digest of every basis table the command line can ask
// for (n from 2 to 8191, each scale it can pass), so that two builds can be
// compared over the whole domain in one run.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "form_spline.h"

int main()
{
    const word scales[] = {10, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
    std::vector<word> x(4 * 8191);
    std::uint64_t h = 14695981039346656037u;
    for (word mas : scales)
        for (word n = 2; n <= 8191; n++) {
            form_spline(x.data(), n, mas);
            for (int i = 0; i < 4 * n; i++) {
                auto v = static_cast<std::uint16_t>(x[i]);
                h = (h ^ (v & 0xffu)) * 1099511628211u;
                h = (h ^ (v >> 8)) * 1099511628211u;
            }
        }
    std::printf("%016llx\n", static_cast<unsigned long long>(h));
    return 0;
}
