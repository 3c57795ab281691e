// host: what the two programs need from the host that differs between POSIX
// and Windows, so that the programs and the record writer are the same
// everywhere: the arguments as UTF-8, files opened by UTF-8 names, whether a
// name leads to a file already open, and output files that are replaced
// whole or not at all. The life of an output is told once, in outputs.cpp;
// posix/ and windows/ each hold their host's rooms (rooms.h lists them).
// Nothing here uses anything of the project's own.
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

// Opens a file by its UTF-8 name for reading bytes as they are. An
// ordinary file is read under a shared lock on its content, so that a copy
// into that very file (a hard link of another run's output) waits for the
// reading, and the reading for a copy under way; a copy that does not end
// within host_wait_ms fails the open (nullptr) rather than let half a file
// be read. It never changes the file.
std::FILE* host_open_read(const char* name);

// Whether name leads to the very ordinary file that f has open, under any
// name, path, link or letter case. Devices and pipes are never the same file
// as anything.
bool host_same_file(const char* name, std::FILE* f);

// The life of an output file, in three calls:
//
//   f = host_create(name)   the name keeps what it holds; the new bytes go
//                           to a file of their own (no name at all where
//                           the kernel offers that, else NAME.tmp-XXXXXX,
//                           which only its user may open)
//   host_finish(f, ok)      closes f; a complete file waits to be put in
//                           place, an incomplete one is dropped at once and
//                           its room given back
//   host_commit()           holds every catchable signal back, takes the
//                           turn of every waiting file, flushes them all to
//                           the disk once, then puts them in place in the
//                           order they were created, each whole, and
//                           flushes the folders it changed (each host's
//                           commit.cpp tells it in its order)
//
// Up to host_outputs files may be under way or waiting at once, so that
// quorble's four go in together. The way each is put in place is chosen
// when it is created and checked again at the commit, from the old file as
// it is then:
//
// - rename: a regular file with one link (on POSIX through a symlink too:
//   then its folder is the one the link leads to, and the link stays a
//   link), or a new name. The new file is first given all that the old one
//   has: owner, group, mode, file flags, project id, extended attributes
//   (ACLs, labels, capabilities) as far as this user may list them; on
//   Windows its attributes, creation time and DACL, with the archive bit
//   set. Renamed over it.
// - copy: where a rename could not keep the file what it was (several hard
//   links, a Windows link or junction, another user's file, a folder that
//   holds no temporary file, attributes that do not take). The new bytes
//   are made whole first, beside the file or in TMPDIR (%TEMP%). The old
//   bytes then go to a backup of this run's own, NAME~ beside the name (or
//   NAME.~1~, NAME.~2~ ... where that exists; in TMPDIR under a random
//   name where that folder takes no new file, or in /var/tmp where TMPDIR
//   is held in memory), flushed; the file is
//   emptied, the new bytes written from the start and flushed, and the
//   backup removed. No backup anywhere: the copy is not begun, nor where
//   the file system keeps no locks. Any failure writes the old bytes back
//   from the backup, with what a write clears, checks them, and only then
//   removes it.
// - stream: devices, pipes and the process's own standard output or error,
//   written straight as the bytes come; the shell's own file, opened with
//   neither > nor >>, is cut where the run stopped writing.
//
// Turns: runs that write one output take turns on it (NAME.lock beside it
// on POSIX, which only its writers may open, or a lock on the file itself
// where the folder may not be written; a mutex on Windows). Every wait of
// a commit (turns, a reading of a file being copied into, on Windows a
// file held open) ends at one deadline, host_wait_ms from its start; past
// that the commit fails and every output keeps its old file. Runs that
// write other outputs, in the same folder too, do not wait. In a folder
// that others may write, or on a hard-linked file that others may read,
// another user can make a run wait so and fail; never go on without its
// turn.
//
// What is left on disk when a run stops half-way:
// - a failure before host_commit, a caught signal at any time (it acts
//   only once the commit is over: it never splits a set), a turn not had,
//   or a failed flush: the names keep their old files (or stay missing),
//   and nothing the run made is left.
// - a file k that fails in host_commit: it and the files after it keep
//   their old contents; files 1 to k-1 are in place, complete. A copy whose
//   old bytes cannot even be written back leaves them in its backup.
// - status 0: every output on the disk, its folder flushed. A folder that
//   cannot be flushed after its renames fails the commit, though its names
//   hold their new files.
// - SIGKILL, a power cut or (Windows) TerminateProcess: each name holds its
//   old file or its new one, but a copy under way may leave a prefix of
//   the new bytes, with the old ones whole in NAME~ (or NAME.~N~, or in
//   TMPDIR); a commit under way may leave NAME.lock (POSIX), which the
//   next run takes over, and a NAME.tmp-XXXXXX; where the kernel gives no
//   unnamed file (always on Windows), a NAME.tmp-XXXXXX. Nothing of the
//   project ever removes or reads them again: a user puts old bytes back
//   with cp NAME~ NAME && rm NAME~, which keeps every link. Only files a
//   run made are ever removed, by that run.
// - a stream: what was written.
//
// Every catchable signal whose default ends the process (on Windows Ctrl-C,
// Ctrl-Break and closing the console) ends the run as the signal would; a
// signal ignored at the start stays ignored. A file size limit is a failed
// write, as a full disk is. host_create returns nullptr if the file cannot
// be started (a name this user may not write, another user's file or FIFO
// in a sticky folder where the kernel would refuse an open with O_CREAT,
// as fs.protected_regular and protected_fifos say, no room for the new
// bytes anywhere); nothing has changed then.
inline constexpr int host_outputs = 4;
std::FILE* host_create(const char* name);

// Ends the writing of f, which host_create started, and closes it. Returns
// whether ok held and every byte reached the new file; if not, the file is
// dropped and its name keeps what it held.
bool host_finish(std::FILE* f, bool ok);

// Puts every file that host_finish kept in place, after one flush for all.
// Returns whether all of them were. Two runs that write the same outputs at
// once take turns, so each set is one run's.
bool host_commit();

// How long a commit waits, for all its turns and copies together, and a
// reading for a copy into its file.
inline constexpr int host_wait_ms = 10000;
