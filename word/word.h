// word: the 16-bit word that both programs, the record writer and the
// converter read, compute and write, and the one way they read decimal text;
// beside it, bytes.h, the loads and stores of 8 bytes in a fixed byte order
// that the writer and the converter share. Uses nothing of the project's own.
#pragma once

#include <cstdint>
#include <string_view>

using word = std::int16_t;

// Reads a decimal number: leading white space, one optional sign, then digits
// up to the first non-digit. Any number of digits is taken; the value is
// reduced modulo 2^16, so "70000" reads as 4464 and "-1" as the pattern ffff.
// Text without digits reads as 0.
word read_decimal(std::string_view s);
