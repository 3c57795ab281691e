#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk.h"

namespace {

// The chunks of the input, fed in blocks of the given size (0: all at once).
std::vector<std::string> chunks(const std::string& input, std::size_t block)
{
    std::vector<std::string> out;
    auto emit = [&](std::string_view s) { out.emplace_back(s); };
    chunker ck;
    std::size_t step = block ? block : input.size() + 1;
    for (std::size_t i = 0; i < input.size(); i += step)
        if (!ck.feed(input.data() + i, std::min(step, input.size() - i), emit))
            break;
    ck.finish(emit);
    return out;
}

} // namespace

TEST(chunker, table)
{
    using namespace std::string_literals;
    std::string d31(31, '1'), d30(30, '2'), d40(40, '3'), d62(62, '4');
    struct {
        std::string input;
        std::vector<std::string> chunks;
    } cases[] = {
        {"", {}},
        {"\x1a", {}},
        {"\r", {}},
        {"\n", {"\n"}},
        {"5", {"5"}},
        {"10\n20\n", {"10\n", "20\n"}},
        {"10\r\n20\r\n", {"10\n", "20\n"}},
        {"10\r\r\n20", {"10\n", "20"}},
        {"7\r8\n", {"78\n"}},
        {"1\r2\r3\r", {"123"}},
        {"1\n2\n\x1a"s + "3\n", {"1\n", "2\n"}},
        {"1\n2\r\x1a"s + "3\n", {"1\n", "2"}},
        {"12\x1a", {"12"}},
        {d30 + "\n", {d30 + "\n"}},
        {d31 + "\n", {d31, "\n"}},
        {d31, {d31}},
        {d40 + "\n", {d40.substr(0, 31), d40.substr(31) + "\n"}},
        {d62 + "\n", {d62.substr(0, 31), d62.substr(31), "\n"}},
        {std::string(35, ' ') + "7\n", {std::string(31, ' '), "    7\n"}},
        // Carriage returns do not count towards the 31.
        {std::string(20, '\r') + d31 + "\r\n", {d31, "\n"}},
        {"\0001\n\0\n"s, {"\0001\n"s, "\0\n"s}},
        {"\n\n", {"\n", "\n"}},
    };
    for (const auto& c : cases)
        for (std::size_t block : {0, 1, 2, 3, 7, 31, 32, 4096})
            EXPECT_EQ(chunks(c.input, block), c.chunks) << "block " << block << " input [" << c.input << "]";
}

TEST(chunker, long_input_across_many_blocks)
{
    // A long CR LF list: the same chunks for every block size, so the
    // boundaries fall in every place of a line and of a CR LF.
    std::string input;
    for (int i = 0; i < 2000; i++)
        input += std::to_string(i * 37 - 5000) + (i % 3 ? "\r\n" : "\n");
    std::vector<std::string> whole = chunks(input, 0);
    ASSERT_EQ(whole.size(), 2000u);
    for (std::size_t block = 1; block < 40; block++)
        ASSERT_EQ(chunks(input, block), whole) << "block " << block;
}
