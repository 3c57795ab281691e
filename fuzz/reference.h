// Slow, obviously right versions of what the fuzz targets check, written
// differently from the code under test.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

// The references' own branches tell the fuzzer nothing about the code under
// test, and tracing them took most of its time: clang leaves them out of the
// coverage it feeds back.
#if defined(__clang__)
#define REF_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define REF_UNTRACED
#endif

// The input as the converter must see it: everything from the first 0x1a
// on dropped, then every carriage return.
REF_UNTRACED inline std::string ref_text(const std::string& raw)
{
    std::string text = raw.substr(0, raw.find('\x1a'));
    std::erase(text, '\r');
    return text;
}

// The chunks of the text: each line with its line feed, cut every 31
// characters.
REF_UNTRACED inline std::vector<std::string> ref_chunks(const std::string& raw)
{
    std::string text = ref_text(raw);
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < text.size(); i += chunks.back().size()) {
        std::size_t line = std::min(text.find('\n', i), text.size() - 1) + 1 - i;
        chunks.push_back(text.substr(i, std::min<std::size_t>(line, 31)));
    }
    return chunks;
}

// The 16-bit pattern of a decimal text: the digits reduced one at a time
// in a wide type, modulo 65536.
REF_UNTRACED inline std::uint16_t ref_decimal(const std::string& s)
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
