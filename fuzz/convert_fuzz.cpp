// Whole conversions by vintaros's main: for any input and start address the
// output is the exact record form the writer promises (17-byte records with
// valid checksums and consecutive addresses, then the 11-byte end record),
// one record per chunk, each holding the decimal reading of its chunk.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reference.h"

int vintaros_main(int argc, char** argv);

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

unsigned hex(const std::string& s, std::size_t at, std::size_t n)
{
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; i++) {
        char c = s[i];
        require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("convert_fuzz." + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    // The first two bytes are the start address, handed over as text.
    auto start = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    std::string raw(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string in = (dir / "in.txt").string(), out = (dir / "out.hex").string();
    std::ofstream(in, std::ios::binary) << raw;
    std::string start_text = std::to_string(static_cast<std::int16_t>(start));
    char* argv[] = {const_cast<char*>("vintaros"), in.data(), out.data(), start_text.data(), nullptr};
    require(vintaros_main(4, argv) == 0);

    std::ifstream f(out, std::ios::binary);
    std::string hexfile{std::istreambuf_iterator<char>(f), {}};
    std::vector<std::string> chunks = ref_chunks(raw);
    require(hexfile.size() == 17 * chunks.size() + 11);
    for (std::size_t k = 0; k < chunks.size(); k++) {
        std::string rec = hexfile.substr(17 * k, 17);
        require(rec.compare(0, 3, ":02") == 0 && rec.compare(7, 2, "00") == 0 && rec.compare(15, 2, "\r\n") == 0);
        unsigned sum = 0;
        for (std::size_t i = 1; i < 15; i += 2)
            sum += hex(rec, i, 2);
        require(sum % 256 == 0);
        require(hex(rec, 3, 4) == ((start + 2 * k) & 0xffffu));
        require(hex(rec, 9, 4) == ref_decimal(chunks[k]));
    }
    require(hexfile.compare(17 * chunks.size(), 11, ":00000001ff") == 0);
    return 0;
}
