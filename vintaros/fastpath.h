// The fast path of vintaros's conversion: the common short line read in a
// few word-wide operations instead of a byte at a time. convert.h calls it
// for every line that lies whole inside a block, and falls back on the
// chunker wherever it declines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "chunk.h"
#include "word.h"

// The most bytes the fast path reads before a line's LF, once the blanks are
// skipped: a sign or a 0, seven digits and a CR. Such a line must be a chunk
// of its own, read from its start like any line, and not a long line that
// the chunker cuts: it is, while the bytes and the LF stay within
// chunker::length (the CR, which the chunker drops, counted too). A shorter
// chunk length would make the fast path read long lines as one number.
inline constexpr std::ptrdiff_t fast_before = 9;
static_assert(fast_before + 1 <= static_cast<std::ptrdiff_t>(chunker::length),
              "the fast path takes lines of up to fast_before bytes and a LF as one chunk");

// What the fast path looks up rather than tests. By the first byte of a
// line: what to XOR its first 8 bytes with, so that digits become the values
// 0 to 9 and a sign becomes a leading zero; the sign, as a factor of 1 or -1;
// whether blanks come first. By the byte before the LF: whether it is a CR.
//
// And by the line's key, 2 * (bytes before the LF) + (1 after a CR), which
// fixes n, the number of digits there must be (the sign's zero counted): the
// marks of non-digits (see fast_line) that must all be clear, those of bytes
// 0 to n - 1; and the first factor of the combine, 10 * 256 + 1, shifted up
// as far as the n digits must go to end just below the top byte, so that one
// multiplication does the shift and the first step at once, the same modulo
// 2^64. A key for which n is not 0 to 7 gets marks that no line passes: all
// of them, and 0x40 of byte 0, which a digit there always sets.
struct fast_lookup {
    std::array<std::uint64_t, 256> digit_xor{};
    std::array<std::uint32_t, 256> sign{};
    std::array<std::uint8_t, 256> blank{}, cr{};
    std::array<std::uint64_t, 2 * (fast_before + 1)> marks{}, pair_up{};
};
inline constexpr fast_lookup lookup = [] {
    fast_lookup t;
    for (unsigned c = 0; c < 256; c++) {
        t.digit_xor[c] = 0x3030303030303030u;
        t.sign[c] = 1;
    }
    t.digit_xor['+'] = 0x303030303030302bu;
    t.digit_xor['-'] = 0x303030303030302du;
    t.sign['-'] = 0xffffffffu;
    t.blank[' '] = t.blank['\t'] = 1;
    t.cr['\r'] = 1;
    for (unsigned before = 0; before <= static_cast<unsigned>(fast_before); before++)
        for (unsigned cr = 0; cr <= 1; cr++) {
            unsigned key = 2 * before + cr;
            if (before < cr || before > 7 + cr) {
                t.marks[key] = 0x80808080808080c0u;
                continue;
            }
            unsigned n = before - cr;
            t.marks[key] = n == 0 ? 0 : 0x8080808080808080u >> (64 - 8 * n);
            // Seven digits only after a sign or a 0 (see the combine).
            if (n == 7)
                t.marks[key] |= 0x09;
            t.pair_up[key] = std::uint64_t{10 * 256 + 1} << (56 - 8 * n);
        }
    return t;
}();

// Bit i is set where byte i of the 64 at p is a LF. Exact for every byte:
// nothing carries from one byte into the next.
inline std::uint64_t line_feeds(const char* p)
{
    std::uint64_t others = 0;
    for (unsigned i = 0; i < 8; i++) {
        // The top bit of each byte that is not a LF, and those 8 bits
        // gathered into the top byte of the product, in order.
        std::uint64_t e = load_le64(p + 8 * i) ^ 0x0a0a0a0a0a0a0a0au;
        std::uint64_t other = (((e & 0x7f7f7f7f7f7f7f7fu) + 0x7f7f7f7f7f7f7f7fu) | e) & 0x8080808080808080u;
        others |= (other * 0x0002040810204081u) >> 56 << (8 * i);
    }
    return ~others;
}

// The fast path for the common line: blanks (spaces and tabs), an optional
// sign, up to 6 digits (or 7 from a 0) and LF or CR LF, from p to its
// first LF at lf, with p[-1] and 8 bytes from every byte of it readable.
// Stores its word in val and returns true; returns false for any other
// line, which the exact path then reads.
//
// Why it is exact: such a line is a chunk of its own (shorter than
// chunker::length, at most fast_before bytes after the blanks), holds no
// 0x1a, and its only CR stands right before the LF, where dropping it leaves blanks, sign, digits, LF.
// read_decimal of that text skips the blanks, takes the sign and reads the
// digits up to the LF (no digits read as 0), and keeps the low 16 bits of
// the value: the combine below gives those bits exactly.
inline bool fast_line(const char* p, const char* lf, word& val)
{
    auto c = static_cast<unsigned char>(*p);
    // Blanks are rare: skipped a byte at a time. The LF stops the loop. A
    // line as long as a chunk or longer, its LF counted, may be more than
    // one chunk.
    if (lookup.blank[c]) [[unlikely]] {
        if (lf - p + 1 >= static_cast<std::ptrdiff_t>(chunker::length))
            return false;
        while (lookup.blank[static_cast<unsigned char>(*p)])
            p++;
        c = static_cast<unsigned char>(*p);
    }
    // The top bit of a byte marks anything but a digit. Only a byte that is
    // no digit (0x8a and up) can carry into the byte above it, so the lowest
    // of them is always marked, and no digit below it ever is: the n bytes
    // are all digits exactly when none of them is marked. The byte after
    // them is then the CR or the LF, as the key says.
    if (lf - p > fast_before)
        return false;
    std::size_t key = 2 * static_cast<std::size_t>(lf - p) + lookup.cr[static_cast<unsigned char>(lf[-1])];
    std::uint64_t d = load_le64(p) ^ lookup.digit_xor[c];
    if (((d + 0x7676767676767676u) | d) & lookup.marks[key])
        return false;

    // The digits, shifted up to just below the top byte so the places under
    // them are leading zeros, are combined by multiplication: pairs
    // (10a + b) in bytes 0, 2, 4, 6; fours (100a + b) in the 16-bit lanes;
    // and in the top lane the value, 10000 * lane 1 + lane 3. No sum reaches
    // the next lane; the top byte, which holds what ended the digits, only
    // ever reaches bits that are dropped. What the last step adds from below
    // the top lane, lane 2 + 10000 * lane 0, stays below it only when lane 0,
    // the first digit of seven, is 0: hence a 7-digit line must start with a
    // sign or a 0, and a digit there from 1 to 9 sets bit 0 or 3 of byte 0.
    std::uint64_t v = (d * lookup.pair_up[key]) & 0x00ff00ff00ff00ffu;
    v *= 100 * 65536 + 1;
    auto u = static_cast<std::uint32_t>((v * (10000ull << 32 | 1)) >> 48);
    val = static_cast<word>(static_cast<std::uint16_t>(u * lookup.sign[c]));
    return true;
}
