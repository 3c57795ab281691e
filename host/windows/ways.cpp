// The way each output is written, chosen in one place (choose_way) from
// what the open by its name found, and checked again at the commit under
// its turn (make_ready), where a rename that could no longer keep the file
// what it was becomes a copy. Also the new bytes' file and its temporary
// name, the rename, the stream, and the end of an output.

#include <fcntl.h>

#include <cstring>
#include <vector>

#include "rooms.h"

namespace {

// Whether the name itself is the file id, with no other name: no link or
// junction to it, no hard link.
bool one_name(const place& p, const file_id& id)
{
    return id.links == 1 && name_is(p.name, FILE_FLAG_OPEN_REPARSE_POINT, id);
}

// The start of p's temporary names: the last part of the UTF-8 name, cut
// so that six letters after it still fit 255 UTF-16 units and 255 UTF-8
// bytes (Windows's file systems hold the one, Linux's under wine the other).
std::wstring stem_of(const char* name)
{
    const char* base = name;
    for (const char* s = name; *s; s++)
        if (*s == '\\' || *s == '/' || *s == ':')
            base = s + 1;
    std::string start(base, start_that_fits(base, 255 - temp_extra));
    return wide(start.c_str()) + std::wstring(temp_suffix, temp_suffix + sizeof temp_suffix - 1);
}

// Creates the file for the new bytes in folder dir (ending in a backslash,
// or empty for the current one), never over another file, with the
// security descriptor sd (null: what the folder gives). Shared for
// reading alone: no other program writes, renames or deletes it while the
// run has it open.
HANDLE make_temp(place& p, const std::wstring& dir, PSECURITY_DESCRIPTOR sd)
{
    HANDLE t = INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    hold_signals();
    for (int tries = 0; tries < 100 && t == INVALID_HANDLE_VALUE; tries++) {
        char six[6];
        temp_letters(six);
        p.temp = dir + p.stem + std::wstring(six, six + 6);
        t = CreateFileW(p.temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, &sa, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (t == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    p.temp_live = t != INVALID_HANDLE_VALUE;
    p.handle = t;
    release_signals();
    return t;
}

// The one place that decides how an output is put in place, from what the
// open by name found (old, or none for a new name). A rename wherever the
// new file can be made all that the old one was: a plain file with one
// name, a new name. A copy into the file where a rename would make it
// another file (a link, a file with several names), where its attributes
// or DACL cannot be given to the new file, or where its folder holds no
// new file: the new bytes beside it or in the temp folder. A stream for
// devices (NUL, CON) and pipes. Returns the handle to write, or
// INVALID_HANDLE_VALUE if there is nowhere to write.
HANDLE choose_way(output& o, HANDLE old)
{
    place& p = o.at;
    if (p.existed && !disk_file(old, p.id)) {
        o.how = way::stream;
        return old;
    }
    if (old != INVALID_HANDLE_VALUE)
        CloseHandle(old);
    bool plain = !p.existed || one_name(p, p.id);
    HANDLE t = plain ? make_temp(p, folder_of(p.name), nullptr) : INVALID_HANDLE_VALUE;
    // A new name in a folder that holds no new file could not be created
    // there either.
    if (!p.existed && t == INVALID_HANDLE_VALUE)
        return t;
    bool keeps = plain && t != INVALID_HANDLE_VALUE && (!p.existed || give_old_attrs_to_new(p.name, t, p.temp));
    o.how = keeps ? way::rename : way::copy;
    if (o.how == way::rename)
        return t;
    // A copy's new bytes never take the name, and so never the file's own
    // DACL: they go to a file that only the run's user may open, made so
    // from the start (a handle another user opened on a wider one would
    // keep reading), beside the name or in the temp folder. A first file
    // that could not keep the old one's DACL goes before a byte is in it.
    if (t != INVALID_HANDLE_VALUE) {
        hold_signals();
        remove_by_handle(t);
        CloseHandle(t);
        p.temp_live = false;
        p.handle = INVALID_HANDLE_VALUE;
        t = INVALID_HANDLE_VALUE;
        release_signals();
    }
    PSECURITY_DESCRIPTOR sd = own_only();
    if (sd)
        t = make_temp(p, folder_of(p.name), sd);
    if (sd && t == INVALID_HANDLE_VALUE && !temp_folder().empty())
        t = make_temp(p, temp_folder(), sd);
    return t;
}

} // namespace

void place_clear(place& p)
{
    p = {};
    p.handle = INVALID_HANDLE_VALUE;
}

bool start_output(output& o, const char* name)
{
    place& p = o.at;
    p.name = wide(name);
    p.stem = stem_of(name);
    if (p.name.empty())
        return false;
    if (names_con(p.name)) {
        o.how = way::stream;
        o.f = as_stream(standard(STD_OUTPUT_HANDLE), _O_WRONLY, "wb", false);
        return o.f != nullptr;
    }
    // Opened by its name for writing, not emptied, as the file to replace:
    // Windows decides here whether it may be written (the read-only
    // attribute, its DACL). Never shared for writing: a program that has
    // it open for writing (an editor, another run's copy) is waited for,
    // and then the file is refused. Closed again before anything is put in
    // place.
    HANDLE old = open_waiting(p.name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, host_wait_ms);
    if (old == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    p.existed = old != INVALID_HANDLE_VALUE;
    o.f = as_stream(choose_way(o, old), _O_WRONLY, "wb", p.temp_live);
    if (!o.f)
        p.handle = INVALID_HANDLE_VALUE;
    p.temp_live = p.temp_live && o.f;
    return o.f != nullptr;
}

bool make_ready(output& o)
{
    place& p = o.at;
    if (o.how == way::stream)
        return true;
    // The file the name leads to now, which another run may have put there.
    HANDLE h = open_existing(p.name, FILE_READ_ATTRIBUTES, 0);
    p.existed = h != INVALID_HANDLE_VALUE;
    if (!p.existed && GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    file_id now{};
    bool disk = p.existed && disk_file(h, now);
    if (p.existed)
        CloseHandle(h);
    if (p.existed && !disk)
        return false;
    p.id = now;
    // The old file's attributes given to the new one again, as they are
    // now; where that no longer takes, or the file has gained a name, a
    // copy.
    if (o.how == way::rename && p.existed) {
        if (!one_name(p, now) || !give_old_attrs_to_new(p.name, p.handle, p.temp))
            o.how = way::copy;
    }
    return true;
}

bool end_stream(output& o)
{
    bool ok = std::fclose(o.f) == 0;
    o.f = nullptr;
    return ok;
}

void drop_new_file(output& o)
{
    place& p = o.at;
    hold_signals();
    if (p.temp_live)
        remove_by_handle(p.handle);
    if (o.f)
        std::fclose(o.f);
    o.f = nullptr;
    p.handle = INVALID_HANDLE_VALUE;
    p.temp_live = false;
    release_signals();
}

void drop_output(output& o)
{
    drop_new_file(o);
    give_turn(o.at);
}

bool flush_new(output& o)
{
    return FlushFileBuffers(o.at.handle) != 0;
}

// Renames the new file over the one the name leads to, if it is still a
// plain file with one name, or gives the new one the name if none is
// there, through the run's own handle on it: the file renamed is the one
// the run made, and it stays open for a copy if the rename is refused. One
// rename, which no one sees half done: ReplaceFileW would keep a little
// more (the short name), but wine's moves the old file aside first and
// leaves it behind as rfXXXX.tmp when it fails. A sharing violation
// (another program has the file open for a moment) is waited out for a
// second, within the commit's deadline; after that, or where the file is
// no longer plain, it is copied.
bool put_renamed(output& o, ULONGLONG deadline)
{
    place& p = o.at;
    // The name as given, which Windows reads as a path would be read.
    std::vector<unsigned char> info(sizeof(FILE_RENAME_INFO) + p.name.size() * sizeof(wchar_t));
    auto* to = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
    to->FileNameLength = static_cast<DWORD>(p.name.size() * sizeof(wchar_t));
    std::memcpy(to->FileName, p.name.data(), to->FileNameLength);
    ULONGLONG until = GetTickCount64() + 1000;
    until = until < deadline ? until : deadline;
    for (int tries = 0;; tries++) {
        if (tries > 0 && left_until(until) == 0)
            return false;
        if (tries > 0)
            Sleep(50);
        HANDLE h = open_existing(p.name, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
        file_id now;
        bool there = h != INVALID_HANDLE_VALUE;
        bool plain = there && disk_file(h, now) && one_name(p, now);
        if (there)
            CloseHandle(h);
        else if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return false;
        if (there && !plain)
            return false;
        to->ReplaceIfExists = there;
        if (SetFileInformationByHandle(p.handle, FileRenameInfo, to, static_cast<DWORD>(info.size()))) {
            p.temp_live = false;
            p.moved = true;
            return true;
        }
        DWORD err = GetLastError();
        if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED)
            return false;
    }
}
