// The life of an output, told once for both hosts in outputs.cpp, and the
// steps that each host's rooms (posix/, windows/) provide for it. Nothing
// outside host/ includes this.
//
//   host_create    start_output: the name opened as the file to replace,
//                  the way chosen, the new bytes' file made
//   host_finish    a stream is ended; a whole file waits; a cut one is
//                  dropped at once, its room given back
//   host_commit    each host's own, in its commit.cpp: with every
//                  catchable signal held, the turns of all waiting outputs
//                  taken (none had: all stay old), each made ready again
//                  from its old file as it is now (a rename may become a
//                  copy here), every new file flushed once, then each put
//                  in place in the order made; after one fails, the later
//                  ones stay old; the folders renamed in flushed last
#pragma once

#include <cstddef>
#include <cstdio>

#include "host.h"

enum class way { rename, copy, stream };

#ifdef _WIN32
#include "windows/place.h"
#else
#include "posix/place.h"
#endif

// One output, from host_create to host_commit.
struct output {
    std::FILE* f; // the caller's stream; null once closed
    way how;
    bool waiting; // finished whole, to be put in place
    bool failed;  // given up by host_finish: the later ones wait in vain
    place at;     // what the host knows of where it goes
};

// The table of outputs, in the order they were made.
extern output outs[host_outputs];
extern int nouts;

// Opens name as the file to replace, decides the way and makes the file
// for the new bytes (or, for a stream, takes the file itself). Sets o.f and
// o.how and returns true, or returns false with nothing changed on disk.
// o.at starts zeroed but for its handles, which place_clear set.
bool start_output(output& o, const char* name);

// Empties a place that no output uses: every handle closed.
void place_clear(place& p);

// Ends a stream (o.f is closed by it). False if a byte was lost.
bool end_stream(output& o);

// Closes o's stream and removes everything the run made for it; its turn,
// if it has one, goes with it.
void drop_output(output& o);

// Temporary names: the output's name, cut to fit (start_that_fits), then
// ".tmp-" and six random letters and digits. One that a killed run left is
// no run's to remove: a later run draws other letters.
inline constexpr char temp_suffix[] = ".tmp-";
inline constexpr std::size_t temp_extra = sizeof temp_suffix - 1 + 6;

// The longest start of the UTF-8 name base, in whole characters, that
// takes at most room bytes and room UTF-16 units, so that it fits a name
// on either host's file systems.
std::size_t start_that_fits(const char* base, std::size_t room);

// Six random letters and digits, different in every call and every run.
void temp_letters(char* six);
