// The whole conversion of a decimal list into words, for main and the fuzz
// targets alike: bytes in, in blocks of any size, one word out per chunk.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bytes.h"
#include "chunk.h"
#include "word.h"

// What the first byte of a line tells the fast path, looked up rather than
// tested: the shift past a sign (0 or 8), whether the value is negated (as a
// mask), whether blanks come first; and whether a byte is a CR, as the shift
// it adds to where the digits end (0 or 8).
struct first_byte {
    std::array<std::uint8_t, 256> sign_shift{}, blank{}, cr_shift{};
    std::array<std::uint32_t, 256> neg_mask{};
};
inline constexpr first_byte first_bytes = [] {
    first_byte t;
    t.sign_shift['+'] = t.sign_shift['-'] = 8;
    t.neg_mask['-'] = 0xffffffffu;
    t.blank[' '] = t.blank['\t'] = 1;
    t.cr_shift['\r'] = 8;
    return t;
}();

// The fast path for the common chunk: a line of blanks (spaces and tabs),
// an optional sign, up to 7 digits and LF or CR LF, at most 8 bytes after
// the blanks, at p, with p[-1] and 16 bytes from p readable. Returns where
// the next line starts, with the line's word in val, or nullptr for any
// other line, which the exact path then reads.
//
// Why it is exact: such a line is a chunk of its own (at most 16 bytes, far
// below 31 characters), holds no 0x1a, and its only CR stands right before
// the LF, where dropping it leaves blanks, sign, digits, LF. read_decimal of
// that text skips the blanks, takes the sign and reads the digits up to the
// LF (no digits read as 0); 7 digits are below 2^32, so the value here is
// exact before it is cut to 16 bits as read_decimal cuts it.
//
// The line's length comes from its LF alone, so the step to the next line
// waits for one load and a few operations, not for the digits: the reading
// of one line overlaps that of the next.
inline const char* fast_chunk(const char* p, word& val)
{
    std::uint64_t x = load_le64(p);
    // Leading blanks are rare: skipped a byte at a time, so that the common
    // line pays for one test only and the loop holds no constants, and the
    // line read again from after them.
    unsigned blanks = 0;
    if (first_bytes.blank[x & 0xffu]) {
        while (blanks < 8 && first_bytes.blank[static_cast<unsigned char>(p[blanks])])
            blanks++;
        if (blanks == 8)
            return nullptr;
        p += blanks;
        x = load_le64(p);
    }
    // The first LF, as the index of the top bit of its byte (the borrow in
    // this test can mark a byte above a true match, never one below it).
    std::uint64_t e = x ^ 0x0a0a0a0a0a0a0a0au;
    std::uint64_t lf = (e - 0x0101010101010101u) & ~e & 0x8080808080808080u;
    if (lf == 0)
        return nullptr;
    auto at_lf = static_cast<unsigned>(std::countr_zero(lf));
    std::ptrdiff_t len = at_lf / 8 + 1;
    unsigned cr = first_bytes.cr_shift[static_cast<unsigned char>(p[len - 2])];

    // Digits become the values 0 to 9; the top bit of a byte marks anything
    // else. Only a byte that is no digit (0x8a and up) can carry into the
    // byte above it, so the lowest mark is always right, and only the
    // lowest is used. The LF, or the zero shifted in after a sign, is always
    // such a byte.
    unsigned sign = first_bytes.sign_shift[x & 0xffu];
    std::uint64_t d = (x >> sign) ^ 0x3030303030303030u;
    std::uint64_t other = ((d + 0x7676767676767676u) | d) & 0x8080808080808080u;
    auto at_other = static_cast<unsigned>(std::countr_zero(other));
    // The digits must run from the sign up to the CR or LF.
    if (sign + at_other + cr != at_lf)
        return nullptr;

    // Shift the digits up to just below the top byte, so the places under
    // them are leading zeros, then combine neighbours by multiplication:
    // pairs (10a + b), fours (100a + b), eights (10000a + b). No sum reaches
    // the next lane, except in the last two steps, where what spills over
    // lands above the 16 bits that are kept. The top byte, which holds what
    // ended the digits, only ever reaches bits that are dropped.
    std::uint64_t v = d << (at_other ^ 63);
    v = (v * (10 * 256 + 1)) & 0x00ff00ff00ff00ffu;
    v = (v * (100 * 65536 + 1)) >> 16;
    std::uint32_t u = static_cast<std::uint32_t>(v >> 32) + 10000u * static_cast<std::uint32_t>(v);
    std::uint32_t neg = first_bytes.neg_mask[x & 0xffu];
    val = static_cast<word>(static_cast<std::uint16_t>((u ^ neg) - neg));
    return p + len;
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
        const char* begin = p;
        const char* end = p + n;
        while (p != end && !ended_) {
            if constexpr (Fast) {
                // The fast path looks one byte back, so never at the first.
                if (ck_.between_chunks() && n >= 16 && p != begin) {
                    p = fast_lines(p, end - 16, o);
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
    // The fast path over the lines that start at p up to last, with their
    // words stored at o; returns where it stopped. A function of its own, so
    // that the loop has the registers to itself and keeps its constants in
    // them.
    [[gnu::noinline]] static const char* fast_lines(const char* p, const char* last, word*& o)
    {
        word* at = o;
        while (p <= last) {
            const char* next = fast_chunk(p, *at);
            if (!next)
                break;
            at++;
            p = next;
        }
        o = at;
        return p;
    }

    chunker ck_;
    bool ended_ = false;
};
