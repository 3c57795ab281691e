// host: what the two programs need from the host that differs between POSIX
// and Windows, so that the programs and the record writer are the same
// everywhere: the arguments as UTF-8, files opened by UTF-8 names, whether a
// name leads to a file already open, and output files that are replaced
// whole or not at all. posix.cpp and windows.cpp each do all of it for their
// host; nothing here uses anything of the project's own.
#pragma once

#include <cstdio>

// The command line as UTF-8 texts, with their count in argc. On POSIX that
// is argv itself; on Windows both come from one parse of the UTF-16 command
// line, since the narrow argv there is in the ANSI code page and loses every
// character outside it, and a text that is not valid UTF-16 becomes one that
// names no file. Returns nullptr if memory is refused.
char** host_args(int& argc, char** argv);

// Opens a file by its UTF-8 name for reading bytes as they are.
std::FILE* host_open_read(const char* name);

// Whether name leads to the very ordinary file that f has open, under any
// name, path, link or letter case. Devices and pipes are never the same file
// as anything.
bool host_same_file(const char* name, std::FILE* f);

// Starts a new file under name, to be written as bytes as they are. Until
// host_finish puts it in place, the name keeps what it holds: the new bytes
// go to a temporary file beside it, "NAME.tmp-XXXXXX". Where no temporary
// file can be made (a folder the user may not write), the file is emptied
// and written in place. Devices, pipes and the process's own standard output
// are written straight. An existing file that the user may not write is
// refused, as it would be by opening it. Returns nullptr if the file cannot
// be started; nothing has changed then.
//
// One output is under way at a time. While it is, SIGINT, SIGTERM and SIGHUP
// (on Windows Ctrl-C, Ctrl-Break and closing the console) remove the
// temporary file, or empty a file being written in place, and then end the
// process as the signal would. SIGXFSZ is ignored from the first call on, so
// that a file size limit is a failed write like a full disk.
std::FILE* host_create(const char* name);

// Ends the output that host_create started, closing f. If ok, and every byte
// reached the file, the new file takes the name's place whole, keeping an
// existing file's permissions (and, where the process may set them, its
// owner), and true is returned. Otherwise the name holds what it held
// before, the temporary file is gone, and false is returned; a file that was
// being written in place is emptied, and removed where the name is that file.
//
// A symlink stays a link and a file with several hard links stays one file:
// their new bytes are made whole first and then copied in, so that only a
// failure during the copy (which empties the file) can touch the old ones.
bool host_finish(std::FILE* f, bool ok);
