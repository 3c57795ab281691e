#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert.h"

using namespace std::string_literals;

namespace {

// The words of the input, fed in blocks of the given size (0: all at once),
// by the fast path or by the exact one alone.
template <bool Fast>
std::vector<std::uint16_t> words(const std::string& input, std::size_t block)
{
    std::vector<word> out(input.size() + 1);
    std::size_t k = 0;
    converter cv;
    std::size_t step = block ? block : input.size() + 1;
    for (std::size_t i = 0; i < input.size() && !cv.ended(); i += step)
        k += cv.feed<Fast>(input.data() + i, std::min(step, input.size() - i), out.data() + k);
    k += cv.finish(out.data() + k);
    std::vector<std::uint16_t> patterns;
    for (std::size_t i = 0; i < k; i++)
        patterns.push_back(static_cast<std::uint16_t>(out[i]));
    return patterns;
}

} // namespace

// Which lines the fast path takes itself: all the common ones, so that none
// of them falls to the slow exact path unnoticed, and none it cannot read.
TEST(converter, fast_path_takes_the_common_lines)
{
    struct {
        std::string line;
        bool taken;
        std::uint16_t word;
    } cases[] = {
        {"5\n", true, 5},
        {"-12\n", true, 0xfff4},
        {"+7\r\n", true, 7},
        {"999999\n", true, 999999 & 0xffff},
        {"0123456\r\n", true, 123456 & 0xffff},
        {"-123456\n", true, (0u - 123456u) & 0xffff},
        {"-999999\r\n", true, (0u - 999999u) & 0xffff},
        {" \t-5\n", true, 0xfffb},
        {"\n", true, 0},
        {"\r\n", true, 0},
        {"-\n", true, 0},
        {"1234567\n", false, 0},
        {"9999999\r\n", false, 0},
        {"12345678\n", false, 0},
        {"-1234567\n", false, 0},
        {"5 \n", false, 0},
        {"5\r\r\n", false, 0},
        {"5\r6\n", false, 0},
        {"+-5\n", false, 0},
        {"\v5\n", false, 0},
        {"5\x1a\n", false, 0},
    };
    for (const auto& c : cases) {
        // A LF before the line, and room for 8 bytes after every byte of it.
        std::string room = "\n" + c.line + std::string(16, '\0');
        const char* p = room.data() + 1;
        word val = 0;
        EXPECT_EQ(fast_line(p, p + c.line.size() - 1, val), c.taken) << "line [" << c.line << "]";
        if (c.taken) {
            EXPECT_EQ(static_cast<std::uint16_t>(val), c.word) << "line [" << c.line << "]";
        }
    }
}

// Every value the fast path reads, plain and negative with CR LF: the
// combine must give the low 16 bits of each exactly.
TEST(converter, fast_path_reads_every_short_value)
{
    std::string input = "0\n";
    std::vector<std::uint16_t> want = {0};
    for (std::uint32_t v = 0; v < 1000000; v++) {
        input += std::to_string(v) + "\n-" + std::to_string(v) + "\r\n";
        want.push_back(static_cast<std::uint16_t>(v));
        want.push_back(static_cast<std::uint16_t>(0u - v));
    }
    EXPECT_EQ(words<true>(input, 1 << 16), want);
}

// Lines at the edges of the fast path: the most digits it takes and one
// more, signs, CR LF, and the near misses it must leave to the exact path.
// Each stands after a first line and before enough lines for the fast path
// to take it where the blocks are large enough.
TEST(converter, fast_path_edges)
{
    std::string pad;
    for (int k = 0; k < 40; k++)
        pad += "8\n";
    struct {
        std::string line;
        std::vector<std::uint16_t> words;
    } cases[] = {
        {"0\n", {0}},
        {"7\r\n", {7}},
        {"-1\n", {0xffff}},
        {"+42\r\n", {42}},
        {"9999999\n", {9999999 & 0xffff}},
        {"1234567\r\n", {1234567 & 0xffff}},
        {"-123456\r\n", {(0u - 123456u) & 0xffff}},
        {"-1234567\n", {(0u - 1234567u) & 0xffff}},
        {"-9999999\r\n", {(0u - 9999999u) & 0xffff}},
        {"12345678\n", {12345678 & 0xffff}},
        {"-12345678\n", {(0u - 12345678u) & 0xffff}},
        {"65536\n", {0}},
        {"-32768\n", {0x8000}},
        {"0000007\n", {7}},
        {"\n", {0}},
        {"\r\n", {0}},
        {"-\n", {0}},
        {"+\r\n", {0}},
        {"+-5\n", {0}},
        {"--5\n", {0}},
        {" 5\n", {5}},
        {" \t \n", {0}},
        {"\t-5\r\n", {0xfffb}},
        {"       -123456\r\n", {(0u - 123456u) & 0xffff}},
        {std::string(28, '\t') + " 5\n", {5}},
        {std::string(30, '\t') + " 5\n", {0, 5}},
        {"\v5\n", {5}},
        {"5 \n", {5}},
        {"5\r\r\n", {5}},
        {"5\r6\n", {56}},
        {"5\x1a\n", {5}},
        {"5\x1a", {5}},
        {"\x1a", {}},
        {"5\0\n"s, {5}},
        {"1234567\r", {}},
        {std::string(31, '1') + "\n", {0x71c7, 0}},
        {std::string(31, '1') + "\r\n", {0x71c7, 0}},
        {std::string(70, '1') + "\n", {0x71c7, 0x71c7, 0x8ac7}},
    };
    for (const auto& c : cases) {
        std::string input = "3\n" + c.line + pad;
        std::vector<std::uint16_t> want = {3};
        want.insert(want.end(), c.words.begin(), c.words.end());
        // Lines after a 0x1a are never read; after a lone CR they run on.
        if (c.line.find('\x1a') == std::string::npos) {
            if (c.line.back() == '\r')
                want = words<false>(input, 0);
            else
                want.insert(want.end(), 40, 8);
        }
        for (std::size_t block : {0, 1, 5, 9, 16, 17, 31, 64, 72, 73, 100, 150})
            EXPECT_EQ(words<true>(input, block), want) << "block " << block << " line [" << c.line << "]";
    }
}

// A long list of every kind of line: the fast path gives the exact path's
// words for every block size, so every line starts and ends in every place
// of a block.
TEST(converter, fast_equals_exact_across_blocks)
{
    std::string input;
    std::uint32_t seed = 1;
    const char* ends[] = {"\n", "\r\n", "\r\r\n", " \n"};
    const char* leads[] = {"", "", "", "-", "+", " ", "\t-", "+-"};
    for (int i = 0; i < 3000; i++) {
        seed = seed * 1103515245u + 12345u;
        std::uint32_t r = seed >> 8;
        std::string digits = std::to_string(r % 1000000000u).substr(0, r % 11);
        input += leads[r % 8] + digits + ends[(r >> 4) % 4];
        if (i % 500 == 499)
            input += std::string(40, '9') + "\n";
    }
    std::vector<std::uint16_t> exact = words<false>(input, 0);
    ASSERT_EQ(exact.size(), 3012u);
    EXPECT_EQ(words<true>(input, 0), exact);
    for (std::size_t block = 1; block < 200; block++)
        ASSERT_EQ(words<true>(input, block), exact) << "block " << block;
}

// A line far longer than a block, with and without a LF at its end, and
// lines after it: the chunks of a long line come out alike however the
// blocks cut it, also where the fast path skips the part it has searched.
TEST(converter, long_line_across_blocks)
{
    std::string digits;
    for (int i = 0; i < 20000; i++)
        digits += static_cast<char>('0' + (i * 7) % 10);
    for (const std::string& input :
         {digits, digits + "\n5\n-6\n" + std::string(200, '7'), "1\n" + digits + "\r\n2\n"}) {
        std::vector<std::uint16_t> exact = words<false>(input, 0);
        ASSERT_GT(exact.size(), 20000u / 31);
        for (std::size_t block : {0, 1, 30, 31, 64, 71, 72, 100, 4096, 8192})
            ASSERT_EQ(words<true>(input, block), exact) << "block " << block << " size " << input.size();
    }
}
