// read_decimal against the reference, for any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reference.h"
#include "word.h"

// Gives both readers the whole input as one text, empty or with zero bytes inside, and aborts when
// their 16-bit patterns differ.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string s(reinterpret_cast<const char*>(data), size);
    if (static_cast<std::uint16_t>(read_decimal(s)) != ref_decimal(s))
        std::abort();
    return 0;
}
