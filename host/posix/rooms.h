// What the POSIX rooms of the host layer give each other. Each room is one
// file, named for its job:
//   commit.cpp   the commit of the outputs, told in its order, and what
//                each of its endings leaves
//   files.cpp    the arguments, the standard descriptors, what the
//                kernel would refuse to open, reading a file, whether two
//                names are one file
//   ways.cpp     the way an output is written, chosen in one place and
//                checked again at the commit; finding its folder; the
//                stream; an output's end
//   newfile.cpp  the new bytes' file, with no name or a temporary one;
//                the rename that puts it in place; the flushes
//   copy.cpp     a copy's backup of the old bytes, and giving them back
//   keep.cpp     what a replaced file keeps: owner, mode, flags,
//                attributes
//   turns.cpp    the locks: each output's turn, and reading against a copy
//   signals.cpp  holding signals back, and the handler that removes named
//                new files
#pragma once

#include <climits>
#include <cstddef>

#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>

#include "outputs.h"

// files.cpp
bool same_file(const struct stat& a, const struct stat& b);
// Whether the folders a and b, open, are one.
bool same_folder(int a, int b);
// The effective user, asked once.
uid_t my_uid();
// The descriptor, 1 or 2, that the shell opened on the file st (of any
// kind), or -1.
int standard_fd(const struct stat& st);
// Whether the kernel would refuse to open the existing file st in the
// folder ds with O_CREAT (a file or FIFO of another user's in a sticky
// folder that others may write; fs.protected_regular, protected_fifos).
bool refused_in_sticky(const struct stat& ds, const struct stat& st);
// Opens for writing the file that may have been planted at base in the
// folder dir since it was last looked at: never a FIFO, which would wait
// for a reader, nor anything but a regular file, nor another user's file
// where the kernel would refuse an open with O_CREAT (refused_in_sticky).
// Its descriptor, with st; or -1, errno ENOENT where nothing is there.
int open_planted(int dir, const char* base, struct stat& st);
// A folder, to make and rename files in: one that may only be searched is
// taken too (then it cannot be flushed: flush_folder).
int open_folder(int at, const char* path);

// Whether the kernel would have refused to open the existing file st,
// which name led to, with O_CREAT (refused_in_sticky), where the open
// without it was not. The shell's own standard output, reached through
// /dev/stdout, was opened by the shell.
bool refused_by_kernel(const char* name, const struct stat& st);

// ways.cpp
// Whether o's name still leads to the file its turn was taken on: the old
// file, or, for a name that led to nothing, still nothing.
// now is what the name leads to now.
bool name_leads_there(const output& o, struct stat& now);
// Opens again what o's name leads to now, as the old file.
bool look_again(output& o);
// Re-reads the name under the turn: the file it now leads to (another run
// may have replaced it) becomes the old one, and a rename that could no
// longer keep it what it was becomes a copy. A named new file gets its
// mode here.
bool make_ready(output& o, const struct stat& now);
// newfile.cpp
// Makes the file for o's new bytes in a folder (dir and path as for
// openat; base names it, where it needs a name). -1 if none can be made.
int make_new_file(output& o, int dir, const char* path, const char* base);
// The name /proc gives the open file fd.
void proc_name(char* out, std::size_t size, int fd);
// A descriptor for reading o's new bytes: of the very file written.
int read_new(const output& o);
// Flushes the folder dir, so that the names made or removed in it are on
// the disk. A folder opened only to be searched is flushed with its file
// system.
bool flush_folder(int dir);
// Puts prefix, base (cut to fit), mark and six random letters and digits
// into out, a name in a folder; false if it does not fit.
bool temp_name(char* out, std::size_t size, const char* prefix, const char* base, const char* mark);

// copy.cpp
// The backup of a copy: the old bytes and what a write clears, kept
// until the new ones are on the disk.
struct backup {
    int fd = -1;   // the backup, a new file of this run's own
    int dir = -1;  // its folder
    int file = -1; // the file copied into, for reading
    char name[NAME_MAX + 1] = "";
    mode_t mode = 0;
    char cap[1024] = {};
    long ncap = -1; // the length of its security.capability, if it has one
};
// Saves the old bytes of fd, the file o's name leads to, in a new backup
// beside the name (NAME~, or NAME.~1~, NAME.~2~ ... where that exists)
// or, where that folder takes no new file, in TMPDIR; flushed with its
// folder. False, with no backup left, where none can be made.
bool make_backup(backup& b, const output& o, int fd);
// Gives back to fd, written into, what a write clears (setuid, setgid, a
// file capability), as far as the process may.
void give_back_cleared(const backup& b, int fd);
// Writes the old bytes back into fd, with what a write clears, reads them
// back to check and only then removes the backup. False if they are not
// back: then the backup stays.
bool give_back(backup& b, int fd);
// Removes the backup, now that fd has its new bytes on the disk, and
// flushes its folder.
void drop_backup(backup& b);
// The file a copy writes into where the name led to none (a new name in
// a folder that may only grow): made now, exclusively, where an open by
// name would make it (made true), so that it is provably this run's; or
// the one that another has made there since, as an open by name would
// find it. -1 if neither.
int open_made(place& p, bool& made);
// Empties the file made for a failed copy and removes it, if its name
// still leads to it.
void remove_made(place& p);
// Copies the bytes of from, from its start, into to from its start;
// false if one could not be read or written.
bool copy_bytes(int from, int to);
// The folder for backups and new files that the file's own cannot hold.
const char* tmp_folder();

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
// start+len) of fd, len 0 meaning to the end and beyond, waiting for
// another process's by blocking until commit_deadline, or for
// host_wait_ms outside a commit. Byte 0 is a file's turn, the rest its
// content. False with errno ENOLCK where the file system keeps no locks.
bool wait_lock(int fd, short type, off_t start, off_t len);
void unlock(int fd, off_t start, off_t len);
// Gives up o's turn: its lock file removed.
void give_up_turn(output& o);
// The monotonic clock in milliseconds, and the time by which every wait of
// the commit under way ends (0 outside a commit).
long long now_ms();
extern long long commit_deadline;

// signals.cpp
// Catches every signal that ends a process, once, so that a named new
// file is removed when one comes.
void catch_signals();

// The steps of the commit (commit.cpp), each in its room.
// Holds back every catchable signal (on Windows the console's events),
// nesting; a signal that comes meanwhile acts when the last hold ends.
void hold_signals();
void release_signals();

// Takes the turn of every waiting output, in the table's order, and makes
// each ready under it (make_ready). True only if all were had in time.
bool take_turns();

// Flushes o's new bytes to the disk. False if they may not be there.
bool flush_new(output& o);

// Puts o in place: a rename over the name, or a copy into the file under
// its backup. False leaves the name with its old file.
bool put_renamed(output& o);
bool put_copied(output& o);

// Flushes each folder that the commit changed (a rename, a lock file
// removed), once.
bool flush_folders();
