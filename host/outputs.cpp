// The life of an output up to its commit, the same on both hosts: the
// table of outputs, host_create, host_finish, and the temporary names. The
// commit, with what each of its endings leaves, is each host's own
// (posix/commit.cpp, windows/commit.cpp).

#include "outputs.h"

#include <cstdint>
#include <cstring>
#include <ctime>

output outs[host_outputs];
int nouts = 0;

std::size_t start_that_fits(const char* base, std::size_t room)
{
    std::size_t bytes = 0;
    std::size_t units = 0;
    for (std::size_t i = 0; base[i] != '\0';) {
        auto lead = static_cast<unsigned char>(base[i]);
        std::size_t b = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        std::size_t u = b == 4 ? 2 : 1;
        if (bytes + b > room || units + u > room)
            break;
        // A character cut by the end of the text is not taken.
        std::size_t k = 1;
        while (k < b && (static_cast<unsigned char>(base[i + k]) & 0xc0) == 0x80)
            k++;
        if (k < b)
            break;
        bytes += b;
        units += u;
        i += b;
    }
    return bytes;
}

void temp_letters(char* six)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static std::uint64_t seed = 0;
    if (seed == 0) {
        // The clock, the processor time so far, and where this run's stack
        // and data are (which differ between runs where addresses are
        // randomised): two runs at one moment rarely draw the same letters,
        // and a name taken is never reused, only tried again. (The C++
        // clocks would bring in the C++ runtime, which the programs do not
        // load otherwise; MinGW's C runtime has no timespec_get.)
        int here = 0;
        seed = static_cast<std::uint64_t>(std::time(nullptr)) * 1000000007u ^
               static_cast<std::uint64_t>(std::clock()) << 20 ^ reinterpret_cast<std::uintptr_t>(&here) << 16 ^
               reinterpret_cast<std::uintptr_t>(&seed);
        seed |= 1;
    }
    for (int i = 0; i < 6; i++) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        six[i] = digits[seed % (sizeof digits - 1)];
    }
}

std::FILE* host_create(const char* name)
{
    // Outputs that are over (given up, or streams) make room at the end.
    while (nouts > 0 && !outs[nouts - 1].f && !outs[nouts - 1].failed)
        drop_output(outs[--nouts]);
    if (nouts == host_outputs)
        return nullptr;
    output& o = outs[nouts];
    o.f = nullptr;
    o.how = way::rename;
    o.waiting = o.failed = false;
    place_clear(o.at);
    if (!start_output(o, name)) {
        drop_output(o);
        return nullptr;
    }
    nouts++;
    return o.f;
}

bool host_finish(std::FILE* f, bool ok)
{
    int i = 0;
    while (i < nouts && outs[i].f != f)
        i++;
    if (i == nouts)
        return false;
    output& o = outs[i];
    ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
    if (o.how == way::stream) {
        ok = end_stream(o) && ok;
    } else if (!ok) {
        // Dropped at once, so that its room is free again while the run
        // ends; the name keeps its old file.
        drop_output(o);
        o.failed = true;
    } else {
        o.waiting = true;
    }
    return ok;
}
