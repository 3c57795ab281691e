// vintaros: the decimal list converter. Its main (vintaros.cpp) reads the
// list and writes the file with hexrec/; this is the whole conversion of a
// list into words, for main and the fuzz targets alike: bytes in, in blocks
// of any size, cut into chunks by chunk.h, one word out per chunk, read with
// word/'s decimal reading.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#include "chunk.h"
#include "fastpath.h"
#include "word.h"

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
        // No LF from p up to here: where the fast path last stopped in a long
        // line. Its chunks go to the chunker one after another until then,
        // so that no byte of a long line is searched for LFs again after
        // each chunk: each is looked at once by the search, once by the
        // chunker.
        const char* plain = begin;
        while (p != end && !ended_) {
            // The fast path looks one byte back, so never at the first; and
            // for a few bytes the copy would cost more than it saves.
            if (Fast && ck_.between_chunks() && p != begin && p >= plain && end - p >= 16) {
                p = end - p >= window_margin ? fast_lines(p, end, o, plain) : fast_tail(p, end, o, plain);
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
    // or nullptr after a 0x1a, and sets plain to the end of the windows
    // searched: the line that starts there has no LF before it.
    // The LFs of a whole window are found before its lines are read, so the
    // step to the next line waits for no load and no test of the line
    // before. A line the fast path does not take is read by the exact path,
    // up to its LF. A function of its own, so that the loop has the
    // registers to itself.
    [[gnu::noinline]] const char* fast_lines(const char* p, const char* end, word*& o, const char*& plain)
    {
        word* at = o;
        const char* base = p;
        std::uint64_t lfs = line_feeds(base);
        for (;;) {
            while (lfs == 0) {
                base += 64;
                if (end - base < window_margin) {
                    o = at;
                    plain = base;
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
    // starts, for the chunker, with plain at the end of the block.
    const char* fast_tail(const char* p, const char* end, word*& o, const char*& plain)
    {
        char room[1 + 2 * window_margin] = {};
        room[0] = p[-1];
        std::memcpy(room + 1, p, static_cast<std::size_t>(end - p));
        const char* searched = nullptr;
        const char* stop = fast_lines(room + 1, room + sizeof room, o, searched);
        plain = end;
        return stop ? p + (stop - (room + 1)) : nullptr;
    }

    chunker ck_;
    bool ended_ = false;
};
