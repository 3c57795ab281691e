// Eight bytes at a time, in a fixed byte order: the first byte in memory is
// the lowest of the number on every host, big-endian ones included. On
// little-endian hosts each is one plain load or store.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline std::uint64_t swap_bytes(std::uint64_t x)
{
    x = (x & 0x00ff00ff00ff00ffu) << 8 | (x >> 8 & 0x00ff00ff00ff00ffu);
    x = (x & 0x0000ffff0000ffffu) << 16 | (x >> 16 & 0x0000ffff0000ffffu);
    return x << 32 | x >> 32;
}

inline std::uint64_t load_le64(const char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        x = swap_bytes(x);
    return x;
}

inline void store_le64(char* p, std::uint64_t x)
{
    if constexpr (std::endian::native == std::endian::big)
        x = swap_bytes(x);
    std::memcpy(p, &x, 8);
}

inline void store_le16(char* p, unsigned x)
{
    auto v = static_cast<std::uint16_t>(x);
    if constexpr (std::endian::native == std::endian::big)
        v = static_cast<std::uint16_t>(v << 8 | v >> 8);
    std::memcpy(p, &v, 2);
}
