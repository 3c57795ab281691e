// hexrec: the record writer. Intel HEX files of 16-bit words: one data record
// per word, high byte first, at byte addresses stepping by 2 (wrapping at
// 64 KiB, with no extended address records), closed by the end record.
// Lowercase digits, CR LF after every data record, nothing after the end
// record, so the bytes are the same on every host. Uses word/ for the word
// and the byte order, and host/ to put each finished file in place whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "word.h"

// Records gathered before each write: the whole period of the 16-bit
// addresses, 557,056 bytes (136 pages of 4 KiB exactly). Large writes cost
// the kernel less per byte, and every record's address is then fixed by its
// place in the batch.
inline constexpr std::size_t hexrec_batch = 32768;

struct hexrec_writer {
    std::FILE* out;    // the new file, put in place by hexrec_close
    word adr;          // address of the next word record
    bool failed;       // a write has failed; nothing more is written
    std::size_t n;     // records waiting in buf
    std::size_t extra; // bytes after them (the end record)
    char* buf;         // room for hexrec_batch records and the end record
};

// The writer's state, taken before any file is touched, so that a refused
// allocation changes nothing on disk. Returns nullptr if memory is refused.
hexrec_writer* hexrec_new();
void hexrec_free(hexrec_writer* w);

// Starts a new file under name for w, its records from start. Until
// host_commit, the name keeps what it held (host_create). Returns false if
// the file cannot be started. name must stay valid until the file is closed.
bool hexrec_open(hexrec_writer* w, const char* name, word start);

// The 15 characters of the word record for adr and val, without the line end.
std::array<char, 15> hexrec_format_word(word adr, word val);

// Writes the records for the n words at vals, each at the writer's address
// and followed by CR LF, stepping the address by 2 after each. Records are
// batched: a failure may only show in a later call or in hexrec_close.
// Returns false once any write has failed.
bool hexrec_put_words(hexrec_writer* w, const word* vals, std::size_t n);

// The same for one word.
bool hexrec_put_word(hexrec_writer* w, word val);

// Writes the end record ":00000001ff", with no line end after it.
bool hexrec_put_end(hexrec_writer* w);

// Writes out what is batched and closes the file. If every byte handed over
// since hexrec_open reached it, the new file waits for host_commit to put
// it in place whole, and true is returned; if not, it is dropped and the
// name holds what it held before: a cut file under a good name is worse
// than none. The writer can then open another file.
bool hexrec_close(hexrec_writer* w);

// Gives the new file up, for a run that fails for a reason of its own after
// the file was opened: the name keeps what it held.
void hexrec_discard(hexrec_writer* w);
