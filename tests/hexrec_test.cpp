#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hexrec.h"
#include "host.h"

using namespace std::string_literals;

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Writes the words from start into a fresh file and returns its bytes.
std::string write_file(word start, const std::vector<word>& words)
{
    // Named after the test: ctest runs the tests side by side.
    fs::path p =
        fs::path(testing::TempDir()) / (testing::UnitTest::GetInstance()->current_test_info()->name() + ".hex"s);
    std::string name = p.string();
    hexrec_writer* w = hexrec_new();
    EXPECT_TRUE(hexrec_open(w, name.c_str(), start));
    for (word v : words)
        EXPECT_TRUE(hexrec_put_word(w, v));
    EXPECT_TRUE(hexrec_put_end(w));
    EXPECT_TRUE(hexrec_close(w));
    EXPECT_TRUE(host_commit());
    hexrec_free(w);
    std::string s = slurp(p);
    fs::remove(p);
    return s;
}

} // namespace

TEST(hexrec, format_word)
{
    struct {
        std::uint16_t adr, val;
        const char* rec;
    } cases[] = {
        {0x0000, 0x4000, ":020000004000be"},
        {0x0002, 0xfb80, ":02000200fb8081"},
        {0x0000, 0x0000, ":020000000000fe"},
        {0x0010, 0xffff, ":02001000fffff0"},
        {0xfffe, 0x1234, ":02fffe001234bb"},
        {0xffff, 0x00ff, ":02ffff0000ff01"},
        {0x0000, 0xabcd, ":02000000abcd86"},
        // Sum of the bytes 0x100: the checksum is 00, not 100.
        {0x00fe, 0x0000, ":0200fe00000000"},
    };
    for (const auto& c : cases) {
        auto r = hexrec_format_word(static_cast<word>(c.adr), static_cast<word>(c.val));
        EXPECT_EQ(std::string(r.begin(), r.end()), c.rec);
    }
}

TEST(hexrec, every_record_sums_to_zero)
{
    for (unsigned a = 0; a < 0x10000; a += 0x101)
        for (unsigned v = 0; v < 0x10000; v += 0x3b) {
            auto r = hexrec_format_word(static_cast<word>(a), static_cast<word>(v));
            unsigned sum = 0;
            for (int i = 1; i < 15; i += 2)
                sum += std::stoul(std::string(&r[i], 2), nullptr, 16);
            ASSERT_EQ(sum % 256, 0u) << std::string(r.begin(), r.end());
        }
}

TEST(hexrec, files)
{
    EXPECT_EQ(write_file(0, {}), ":00000001ff");
    EXPECT_EQ(write_file(0, {0x4000}), ":020000004000be\r\n:00000001ff");
    EXPECT_EQ(write_file(-2, {0x1234, 0x5678}), ":02fffe001234bb\r\n:02000000567830\r\n:00000001ff");
    EXPECT_EQ(write_file(-1, {0x00ff, 0}), ":02ffff0000ff01\r\n:020001000000fd\r\n:00000001ff");
}

TEST(hexrec, large_file_crosses_the_buffer_and_wraps)
{
    // 40000 words: more than the writer's buffer and more than 32768 words,
    // so addresses repeat from the start address.
    std::vector<word> words(40000);
    for (std::size_t i = 0; i < words.size(); i++)
        words[i] = static_cast<word>(i * 7);
    std::string s = write_file(1, words);
    ASSERT_EQ(s.size(), 17 * words.size() + 11);
    for (std::size_t i = 0; i < words.size(); i++) {
        auto r = hexrec_format_word(static_cast<word>(1 + 2 * i), words[i]);
        ASSERT_EQ(s.substr(17 * i, 17), std::string(r.begin(), r.end()) + "\r\n") << i;
    }
    EXPECT_EQ(s.substr(17 * 32768, 7), ":020001");
    EXPECT_EQ(s.substr(s.size() - 11), ":00000001ff");
}

TEST(hexrec, replaces_an_existing_file)
{
    fs::path p = fs::path(testing::TempDir()) / "hexrec_old.hex";
    std::string name = p.string();
    std::ofstream(p, std::ios::binary) << std::string(1000, 'x');
    hexrec_writer* w = hexrec_new();
    ASSERT_TRUE(hexrec_open(w, name.c_str(), 0));
    hexrec_put_end(w);
    EXPECT_TRUE(hexrec_close(w));
    EXPECT_TRUE(host_commit());
    EXPECT_EQ(slurp(p), ":00000001ff");

    // One writer serves file after file.
    ASSERT_TRUE(hexrec_open(w, name.c_str(), 2));
    hexrec_put_word(w, 1);
    hexrec_put_end(w);
    EXPECT_TRUE(hexrec_close(w));
    EXPECT_TRUE(host_commit());
    EXPECT_EQ(slurp(p), ":020002000001fb\r\n:00000001ff");
    hexrec_free(w);
    fs::remove(p);
}

TEST(hexrec, open_fails_without_a_file)
{
    hexrec_writer* w = hexrec_new();
    EXPECT_FALSE(hexrec_open(w, "/nonexistent-dir/x.hex", 0));
    EXPECT_FALSE(hexrec_open(w, testing::TempDir().c_str(), 0));
    hexrec_free(w);
}

// A file that is given up leaves the name as it was: the old file, or none.
TEST(hexrec, discard_keeps_what_was_there)
{
    fs::path p = fs::path(testing::TempDir()) / "hexrec_discard.hex";
    std::string name = p.string();
    hexrec_writer* w = hexrec_new();
    ASSERT_TRUE(hexrec_open(w, name.c_str(), 0));
    hexrec_put_word(w, 1);
    hexrec_discard(w);
    EXPECT_FALSE(fs::exists(p));

    std::ofstream(p, std::ios::binary) << "OLD";
    ASSERT_TRUE(hexrec_open(w, name.c_str(), 0));
    hexrec_put_word(w, 1);
    hexrec_discard(w);
    EXPECT_EQ(slurp(p), "OLD");
    hexrec_free(w);
    fs::remove(p);
}

#ifdef _WIN32
TEST(hexrec, full_disk_is_reported)
{
    GTEST_SKIP() << "needs /dev/full, which Windows has no counterpart of";
}
#else
TEST(hexrec, full_disk_is_reported)
{
    // Few records stay in the buffer, so only the close can see the failure;
    // the device is not removed for it.
    hexrec_writer* w = hexrec_new();
    ASSERT_TRUE(hexrec_open(w, "/dev/full", 0));
    EXPECT_TRUE(hexrec_put_word(w, 1));
    hexrec_put_end(w);
    EXPECT_FALSE(hexrec_close(w));
    EXPECT_TRUE(fs::exists("/dev/full"));

    // More records than a batch: the failure shows while writing, and stays.
    ASSERT_TRUE(hexrec_open(w, "/dev/full", 0));
    bool ok = true;
    for (std::size_t i = 0; i < hexrec_batch + 10; i++)
        ok = hexrec_put_word(w, 1) && ok;
    EXPECT_FALSE(ok);
    EXPECT_FALSE(hexrec_put_end(w));
    EXPECT_FALSE(hexrec_close(w));
    hexrec_free(w);
}
#endif
