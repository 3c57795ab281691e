// What the Windows rooms of the host layer give each other. Each room is
// one file, named for its job:
//   files.cpp    the arguments and the command-line split, which file a
//                handle is, whether two names are one file, reading a file
//   ways.cpp     the way an output is written, chosen in one place and
//                checked again at the commit; the new bytes' file and its
//                temporary name; the rename; the stream; an output's end
//   copy.cpp     the copy into a file under a journal, and the rollback of
//                a journal that a killed copy left
//   keep.cpp     what a replaced file keeps: attributes, creation time,
//                owner, DACL; the archive mark of a changed file
//   turns.cpp    the locks: each output's turn, and the sharing that makes
//                a reading and a copy of one file wait for each other
//   console.cpp  the console handler, and holding its events back
#pragma once

#include <string>

#include "outputs.h"

// files.cpp
// UTF-8 to UTF-16; an empty result for text that is not UTF-8, which then
// names no file.
std::wstring wide(const char* s);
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
// or output, whatever it is (the console, a pipe, a redirected file), as a
// shell that reads or writes the console would see it. Windows's own CON
// is the console itself, which a pipe does not reach.
bool names_con(const std::wstring& name);
// A handle of the run's own on its standard handle which (STD_INPUT_HANDLE,
// STD_OUTPUT_HANDLE), or INVALID_HANDLE_VALUE if it has none.
HANDLE standard(DWORD which);
// The folder that the open file h, reached by name, is really in, links
// and junctions followed: where a copy into it keeps its journal.
std::wstring real_folder(HANDLE h, const std::wstring& name);
// The temp folder, with its last backslash, or "" if there is none.
std::wstring temp_folder();

// ways.cpp
// Closes o's stream and removes its new bytes' file, if it has one.
void drop_new_file(output& o);
// Re-reads the name under the turn: the file it leads to now becomes the
// old one, its attributes are given to the new file again, or the way
// turns from rename into copy. False if the name now leads to something
// that cannot be written.
bool make_ready(output& o);

// copy.cpp
// Whether a killed copy left a journal for the file id, in its folder dir
// (real_folder) or in the temp folder.
bool journal_left(const file_id& id, const std::wstring& dir);
// Opens the file id, which name leads to, for reading and writing by this
// run alone, and rolls back the journal a killed copy left for it. The
// handle, at the file's start, or INVALID_HANDLE_VALUE if the journal is
// not rolled back (it stays) or the file is another one now.
HANDLE open_rolled_back(const std::wstring& name, const file_id& id);

// keep.cpp
// Gives the new file t (named tname) what the old one, by name, carries
// that a rename would lose; true only if all of it took.
bool give_old_attrs_to_new(const std::wstring& name, HANDLE t, const std::wstring& tname);
// Marks the file h as changed since the last backup.
bool mark_changed(HANDLE h);

// turns.cpp
// Opens name with access and share, waiting out a sharing violation for at
// most ms, by the clock: another run's copy or reading of the file, or a
// scanner's look. A handle, or INVALID_HANDLE_VALUE with the last error.
HANDLE open_waiting(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD ms);
// Takes p's turn, waiting for another run's until deadline (GetTickCount64).
bool take_turn(place& p, ULONGLONG deadline);
// Gives up the turn of p, if it has one.
void give_turn(place& p);

// console.cpp
// Puts the console handler in place, once, from the start of the run.
void catch_console();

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
