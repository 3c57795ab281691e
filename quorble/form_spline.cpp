#include "form_spline.h"

#include <bit>
#include <cstdint>

// The table is defined by the arithmetic of an x87 extended-precision unit:
// every intermediate result rounded to a 64-bit significand, the named
// working values rounded on to doubles, to nearest with ties to even. That
// rounding is done here in integers, so that every host, whatever its
// long double, writes the same bytes.

namespace {

// A non-negative value m × 2^e.
struct binary {
    std::uint64_t m;
    int e;
};

// hi:lo, a 128-bit unsigned integer. Written out because not every compiler
// has a 128-bit type.
struct u128 {
    std::uint64_t hi, lo;
};

u128 mul(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
    std::uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
    std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
}

// v × 2^e rounded to the given number of significant bits (at most 64), to
// nearest, ties to even. v is first shifted up until its top bit is bit
// 127: then the kept bits are the top of hi and the rest decides the
// rounding.
template <int bits>
binary round_to(u128 v, int e)
{
    if (v.hi == 0 && v.lo == 0)
        return {0, e};
    int z = v.hi ? std::countl_zero(v.hi) : 64 + std::countl_zero(v.lo);
    if (z >= 64)
        v = {v.lo << (z - 64), 0};
    else if (z > 0)
        v = {(v.hi << z) | (v.lo >> (64 - z)), v.lo << z};
    e -= z;
    // The kept bits; the dropped bits, left-aligned; and whether any bit
    // below those is set.
    std::uint64_t m = v.hi, rest = v.lo;
    bool sticky = false;
    if constexpr (bits < 64) {
        m = v.hi >> (64 - bits);
        rest = (v.hi << bits) | (v.lo >> (64 - bits));
        sticky = (v.lo << bits) != 0;
    }
    e += 128 - bits;
    constexpr std::uint64_t half = 1ull << 63;
    if (rest > half || (rest == half && (sticky || (m & 1u)))) {
        if (m == ~0ull >> (64 - bits))
            return {1ull << (bits - 1), e + 1};
        m++;
    }
    return {m, e};
}

binary to_extended(u128 v, int e)
{
    return round_to<64>(v, e);
}

binary to_double(binary x)
{
    return round_to<53>({0, x.m}, x.e);
}

// 1 / d, rounded to extended. Long division gives 66 quotient bits and a
// sticky bit for the remainder, more than the rounding needs.
binary reciprocal(std::uint64_t d)
{
    int s = 65 + (64 - std::countl_zero(d));
    u128 q{0, 0};
    std::uint64_t r = 1;
    for (int k = 0; k < s; k++) {
        r <<= 1;
        q = {(q.hi << 1) | (q.lo >> 63), q.lo << 1};
        if (r >= d) {
            r -= d;
            q.lo |= 1u;
        }
    }
    q = {(q.hi << 1) | (q.lo >> 63), (q.lo << 1) | (r != 0)};
    return to_extended(q, -s - 1);
}

// The extended product a × q truncated toward zero.
std::int64_t scaled(std::uint64_t a, binary q)
{
    binary p = to_extended(mul(a, q.m), q.e);
    if (p.e >= 0)
        return static_cast<std::int64_t>(p.m << p.e);
    return p.e <= -64 ? 0 : static_cast<std::int64_t>(p.m >> -p.e);
}

word wrap(std::int64_t v)
{
    return static_cast<word>(static_cast<std::uint16_t>(v));
}

} // namespace

word* form_spline(word* x, word n, word mas)
{
    if (n < 1)
        return x;
    std::uint64_t un = static_cast<std::uint64_t>(n);
    binary q = to_double(reciprocal(2 * un * un * un));
    if (mas < 10)
        mas = 10;
    q = to_double(to_extended(mul(static_cast<std::uint64_t>(mas), q.m), q.e));
    std::int64_t nn = n;
    for (std::int64_t i = 0; i < n; i++) {
        // A, B and C are integers below 2^49, exact in a double, in extended
        // and here alike, and never negative for 0 <= i < n; only the scaling
        // by q rounds.
        std::int64_t a = i * (nn - i) * (nn - i);
        std::int64_t b = 3 * i * i * i - 5 * nn * i * i + 2 * nn * nn * nn;
        std::int64_t c = -3 * i * i * i + 4 * nn * i * i + nn * nn * i;
        word s1 = wrap(-scaled(static_cast<std::uint64_t>(a), q));
        word s2 = wrap(scaled(static_cast<std::uint64_t>(b), q));
        word s3 = wrap(scaled(static_cast<std::uint64_t>(c), q));
        x[i] = s1;
        x[n + i] = s2;
        x[2 * n + i] = s3;
        // The remainder, so that every row adds up to mas exactly.
        x[3 * n + i] = wrap(std::int64_t{mas} - s1 - s2 - s3);
    }
    return x;
}
