#include "word.h"

word read_decimal(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        i++;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    // Unsigned, so that a text of any length wraps instead of overflowing.
    std::uint16_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
        v = static_cast<std::uint16_t>(v * 10u + static_cast<unsigned>(s[i] - '0'));
    if (neg)
        v = static_cast<std::uint16_t>(0u - v);
    return static_cast<word>(v);
}
