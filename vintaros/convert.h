// The whole conversion of a decimal list into words, for main and the fuzz
// targets alike: bytes in, in blocks of any size, one word out per chunk.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bytes.h"
#include "chunk.h"
#include "word.h"

// The fast path for the common chunk: a line of blanks (spaces and tabs),
// an optional sign, 1 to 7 digits and LF or CR LF, at most 8 bytes after
// the blanks, at p, with 16 bytes readable there. Returns the bytes of the
// line, with its word in val, or 0 for any other line, which the exact path
// then reads.
//
// Why it is exact: such a line is a chunk of its own (at most 16 bytes, far
// below 31 characters), holds no 0x1a, and its only CR stands right before
// the LF, where dropping it leaves blanks, sign, digits, LF. read_decimal of
// that text skips the blanks, takes the sign and reads the digits up to the
// LF; 7 digits are below 2^32, so the value here is exact before it is cut
// to 16 bits as read_decimal cuts it.
//
// The line's length comes from its LF alone, so the step to the next line
// waits for one load and a few operations, not for the digits: the reading
// of one line overlaps that of the next.
inline std::size_t fast_chunk(const char* p, word& val)
{
    std::uint64_t x = load_le64(p);
    // Leading blanks are rare: counted apart, so that the common line pays
    // for one test only, and the line read again from after them. These
    // tests are exact for every byte: nothing carries into the next byte.
    unsigned blanks = 0;
    if ((x & 0xffu) == ' ' || (x & 0xffu) == '\t') {
        std::uint64_t sp = x ^ 0x2020202020202020u, tab = x ^ 0x0909090909090909u;
        std::uint64_t not_sp = ((sp & 0x7f7f7f7f7f7f7f7fu) + 0x7f7f7f7f7f7f7f7fu) | sp;
        std::uint64_t not_tab = ((tab & 0x7f7f7f7f7f7f7f7fu) + 0x7f7f7f7f7f7f7f7fu) | tab;
        std::uint64_t rest = not_sp & not_tab & 0x8080808080808080u;
        if (rest == 0)
            return 0;
        blanks = static_cast<unsigned>(std::countr_zero(rest) / 8);
        x = load_le64(p + blanks);
    }
    // The first LF (the borrow in this test can mark a byte above a true
    // match, never one below it).
    std::uint64_t e = x ^ 0x0a0a0a0a0a0a0a0au;
    std::uint64_t lf = (e - 0x0101010101010101u) & ~e & 0x8080808080808080u;
    if (lf == 0)
        return 0;
    auto len = static_cast<unsigned>(std::countr_zero(lf) / 8 + 1);

    unsigned first = x & 0xffu;
    unsigned neg = first == '-';
    unsigned sign = neg | static_cast<unsigned>(first == '+');
    // Digits become the values 0 to 9; the top bit of a byte marks anything
    // else. Only a byte that is no digit (0x8a and up) can carry into the
    // byte above it, so the lowest mark is always right, and only the
    // lowest is used. The LF, or the zero shifted in after a sign, is always
    // such a byte.
    std::uint64_t d = (x >> (8 * sign)) ^ 0x3030303030303030u;
    std::uint64_t other = ((d + 0x7676767676767676u) | d) & 0x8080808080808080u;
    auto nd = static_cast<unsigned>(std::countr_zero(other) / 8);
    unsigned cr = (x >> (8 * (sign + nd)) & 0xffu) == '\r';
    if (nd == 0 || sign + nd + cr + 1 != len)
        return 0;

    // Shift the digits to the top, so the places above them are leading
    // zeros, then combine neighbours by multiplication: pairs (10a + b),
    // fours (100a + b), eights (10000a + b). No sum reaches the next lane.
    std::uint64_t v = d << (8 * (8 - nd));
    v = (v * (10 * 256 + 1)) >> 8;
    v = ((v & 0x00ff00ff00ff00ffu) * (100 * 65536 + 1)) >> 16;
    auto u = static_cast<std::uint32_t>(((v & 0x0000ffff0000ffffu) * (10000ull << 32 | 1)) >> 32);
    u = (u ^ (0u - neg)) + neg;
    val = static_cast<word>(static_cast<std::uint16_t>(u));
    return blanks + len;
}

// Turns the bytes of a decimal list, fed in blocks of any size, into one
// word per chunk, in order. Common chunks that lie whole inside a block take
// the fast path; everything else (white space, long lines, a CR elsewhere,
// 0x1a, a chunk cut by the end of a block) goes through the chunker and
// read_decimal. The words never depend on where the blocks end.
class converter {
public:
    // Stores the words of the chunks that the n bytes complete at out, which
    // has room for n words (no chunk is shorter than a byte), and returns
    // how many. After a 0x1a nothing more is input: ended() tells. Fast =
    // false takes the exact path for everything, to check the fast one by.
    template <bool Fast = true>
    std::size_t feed(const char* p, std::size_t n, word* out)
    {
        word* o = out;
        auto emit = [&o](std::string_view str) { *o++ = read_decimal(str); };
        const char* end = p + n;
        while (p != end && !ended_) {
            if constexpr (Fast) {
                if (ck_.between_chunks() && n >= 16) {
                    const char* last = end - 16;
                    std::size_t k;
                    while (p <= last && (k = fast_chunk(p, *o)) != 0) {
                        o++;
                        p += k;
                    }
                    if (p == end)
                        break;
                }
            }
            p = ck_.feed_one(p, end, emit);
            ended_ = p == nullptr;
        }
        return static_cast<std::size_t>(o - out);
    }

    bool ended() const
    {
        return ended_;
    }

    // The input has ended: a last line without a line feed gives its word.
    // Returns 0 or 1, the words stored at out.
    std::size_t finish(word* out)
    {
        std::size_t k = 0;
        ck_.finish([&](std::string_view str) { out[k++] = read_decimal(str); });
        return k;
    }

private:
    chunker ck_;
    bool ended_ = false;
};
