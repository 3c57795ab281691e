#include "word.h"

word read_decimal(std::string_view s)
{
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        p++;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-'))
        neg = *p++ == '-';
    // Unsigned, so that a text of any length wraps instead of overflowing;
    // 2^16 divides 2^32, so the low 16 bits come out right.
    unsigned v = 0;
    for (; p < end && static_cast<unsigned>(*p - '0') < 10; p++)
        v = v * 10 + static_cast<unsigned>(*p - '0');
    if (neg)
        v = 0u - v;
    return static_cast<word>(static_cast<std::uint16_t>(v));
}
