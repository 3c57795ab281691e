/*
 * Checks read_decimal against a table of texts and the 16-bit patterns they must give, from
 * blanks, signs and missing digits to values that wrap.
 */
#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include "word.h"

TEST(read_decimal, table)
{
    struct {
        // Holds its own length, so a NUL can stand inside: the last case is three characters, 1,
        // NUL and 2.
        std::string text;
        // Unsigned, while word is signed: 32768 and -32768 share 0x8000, and -32769 wraps to
        // 0x7fff.
        std::uint16_t pattern;
    } cases[] = {
        {"0", 0x0000},
        {"10", 0x000a},
        {"-1", 0xffff},
        {"+42", 0x002a},
        {"  +42", 0x002a},
        {" \t\n\v\f\r7", 0x0007},
        {"42abc", 0x002a},
        {"3.7", 0x0003},
        {"1e3", 0x0001},
        {"0x10", 0x0000},
        {"abc", 0x0000},
        {"", 0x0000},
        {"   ", 0x0000},
        {"-", 0x0000},
        {"- 5", 0x0000},
        {"+-5", 0x0000},
        {"--5", 0x0000},
        {"5 6", 0x0005},
        {"70000", 0x1170},
        {"65535", 0xffff},
        {"65536", 0x0000},
        {"-65536", 0x0000},
        {"32768", 0x8000},
        {"-32768", 0x8000},
        {"-32769", 0x7fff},
        {"007", 0x0007},
        // 31 digits: 1234567890123456789012345678901 mod 65536.
        {"1234567890123456789012345678901", 0x6c35},
        // 40 and 44 digits, far beyond any integer type.
        {"1234567890123456789012345678901234567890", 0x0ad2},
        {"-1234567890123456789012345678901234567890", 0xf52e},
        {"99999999999999999999999999999999999999999999", 0xffff},
        {"1\0002"s, 0x0001},
    };
    // A mismatch doesn't end the loop; the quoted text tells which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<std::uint16_t>(read_decimal(c.text)), c.pattern) << '"' << c.text << '"';
}
