// What the POSIX rooms of the host layer give each other. Each room is one
// file, named for its job:
//   files.cpp    the arguments, the standard descriptors, reading a file,
//                whether two names are one file
//   ways.cpp     the way an output is written, chosen in one place and
//                checked again at the commit; the stream; an output's end
//   newfile.cpp  the new bytes' file, with no name or a temporary one,
//                and the rename that puts it in place
//   copy.cpp     the copy into a file under its journal
//   journal.cpp  the journal: saved, marked, voided, and written back by
//                the next run where a killed copy left it
//   keep.cpp     what a replaced file keeps: owner, mode, flags,
//                attributes
//   turns.cpp    the locks: each output's turn, and reading against a copy
//   signals.cpp  holding signals back, and the handler that removes named
//                new files
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>

#include "outputs.h"

// files.cpp
bool same_file(const struct stat& a, const struct stat& b);
// The effective user, asked once.
uid_t my_uid();
// The descriptor, 1 or 2, that the shell opened on the file st, or -1.
int standard_fd(const struct stat& st);

// ways.cpp
// Whether o's name still leads to the file its turn was taken on: the old
// file, or, for a name that led to nothing, still nothing.
// now is what the name leads to now.
bool name_leads_there(const output& o, struct stat& now);
// Opens again what o's name leads to now, as the old file.
bool look_again(output& o);
// Finds the folder of the file p's name leads to, and its name there;
// linked says whether a symlink was followed on the way.
bool find_folder(place& p, bool& linked);
// Re-reads the name under the turn: the file it now leads to (another run
// may have replaced it) becomes the old one, and a rename that could no
// longer keep it what it was becomes a copy. False if the name now leads
// to something that cannot be written.
bool make_ready(output& o, const struct stat& now);

// newfile.cpp
// Makes the file for o's new bytes in a folder (dir and path as for
// openat; base names it, where it needs a name). -1 if none can be made.
int make_new_file(output& o, int dir, const char* path, const char* base);
// The name /proc gives the open file fd.
void proc_name(char* out, std::size_t size, int fd);
// A descriptor of its own for reading o's new bytes.
int read_new(const output& o);

// journal.cpp
// A copy's journal, while it is made and written.
struct journal {
    int fd = -1;
    int dir = AT_FDCWD;
    char path[PATH_MAX] = "";
};
// Saves the old bytes of the file fd (described by st, read through old)
// in a new journal, in the folder dir (-1 for none) or else in TMPDIR,
// flushes it with its folder and marks the file with it. False, with no
// journal left, if it cannot be made whole.
bool save_old(journal& j, int fd, int old, const struct stat& st, int dir);
// Voids the journal of file fd, now that the file holds its new bytes, and
// removes it. False if it could not be voided.
bool end_journal(journal& j, int fd);
// Removes the journal of file fd, now that its old bytes are back; or only
// closes it, leaving it for the next run.
void discard_journal(journal& j, int fd);
void drop_journal(journal& j);
// Writes the old bytes in journal jfd back into fd and cuts it to size.
bool write_back(int fd, int jfd, std::uint64_t size);
// Copies the bytes of from, from offset at, into to from offset put,
// until the end of from; sets *touched (if given) once a byte is written.
bool copy_bytes(int from, off_t at, int to, off_t put, bool* touched);
// Finds the journal that a killed copy left for the file fd (st): by its
// mark, or else by its name in the folder dir (after prefix; AT_FDCWD and
// a path, or a folder and "") and, with everywhere, in TMPDIR. 1 with j
// open, 0 if there is none, -1 if the file is marked but its journal is
// gone or not to be trusted.
int left_journal(int fd, const struct stat& st, int dir, const char* prefix, bool everywhere, journal& j);
// Writes it back into fd, open for writing, whose content lock the caller
// holds, and removes it. True if none is left to write back; false if the
// journal names another file or could not be written back.
bool roll_back_left_journal(int fd, const struct stat& st, int dir, const char* prefix, bool everywhere);
// The folder for journals and new files that the file's own cannot hold.
const char* tmp_folder();

// copy.cpp: put_copied (outputs.h).

// keep.cpp
// Gives the new file t all that the old one (old, described by st)
// carries; true only if every part of it took. folder is the flags of the
// new file's folder.
bool give_old_attrs_to_new(int t, int old, const struct stat& st, int folder);
// A folder's file flags (0 where it has none), and whether they say that
// it may only grow (chattr +a).
int folder_flags(int dir);
bool only_grows(int flags);

// turns.cpp
// Takes the turn of outs[i] (see take_turns); now is then what its name
// leads to.
bool take_turn(output& o, int i, struct stat& now);
// Takes a lock of the given type (F_RDLCK, F_WRLCK) on bytes [start,
// start+len) of fd, len 0 meaning to the end and beyond, waiting at most
// turn_wait_ms for another process's by blocking. Byte 0 is a file's turn,
// the rest its content.
bool wait_lock(int fd, short type, off_t start, off_t len);
void unlock(int fd, off_t start, off_t len);

// signals.cpp
// Catches every signal that ends a process, once, so that a named new
// file is removed when one comes.
void catch_signals();

// The steps of the commit (commit.cpp), each in its room.
// Holds back every catchable signal (on Windows the console's events),
// nesting; a signal that comes meanwhile acts when the last hold ends.
void hold_signals();
void release_signals();

// Takes the turn of every waiting output, in the table's order, waiting
// for another run's for at most host_wait_ms. True only if all were had.
// Under its turn each output's file is the one that was checked, made
// ready as it is now: a journal left by a killed copy rolled back, the
// temporaries a killed run left removed, the new file given the old one's
// attributes again, or the way turned from rename into copy.
inline constexpr int turn_wait_ms = host_wait_ms;
bool take_turns();

// Flushes o's new bytes to the disk. False if they may not be there.
bool flush_new(output& o);

// Puts o in place: a rename over the name, or a copy into the file under
// its journal. False leaves the name with its old file.
bool put_renamed(output& o);
bool put_copied(output& o);
