// Slow, obviously right versions of what the fuzz targets check, written
// differently from the code under test.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

// The input as the converter must see it: everything from the first 0x1a
// on dropped, then every carriage return.
inline std::string ref_text(const std::string& raw)
{
    std::string text;
    for (char c : raw.substr(0, raw.find('\x1a')))
        if (c != '\r')
            text += c;
    return text;
}

// The chunks of the text: each line with its line feed, cut every 31
// characters.
inline std::vector<std::string> ref_chunks(const std::string& raw)
{
    std::vector<std::string> chunks;
    std::string cur;
    for (char c : ref_text(raw)) {
        cur += c;
        if (c == '\n' || cur.size() == 31) {
            chunks.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty())
        chunks.push_back(cur);
    return chunks;
}

// The 16-bit pattern of a decimal text: the digits reduced one at a time
// in a wide type, modulo 65536.
inline std::uint16_t ref_decimal(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        i++;
    int sign = 1;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        sign = s[i++] == '-' ? -1 : 1;
    std::uint64_t v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        v = (v * 10 + static_cast<std::uint64_t>(s[i++] - '0')) % 65536;
    return static_cast<std::uint16_t>(sign < 0 ? (65536 - v) % 65536 : v);
}
