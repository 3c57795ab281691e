// Intel HEX files of 16-bit words: one data record per word, high byte first,
// at byte addresses stepping by 2 (wrapping at 64 KiB, with no extended address
// records), closed by the end record. Lowercase digits, CR LF after every data
// record, nothing after the end record, so the bytes are the same on every host.
#pragma once

#include <array>
#include <cstdio>

#include "word.h"

struct hexrec_writer {
    std::FILE* out;
    word adr;        // address of the next word record
    bool failed;     // a write has failed; nothing more is written
    std::size_t len; // bytes waiting in buf
    char buf[1 << 16];
};

// Creates or truncates the file. Returns nullptr, with nothing written, if it
// cannot be opened.
hexrec_writer* hexrec_open(const char* name, word start);

// The 15 characters of the word record for adr and val, without the line end.
std::array<char, 15> hexrec_format_word(word adr, word val);

// Writes the record for val at the writer's address, then CR LF, and steps
// the address by 2. Records are buffered: a failure may only show in a later
// call or in hexrec_close. Returns false once any write has failed.
bool hexrec_put_word(hexrec_writer* w, word val);

// Writes the end record ":00000001ff", with no line end after it.
bool hexrec_put_end(hexrec_writer* w);

// Writes out the buffer, closes the file and frees the writer. Returns whether
// every byte handed to the writer since hexrec_open reached the file.
bool hexrec_close(hexrec_writer* w);
