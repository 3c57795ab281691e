// The few things the two programs need from the host that differ between
// POSIX and Windows: the arguments as UTF-8, opening files by UTF-8 names,
// and knowing which file an open stream is. Everything host-specific lives
// in host.cpp, so the programs themselves are the same on every host.
#pragma once

#include <cstdint>
#include <cstdio>

// Which file an open stream is: device and file number on POSIX, volume
// serial number and file index on Windows. Only ordinary files on disk are
// "regular"; devices, pipes and terminals are not, and are never the same
// file as anything.
struct host_file_id {
    bool regular;
    std::uint64_t dev, ino;
};

// The command line as UTF-8 texts. On POSIX that is argv itself; on Windows
// it is rebuilt from the UTF-16 command line, since the narrow argv there is
// in the ANSI code page and loses every character outside it.
char** host_args(int argc, char** argv);

// Opens a file by its UTF-8 name for reading bytes as they are.
std::FILE* host_open_read(const char* name);

// Opens a file by its UTF-8 name for writing bytes as they are, creating it
// if it is missing, but not truncating it: the caller first makes sure it is
// not a file it must keep.
std::FILE* host_open_write(const char* name);

// The identity of an open stream's file; false if the host cannot tell.
bool host_identify(std::FILE* f, host_file_id& id);

// Whether two identities are the same ordinary file.
bool host_same_file(const host_file_id& a, const host_file_id& b);

// Empties a regular file opened by host_open_write; other files are left
// alone (a device cannot be truncated and needs no truncating).
bool host_truncate(std::FILE* f, const host_file_id& id);

// Removes the file at name, but only if the name itself (not through a link)
// is the regular file id: never a link, a device, or another file that has
// taken the name since.
void host_remove(const char* name, const host_file_id& id);
