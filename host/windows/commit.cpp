// The commit of the outputs that host_finish kept, in its order, and what
// each of its endings leaves: the console's events held, every turn taken
// under one deadline, every new file made ready and flushed once, then each
// put in place in the order made, by a rename or by a copy under its
// backup, and the folders renamed in flushed.

#include "rooms.h"

namespace {

// A copy's backup: the run's own handle on it, which alone removes it, its
// name, the old file's length and what a write changes (attributes, times).
struct backup {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring name;
    std::uint64_t size = 0;
    FILE_BASIC_INFO info{};
};

// Lets go of the backup: removed through its handle, its folder flushed,
// or (remove false) left where it is, for the user.
void end_backup(backup& b, bool remove)
{
    if (b.h == INVALID_HANDLE_VALUE)
        return;
    if (remove)
        remove_by_handle(b.h);
    CloseHandle(b.h);
    b.h = INVALID_HANDLE_VALUE;
    if (remove)
        flush_folder(folder_of(b.name));
}

// Saves the old bytes of f in a new backup, flushed with its folder. False,
// with no backup, where none could be made whole.
bool make_backup(backup& b, const place& p, HANDLE f)
{
    FILE_STANDARD_INFO st{};
    if (!GetFileInformationByHandleEx(f, FileStandardInfo, &st, sizeof st) ||
        !GetFileInformationByHandleEx(f, FileBasicInfo, &b.info, sizeof b.info))
        return false;
    b.size = static_cast<std::uint64_t>(st.EndOfFile.QuadPart);
    b.h = new_backup(b.name, p);
    // Room asked first: the zeros of a sparse old file would fill the
    // volume for everyone before the copy failed.
    bool ok =
        b.h != INVALID_HANDLE_VALUE && has_room(b.h, b.size) && copy_bytes(f, b.h, b.size) && FlushFileBuffers(b.h);
    if (ok)
        flush_folder(folder_of(b.name));
    else
        end_backup(b, true);
    return ok;
}

// Writes the old bytes back into f from b: emptied first, so that a disk
// that writes nothing in place (copy-on-write) has the new bytes' room for
// them again, then written from its start, its attributes and times put
// back last (a change time of 0 is left as it is), flushed, and read back.
// True only if f holds the old bytes again.
bool give_back(backup& b, HANDLE f)
{
    FILE_BASIC_INFO info = b.info;
    info.ChangeTime.QuadPart = 0;
    return cut(f, 0) && copy_bytes(b.h, f, b.size) &&
           SetFileInformationByHandle(f, FileBasicInfo, &info, sizeof info) && FlushFileBuffers(f) &&
           same_bytes(f, b.h, b.size);
}

// What makes the renames durable. Windows has no flush of a name alone:
// each renamed file is flushed once more through the handle that the
// rename went through, and each folder renamed in once, where Windows lets
// a folder be flushed (wine makes that an fsync of the folder, which
// Linux's file systems need).
void flush_folders()
{
    for (int i = 0; i < nouts; i++) {
        place& p = outs[i].at;
        bool seen = false;
        for (int k = 0; k < i; k++)
            seen = seen || (outs[k].at.moved && folder_of(outs[k].at.name) == folder_of(p.name));
        if (p.moved)
            FlushFileBuffers(p.handle);
        if (p.moved && !seen)
            flush_folder(folder_of(p.name));
    }
}

} // namespace

bool host_commit()
{
    // Held from the first turn to the last rename, so that a console event
    // sees the set all old or all new, and nothing the commit made for its
    // turns is left; it acts when the commit is over (after a wait, too,
    // which the deadline bounds).
    hold_signals();
    // One deadline for every wait of the commit: the turns, and the files
    // that others hold open, which a rename or a copy waits for.
    ULONGLONG deadline = GetTickCount64() + host_wait_ms;
    bool ok = take_turns(deadline);
    // One flush for the set, before any of it takes a name: after a power
    // cut too each name holds its old file or its new one.
    for (int i = 0; ok && i < nouts; i++)
        if (outs[i].waiting && !flush_new(outs[i]))
            outs[i].waiting = false;
    // In the order they were made; after one fails, the later ones keep
    // their old files. A rename refused becomes a copy.
    for (int i = 0; i < nouts; i++) {
        output& o = outs[i];
        if (!o.f && !o.failed)
            continue;
        ok = ok && o.waiting && ((o.how == way::rename && put_renamed(o, deadline)) || put_copied(o, deadline));
    }
    flush_folders();
    for (int i = 0; i < nouts; i++)
        drop_output(outs[i]);
    nouts = 0;
    release_signals();
    return ok;
}

// The copy into the file itself, where a rename would make it another file.
// Its steps, and what an end at each leaves (a failure: the status -2 or
// -4; TerminateProcess or a power cut: the process gone):
bool put_copied(output& o, ULONGLONG deadline)
{
    place& p = o.at;
    HANDLE src = p.handle;
    LARGE_INTEGER size{};
    // 1. The file, for this run alone: a reading of it (which shares no
    //    writing) and another run's copy into it are waited for, until the
    //    commit's deadline. Not had, or no longer the file checked: the
    //    file is old, and nothing is left.
    DWORD access = GENERIC_READ | GENERIC_WRITE | (p.existed ? 0 : DELETE);
    HANDLE f =
        open_waiting(p.name, access, FILE_SHARE_READ, p.existed ? OPEN_EXISTING : CREATE_NEW, left_until(deadline));
    file_id now;
    bool ok = src != INVALID_HANDLE_VALUE && GetFileSizeEx(src, &size) && disk_file(f, now) &&
              (!p.existed || same_file(now, p.id));
    // 2. make_backup: the old bytes in NAME~ (or NAME.~N~, or the temp
    //    folder), flushed with its folder. Not made: the file is old, and
    //    nothing is left. Ended while it is made: the file is old, and a
    //    part of the backup may be left.
    backup b;
    ok = ok && (!p.existed || make_backup(b, p, f));
    // 3. Room for the new bytes, counting what the file takes now. None:
    //    the backup goes, the file is old.
    auto bytes = static_cast<std::uint64_t>(size.QuadPart);
    ok = ok && has_room(f, bytes);
    // 4. The file emptied, the new bytes written from its start, flushed.
    //    Ended here: the file holds a prefix of the new bytes, never old
    //    bytes after new ones, and the backup all the old ones; no later
    //    run reads or writes the backup, which is the user's.
    bool begun = ok;
    ok = ok && cut(f, 0) && copy_bytes(src, f, bytes) && FlushFileBuffers(f);
    // Marked changed where the file system keeps the mark.
    if (ok)
        mark_changed(f);
    // 5. A failure after the file was emptied: the new bytes' file goes
    //    first, so that a copy-on-write or nearly full disk has room for
    //    the old ones, and give_back writes them back and reads them again.
    //    Given back: the file is old, and the backup goes. Not given back:
    //    the file is cut, and the backup stays where it is.
    if (begun && !ok)
        drop_new_file(o);
    bool old_again = begun && !ok && p.existed && give_back(b, f);
    // 6. The backup goes once the file holds the new bytes, or the old
    //    again.
    end_backup(b, !begun || ok || old_again);
    // A file the copy made itself, which did not take the new bytes, goes.
    if (!ok && !p.existed && disk_file(f, now))
        remove_by_handle(f);
    if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
    return ok;
}
