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
// line, split as the C runtime splits it, since the narrow argv there is in
// the ANSI code page and loses every character outside it, and a text that
// is not valid UTF-16 becomes one that names no file. Returns nullptr if
// memory is refused. Called first: on POSIX it also opens /dev/null on
// whichever of descriptors 0 to 2 is closed, so that no file the run opens
// is ever taken for its standard input or output.
char** host_args(int& argc, char** argv);

// Opens a file by its UTF-8 name for reading bytes as they are.
std::FILE* host_open_read(const char* name);

// Whether name leads to the very ordinary file that f has open, under any
// name, path, link or letter case. Devices and pipes are never the same file
// as anything.
bool host_same_file(const char* name, std::FILE* f);

// The life of an output file, in three calls:
//
//   f = host_create(name)   the name keeps what it holds; the new bytes go
//                           to a file of their own (no name at all where
//                           the kernel offers that, else NAME.tmp-XXXXXX)
//   host_finish(f, ok)      closes f; a complete file waits to be put in
//                           place, an incomplete one is dropped
//   host_commit()           flushes every waiting file to the disk once,
//                           then puts them in place in the order they were
//                           created, each whole
//
// Up to host_outputs files may be under way or waiting at once, so that
// quorble's four go in together. host_create decides how each is put in
// place, once, from what it finds (posix.cpp: choose_way):
//
// - rename: a regular file with one link (on POSIX through a symlink too:
//   then its folder is the one the link leads to, and the link stays a
//   link), or a new name. The new file is given all that the old one had:
//   owner, group, mode, file flags, extended attributes (ACLs, labels,
//   capabilities), again after its last byte, from the old file as it is
//   then; on Windows its attributes, creation time and DACL. Renamed over
//   it.
// - copy: where a rename could not keep the file what it was (several hard
//   links, a Windows link or junction, another user's file, a folder that
//   holds no temporary file, a rename refused). The new bytes are made
//   whole first, beside the file or in TMPDIR (%TEMP%), then copied into
//   the file from its start, under an exclusive lock on it (on Windows, the
//   file opened for this run alone), with every catchable signal held back
//   (on Windows, Ctrl-C waits for the write under way, then empties it).
//   Not begun where the file system has no room for it.
// - stream: devices, pipes and the process's own standard output or error,
//   written straight as the bytes come.
//
// What is left on disk when a run stops half-way:
// - a failure before host_commit, a caught signal at any time, or a failed
//   flush: the name keeps its old file (or stays missing), and nothing the
//   run made is left.
// - SIGKILL, a power cut or (Windows) an end from Task Manager: the same,
//   but for a NAME.tmp-XXXXXX where the kernel gives no unnamed file (always
//   on Windows), and a copy under way, which may leave the file cut.
// - a file that fails in host_commit: it and the files after it keep their
//   old contents; the ones before it are in place, complete.
// - a stream: what was written.
//
// Every catchable signal whose default ends the process (on Windows Ctrl-C,
// Ctrl-Break and closing the console) removes what the run made and ends
// it as the signal would; a signal ignored at the start stays ignored. A
// file size limit is a failed write, as a full disk is. Returns nullptr if
// the file cannot be started (a name this user may not write, no room for
// the new bytes anywhere); nothing has changed then.
inline constexpr int host_outputs = 4;
std::FILE* host_create(const char* name);

// Ends the writing of f, which host_create started, and closes it. Returns
// whether ok held and every byte reached the new file; if not, the file is
// dropped and its name keeps what it held.
bool host_finish(std::FILE* f, bool ok);

// Puts every file that host_finish kept in place, after one flush for all.
// Returns whether all of them were. Two runs that commit into one folder at
// once take turns, so each set is one run's; a lock that another program
// holds for ever is waited for ten seconds, then done without.
bool host_commit();
