#include "hexrec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "host.h"

namespace {

// Two lowercase hex digits for every byte value, the first digit in the low
// byte, so that they fall into place when a record is stored in memory order.
constexpr std::array<std::uint16_t, 256> hex_pairs = [] {
    std::array<std::uint16_t, 256> t{};
    const char* digits = "0123456789abcdef";
    for (unsigned b = 0; b < 256; b++)
        t[b] = static_cast<std::uint16_t>(digits[b >> 4] | digits[b & 15] << 8);
    return t;
}();

// The 8 bytes after a record's head, as one number in memory order: the
// word's high byte in hex, its low byte in hex, the checksum in hex, CR LF.
// Each byte value's share is looked up already in its place, so a tail is
// two ORs of three lookups.
struct tail_parts {
    std::array<std::uint64_t, 256> high, low, sum;
};
constexpr tail_parts tails = [] {
    tail_parts t{};
    for (unsigned b = 0; b < 256; b++) {
        t.high[b] = hex_pairs[b];
        t.low[b] = std::uint64_t{hex_pairs[b]} << 16 | std::uint64_t{'\r'} << 48 | std::uint64_t{'\n'} << 56;
        t.sum[b] = std::uint64_t{hex_pairs[b]} << 32;
    }
    return t;
}();

// A batch is the whole period of the addresses, 32768 records, so a
// record's place in the batch fixes its address: start + 2 * j, whatever
// batch it is in. The head of every record (":02", the address, "00") is put
// in place once when the file is opened; each record then only needs its
// word, checksum and CR LF, in one 8-byte store.
static_assert(hexrec_batch * 2 == 0x10000);

inline void put_head(char* p, unsigned a)
{
    std::memcpy(p, ":02", 3);
    store_le16(p + 3, hex_pairs[a >> 8 & 0xffu]);
    store_le16(p + 5, hex_pairs[a & 0xffu]);
    std::memcpy(p + 7, "00", 2);
}

// The checksum. A record's checksum C is the two's complement of the low
// byte of the sum of its six bytes before it, the byte count 02, the
// address's high and low byte, the type 00, the word's high and low byte:
//
//     C = (0 - (0x02 + ahi + alo + 0x00 + vhi + vlo)) mod 256
//
// so that all seven sum to 0 mod 256. It is computed in two steps. head_sum
// takes the head's share, 0 - (0x02 + ahi + alo), once per address (the
// record loop only steps it down by 2 from one record to the next, until the
// address's low byte carries). put_tail subtracts the word: v >> 8 is vhi,
// and v itself stands for vlo, since 256 * vhi adds nothing mod 256; the
// low 8 bits of the result are C. The tail, bytes 9 to 16 of the record, is
// then one 8-byte store of three lookups ORed together: tails.high[vhi]
// holds the digits of vhi in bytes 9-10, tails.low[vlo] those of vlo in
// bytes 11-12 and CR LF in 15-16, and tails.sum[C] the digits of C in bytes
// 13-14; their bytes never overlap.
inline unsigned head_sum(unsigned a)
{
    return 0u - (0x02 + (a >> 8 & 0xffu) + (a & 0xffu));
}

// The tail of the record for the word v, with hs the head_sum of its
// address, in the same byte order on every host.
inline void put_tail(char* p, unsigned hs, unsigned v)
{
    unsigned c = (hs - (v >> 8) - v) & 0xffu;
    store_le64(p + 9, tails.high[v >> 8 & 0xffu] | tails.low[v & 0xffu] | tails.sum[c]);
}

bool write_batch(hexrec_writer* w)
{
    std::size_t len = 17 * w->n + w->extra;
    if (!w->failed && len > 0 && std::fwrite(w->buf, 1, len, w->out) != len)
        w->failed = true;
    w->n = 0;
    w->extra = 0;
    return !w->failed;
}

constexpr std::size_t buf_size = 17 * hexrec_batch + 11;

// The batch is written from a 64-byte boundary: the kernel copies out of an
// aligned buffer measurably faster, and calloc only promises 16.
constexpr std::size_t align = 64;

} // namespace

hexrec_writer* hexrec_new()
{
    // One zero-filled block for the state and the batch, so that a short file
    // uses the same memory as a long one.
    void* p = std::calloc(1, sizeof(hexrec_writer) + align + buf_size);
    if (!p)
        return nullptr;
    auto* w = static_cast<hexrec_writer*>(p);
    char* after = reinterpret_cast<char*>(w + 1);
    w->buf = after + (align - reinterpret_cast<std::uintptr_t>(after) % align) % align;
    return w;
}

void hexrec_free(hexrec_writer* w)
{
    std::free(w);
}

bool hexrec_open(hexrec_writer* w, const char* name, word start)
{
    std::FILE* out = host_create(name);
    if (!out)
        return false;
    // The writer batches whole records itself; a second buffer in stdio
    // would only copy every byte once more.
    std::setvbuf(out, nullptr, _IONBF, 0);
    w->out = out;
    w->adr = start;
    w->failed = false;
    w->n = 0;
    w->extra = 0;
    for (std::size_t j = 0; j < hexrec_batch; j++)
        put_head(w->buf + 17 * j, static_cast<std::uint16_t>(start) + 2 * static_cast<unsigned>(j));
    return true;
}

std::array<char, 15> hexrec_format_word(word adr, word val)
{
    char rec[17];
    unsigned a = static_cast<std::uint16_t>(adr);
    put_head(rec, a);
    put_tail(rec, head_sum(a), static_cast<std::uint16_t>(val));
    std::array<char, 15> r;
    std::memcpy(r.data(), rec, r.size());
    return r;
}

bool hexrec_put_words(hexrec_writer* w, const word* vals, std::size_t n)
{
    // The inner loop of both programs. Address and place are kept in locals:
    // the record bytes are chars, which may alias anything, so fields of *w
    // would be reloaded after every store.
    unsigned a = static_cast<std::uint16_t>(w->adr);
    while (n > 0) {
        if (w->n == hexrec_batch && !write_batch(w))
            break;
        std::size_t k = std::min(n, hexrec_batch - w->n);
        char* p = w->buf + 17 * w->n;
        for (std::size_t i = 0; i < k;) {
            // Up to the next carry into the address's high byte, the head's
            // share of the checksum only steps down by 2 a record.
            std::size_t run = std::min(k - i, std::size_t{(0x101 - (a & 0xffu)) / 2});
            unsigned hs = head_sum(a);
            // Unrolled, the loop's own steps are shared by four records.
#pragma GCC unroll 4
            for (std::size_t end = i + run; i < end; i++, p += 17, hs -= 2)
                put_tail(p, hs, static_cast<std::uint16_t>(vals[i]));
            a += 2 * static_cast<unsigned>(run);
        }
        w->n += k;
        vals += k;
        n -= k;
    }
    // After a failure the rest is not written, but the addresses still step.
    w->adr = static_cast<word>(static_cast<std::uint16_t>(a + 2 * n));
    return !w->failed;
}

bool hexrec_put_word(hexrec_writer* w, word val)
{
    return hexrec_put_words(w, &val, 1);
}

bool hexrec_put_end(hexrec_writer* w)
{
    // There is always room for it after a full batch.
    static const char end[] = ":00000001ff";
    std::memcpy(w->buf + 17 * w->n, end, sizeof end - 1);
    w->extra = sizeof end - 1;
    return !w->failed;
}

bool hexrec_close(hexrec_writer* w)
{
    // A full disk may only be reported when the file is closed.
    bool ok = host_finish(w->out, write_batch(w));
    w->out = nullptr;
    return ok;
}

void hexrec_discard(hexrec_writer* w)
{
    // A failed writer writes nothing more, and its close gives the file up.
    w->failed = true;
    hexrec_close(w);
}
