// What the Windows rooms of the host layer give each other. Each room is
// one file, named for its job:
//   commit.cpp   the commit of the outputs, in its order, and what each of
//                its endings leaves; the copy into a file under its backup
//   files.cpp    the arguments and the command-line split, which file a
//                handle is, whether two names are one file, reading a file
//   ways.cpp     the way an output is written, chosen in one place and
//                checked again at the commit; the new bytes' file and its
//                temporary name; the rename; the stream; an output's end
//   copy.cpp     a copy's backup of the old bytes, and the giving back of
//                them where the copy fails
//   keep.cpp     what a replaced file keeps: attributes, creation time,
//                owner, DACL; the archive mark of a changed file
//   turns.cpp    the locks: each output's turn, and the sharing that makes
//                a reading and a copy of one file wait for each other
//   console.cpp  the console handler, and holding its events back
#pragma once

#include <cstdint>
#include <string>

#include "outputs.h"

// files.cpp
// UTF-8 to UTF-16; an empty result for text that is not UTF-8, which then
// names no file.
std::wstring wide(const char* s);
// Which file or folder h is.
bool which_file(HANDLE h, file_id& f);
// Whether h is an ordinary file on disk (not NUL, a console, a pipe or a
// folder), and if so which.
bool disk_file(HANDLE h, file_id& f);
bool same_file(const file_id& a, const file_id& b);
// Opens an existing file sharing everything, for a look at it.
HANDLE open_existing(const std::wstring& name, DWORD access, DWORD flags);
// Whether the name leads to the ordinary file id describes; with
// FILE_FLAG_OPEN_REPARSE_POINT in flags, whether the name itself is that
// file, not a link or junction to it.
bool name_is(const std::wstring& name, DWORD flags, const file_id& id);
// The folder part of a name, with its last backslash or slash: "" for a
// bare name, "C:" for "C:out.hex".
std::wstring folder_of(const std::wstring& name);
// Whether the name is CON, alone, in any letters: the run's standard input
// or output, whatever it is (the console, a pipe, a redirected file).
bool names_con(const std::wstring& name);
// A handle of the run's own on its standard handle which (STD_INPUT_HANDLE,
// STD_OUTPUT_HANDLE), or INVALID_HANDLE_VALUE if it has none.
HANDLE standard(DWORD which);
// A stream on h, opened with flags and mode, or null with h closed; where
// h is the new bytes' file that the run made (made), the file goes too.
std::FILE* as_stream(HANDLE h, int flags, const char* mode, bool made);
// The temp folder, with its last backslash, or "" if there is none.
std::wstring temp_folder();

// ways.cpp
// Closes o's stream and removes its new bytes' file, if it has one,
// through the run's own handle on it.
void drop_new_file(output& o);
// Re-reads the name under the turn: the file it leads to now becomes the
// old one, its attributes given to the new file again, or the way turns
// from rename into copy. False if that cannot be written.
bool make_ready(output& o);

// copy.cpp
// Marks the file h to go when its last handle closes: the one way a run
// removes a file, so that it removes only what it has open, never whatever
// a name leads to.
bool remove_by_handle(HANDLE h);
// Copies the first size bytes of from into to, both from their start.
bool copy_bytes(HANDLE from, HANDLE to, std::uint64_t size);
// Cuts or stretches the file h to size bytes.
bool cut(HANDLE h, std::uint64_t size);
// Whether the volume of the open file h has room for size bytes in it,
// counting what the file takes now.
bool has_room(HANDLE h, std::uint64_t size);
// Flushes the folder dir (with its last backslash, or "" for the current
// one) where Windows lets a folder be flushed: wine makes that an fsync of
// the folder, which Linux's file systems need for a name to be durable.
void flush_folder(const std::wstring& dir);
// Who may open a copy's files (its backup, its new bytes' file): this
// run's user alone, whatever the folder would let others inherit. Null
// where the user cannot be told: then the copy is not begun.
PSECURITY_DESCRIPTOR own_only();
// Makes a backup's file, new, that only this run's user may open: NAME~
// beside the name, or the first NAME.~N~ that is free, or where that folder
// takes no new file NAME~ and six letters in the temp folder; anything at
// those names is passed over, never followed. INVALID_HANDLE_VALUE if none.
HANDLE new_backup(std::wstring& name, const place& p);
// Whether the first size bytes of a and b are the same.
bool same_bytes(HANDLE a, HANDLE b, std::uint64_t size);

// keep.cpp
// Gives the new file t (named tname) what the old one, by name, carries
// that a rename would lose; true only if all of it took.
bool give_old_attrs_to_new(const std::wstring& name, HANDLE t, const std::wstring& tname);
// Marks the file h as changed since the last backup.
bool mark_changed(HANDLE h);

// turns.cpp
// Opens name with access and share, waiting out a sharing violation (a
// copy or reading of the file, a scanner's look) for at most ms. A handle,
// or INVALID_HANDLE_VALUE with the last error.
HANDLE open_waiting(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD ms);
// The milliseconds left until deadline (GetTickCount64), or 0.
DWORD left_until(ULONGLONG deadline);
// Takes p's turn, waiting for another run's until deadline.
bool take_turn(place& p, ULONGLONG deadline);
// Gives up the turn of p, if it has one.
void give_turn(place& p);

// console.cpp
// Puts the console handler in place, once, from the start of the run.
void catch_console();

// The steps of the commit (commit.cpp), each in its room.
// Holds back the console's events, nesting; one that comes meanwhile acts
// when the last hold ends.
void hold_signals();
void release_signals();

// Takes the turn of every waiting output, in the table's order, waiting
// for another run's until deadline, and makes each ready under its turn.
// True only if all were had.
bool take_turns(ULONGLONG deadline);

// Flushes o's new bytes to the disk. False if they may not be there.
bool flush_new(output& o);

// Puts o in place: a rename over the name, or a copy into the file under
// its backup, each waiting for no more than until deadline. False leaves
// the name with its old file.
bool put_renamed(output& o, ULONGLONG deadline);
bool put_copied(output& o, ULONGLONG deadline);
