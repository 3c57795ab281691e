// vintaros: the decimal list converter. Its main (vintaros.cpp) reads the
// list and writes the file with hexrec/; this is the whole conversion of a
// list into words, for main and the fuzz targets alike: bytes in, in blocks
// of any size, cut into chunks by chunk.h, one word out per chunk, read with
// word/'s decimal reading.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#include "bytes.h"
#include "chunk.h"
#include "word.h"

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
    std::array<std::uint64_t, 20> marks{}, pair_up{};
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
    for (unsigned before = 0; before <= 9; before++)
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
// chunker::length, at most 9 bytes after the blanks), holds no 0x1a, and its only CR stands right
// before the LF, where dropping it leaves blanks, sign, digits, LF.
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
    if (lf - p > 9)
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

// The exact path's hand-over to the converter: each chunk's word stored at
// at, which then steps on.
inline auto words_at(word*& at)
{
    return [&at](std::string_view str) { *at++ = read_decimal(str); };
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
        auto emit = words_at(o);
        const char* begin = p;
        const char* end = p + n;
        while (p != end && !ended_) {
            // The fast path looks one byte back, so never at the first; and
            // for a few bytes the copy would cost more than it saves.
            if (Fast && ck_.between_chunks() && p != begin && end - p >= 16) {
                p = end - p >= window_margin ? fast_lines(p, end, o) : fast_tail(p, end, o);
                if (ended_ || p == end)
                    break;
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
        word* at = out;
        ck_.finish(words_at(at));
        return static_cast<std::size_t>(at - out);
    }

private:
    // A window of 64 bytes is searched for LFs at once, and a line's first 8
    // bytes are read from anywhere in it: this much must be left.
    static constexpr std::ptrdiff_t window_margin = 64 + 8;

    // The words of the lines from p that end in the windows of 64 bytes
    // that fit before end, stored at o; returns where the next line starts,
    // or nullptr after a 0x1a.
    // The LFs of a whole window are found before its lines are read, so the
    // step to the next line waits for no load and no test of the line
    // before. A line the fast path does not take is read by the exact path,
    // up to its LF. A function of its own, so that the loop has the
    // registers to itself.
    [[gnu::noinline]] const char* fast_lines(const char* p, const char* end, word*& o)
    {
        word* at = o;
        const char* base = p;
        std::uint64_t lfs = line_feeds(base);
        for (;;) {
            while (lfs == 0) {
                base += 64;
                if (end - base < window_margin) {
                    o = at;
                    return p;
                }
                lfs = line_feeds(base);
            }
            const char* lf = base + static_cast<unsigned>(std::countr_zero(lfs));
            lfs &= lfs - 1;
            if (fast_line(p, lf, *at)) {
                at++;
                p = lf + 1;
                continue;
            }
            std::tie(p, at) = exact_line(p, lf, at);
            if (!p) {
                o = at;
                return nullptr;
            }
        }
    }

    // The exact path for one line in a window, up to its LF at lf, with its
    // words stored from at; returns where the next line starts (nullptr at a
    // 0x1a) and where the next word goes. Kept out of the fast loop, and
    // taking and giving its values whole, so that the loop keeps its
    // registers to itself. Marked cold, so that the call is laid out away
    // from the loop too: the loop's common path then runs straight through,
    // measurably faster (4% in memory, 1% in a whole run).
    [[gnu::noinline, gnu::cold]] std::pair<const char*, word*> exact_line(const char* p, const char* lf, word* at)
    {
        if (!ck_.feed(p, static_cast<std::size_t>(lf + 1 - p), words_at(at))) {
            ended_ = true;
            return {nullptr, at};
        }
        return {lf + 1, at};
    }

    // The fast path for the last bytes of a block, too few for a window:
    // run on a copy with room after them. The zeros there hold no LF, so no
    // line ends in them, and the line the block cuts is left where it
    // starts, for the chunker.
    const char* fast_tail(const char* p, const char* end, word*& o)
    {
        char room[1 + 2 * window_margin] = {};
        room[0] = p[-1];
        std::memcpy(room + 1, p, static_cast<std::size_t>(end - p));
        const char* stop = fast_lines(room + 1, room + sizeof room, o);
        return stop ? p + (stop - (room + 1)) : nullptr;
    }

    chunker ck_;
    bool ended_ = false;
};
