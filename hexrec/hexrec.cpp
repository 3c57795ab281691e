#include "hexrec.h"

#include <cstring>
#include <new>

namespace {

// Two lowercase hex digits for every byte value, so a record is formatted
// with five table look-ups and no printf.
constexpr std::array<char, 512> hex_pairs = [] {
    std::array<char, 512> t{};
    const char* digits = "0123456789abcdef";
    for (int b = 0; b < 256; b++) {
        t[2 * b] = digits[b >> 4];
        t[2 * b + 1] = digits[b & 15];
    }
    return t;
}();

// The 15 characters of a word record at p.
inline void format(char* p, word adr, word val)
{
    auto a = static_cast<std::uint16_t>(adr);
    auto v = static_cast<std::uint16_t>(val);
    unsigned ah = a >> 8, al = a & 0xffu, vh = v >> 8, vl = v & 0xffu;
    unsigned sum = 0x02 + ah + al + 0x00 + vh + vl;
    unsigned c = (0x100 - (sum & 0xffu)) & 0xffu;
    std::memcpy(p, ":02", 3);
    std::memcpy(p + 3, &hex_pairs[2 * ah], 2);
    std::memcpy(p + 5, &hex_pairs[2 * al], 2);
    std::memcpy(p + 7, "00", 2);
    std::memcpy(p + 9, &hex_pairs[2 * vh], 2);
    std::memcpy(p + 11, &hex_pairs[2 * vl], 2);
    std::memcpy(p + 13, &hex_pairs[2 * c], 2);
}

bool flush(hexrec_writer* w)
{
    if (!w->failed && w->len > 0 && std::fwrite(w->buf, 1, w->len, w->out) != w->len)
        w->failed = true;
    w->len = 0;
    return !w->failed;
}

// Room for n more bytes in the buffer, writing it out first if need be.
bool reserve(hexrec_writer* w, std::size_t n)
{
    return sizeof w->buf - w->len >= n || flush(w);
}

} // namespace

hexrec_writer* hexrec_open(const char* name, word start)
{
    std::FILE* out = std::fopen(name, "wb");
    if (!out)
        return nullptr;
    // Zeroed whole, buffer included, so that a short file uses the same
    // memory as a long one.
    auto* w = new (std::nothrow) hexrec_writer{};
    if (!w) {
        std::fclose(out);
        return nullptr;
    }
    // The writer buffers whole records itself; a second buffer in stdio
    // would only copy every byte once more.
    std::setvbuf(out, nullptr, _IONBF, 0);
    w->out = out;
    w->adr = start;
    return w;
}

std::array<char, 15> hexrec_format_word(word adr, word val)
{
    std::array<char, 15> r;
    format(r.data(), adr, val);
    return r;
}

bool hexrec_put_word(hexrec_writer* w, word val)
{
    if (!reserve(w, 17))
        return false;
    // Formatted in place: this is the inner loop of both programs.
    char* p = w->buf + w->len;
    format(p, w->adr, val);
    p[15] = '\r';
    p[16] = '\n';
    w->len += 17;
    w->adr = static_cast<word>(static_cast<std::uint16_t>(w->adr) + 2u);
    return !w->failed;
}

bool hexrec_put_end(hexrec_writer* w)
{
    static const char end[] = ":00000001ff";
    if (!reserve(w, sizeof end - 1))
        return false;
    std::memcpy(w->buf + w->len, end, sizeof end - 1);
    w->len += sizeof end - 1;
    return !w->failed;
}

bool hexrec_close(hexrec_writer* w)
{
    bool ok = flush(w);
    // A full disk may only be reported when the file is closed.
    if (std::fclose(w->out) != 0)
        ok = false;
    delete w;
    return ok;
}
