// The copy into a file, for an output that a rename would make another
// file (a hard link, a link or junction, another user's file, a folder that
// holds no new file). The file's old bytes are saved first in a journal,
// flushed; then the new bytes are written over them from the start, the
// file is cut to their length and flushed, and the journal removed. Any
// failure on the way writes the old bytes back from the journal: the file
// is old again, with all its names. A copy ended on the way (from Task
// Manager, a power cut) leaves the journal, which the next run that writes
// or reads the file rolls back.
//
// A journal is named after its file, romhex-VOLUME-FILEID.journal (in
// hex), in the folder of the file the name leads to (links and junctions
// followed), or in the temp folder where that folder takes no file. It starts with a header that says which file it
// keeps and how long it was, written only once the old bytes are on the
// disk: a journal without one was never begun on, and its file was not
// touched.

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "rooms.h"

namespace {

constexpr char magic[16] = "romhex journal\n";
constexpr std::uint64_t header_size = 64;

struct header {
    char magic[16];
    std::uint64_t volume;
    unsigned char id[16];
    std::uint64_t size; // the old file's length
};

struct journal {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring path;
};

std::wstring journal_name(const file_id& f)
{
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, f.id, sizeof low);
    std::memcpy(&high, f.id + sizeof low, sizeof high);
    wchar_t name[80];
    if (high != 0)
        std::swprintf(name, 80, L"romhex-%llx-%llx%016llx.journal", static_cast<unsigned long long>(f.volume),
                      static_cast<unsigned long long>(high), static_cast<unsigned long long>(low));
    else
        std::swprintf(name, 80, L"romhex-%llx-%llx.journal", static_cast<unsigned long long>(f.volume),
                      static_cast<unsigned long long>(low));
    return name;
}

OVERLAPPED at_offset(std::uint64_t at)
{
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    return o;
}

bool write_at(HANDLE h, const void* p, DWORD n, std::uint64_t at)
{
    OVERLAPPED o = at_offset(at);
    DWORD done = 0;
    return WriteFile(h, p, n, &done, &o) && done == n;
}

// Copies the bytes of from, from offset at, into to from offset put, until
// the end of from.
bool copy_bytes(HANDLE from, std::uint64_t at, HANDLE to, std::uint64_t put)
{
    static char buf[1 << 16];
    for (;;) {
        OVERLAPPED o = at_offset(at);
        DWORD n = 0;
        if (!ReadFile(from, buf, sizeof buf, &n, &o))
            return GetLastError() == ERROR_HANDLE_EOF;
        if (n == 0)
            return true;
        if (!write_at(to, buf, n, put))
            return false;
        at += n;
        put += n;
    }
}

bool cut(HANDLE h, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof) != 0;
}

// Saves the old bytes of the file h (the file id, size bytes long) in a new
// journal, in the file's folder dir or else in the temp folder, flushed.
// False, with no journal left, if it cannot be made whole.
bool save_old(journal& j, HANDLE h, const file_id& id, std::uint64_t size, const std::wstring& dir)
{
    for (const std::wstring& where : {dir, temp_folder()}) {
        j.path = where + journal_name(id);
        j.h = CreateFileW(j.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        // One there already is another run's, not rolled back: not touched.
        if (j.h != INVALID_HANDLE_VALUE || GetLastError() == ERROR_FILE_EXISTS)
            break;
    }
    if (j.h == INVALID_HANDLE_VALUE)
        return false;
    header head{};
    std::memcpy(head.magic, magic, sizeof head.magic);
    head.volume = id.volume;
    std::memcpy(head.id, id.id, sizeof head.id);
    head.size = size;
    static const char pad[header_size] = {};
    bool ok = write_at(j.h, pad, header_size, 0) && copy_bytes(h, 0, j.h, header_size) && FlushFileBuffers(j.h) &&
              write_at(j.h, &head, sizeof head, 0) && FlushFileBuffers(j.h);
    if (!ok) {
        CloseHandle(j.h);
        j.h = INVALID_HANDLE_VALUE;
        DeleteFileW(j.path.c_str());
    }
    return ok;
}

// Writes the old bytes in the journal jh back into the file h and cuts it
// to its old length. Cut first, so that the new bytes' room past the old
// end is free again for them.
bool write_back(HANDLE h, HANDLE jh, std::uint64_t size)
{
    return cut(h, size) && copy_bytes(jh, header_size, h, 0) && cut(h, size) && FlushFileBuffers(h);
}

void end_journal(journal& j, bool remove)
{
    if (j.h == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(j.h);
    j.h = INVALID_HANDLE_VALUE;
    if (remove)
        DeleteFileW(j.path.c_str());
}

// Rolls back into h, the file id, the journal at path, if there is one.
bool roll_back(HANDLE h, const file_id& id, const std::wstring& path)
{
    journal j;
    j.path = path;
    j.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (j.h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    header head{};
    OVERLAPPED o = at_offset(0);
    DWORD n = 0;
    bool read = ReadFile(j.h, &head, sizeof head, &n, &o) || GetLastError() == ERROR_HANDLE_EOF;
    // Without its header it was never begun on: the file is as it was.
    bool begun = n == sizeof head && std::memcmp(head.magic, magic, sizeof magic) == 0;
    bool ours = head.volume == id.volume && std::memcmp(head.id, id.id, sizeof id.id) == 0;
    if (!read || (begun && !ours)) {
        end_journal(j, false);
        return false;
    }
    bool ok = !begun || write_back(h, j.h, head.size);
    end_journal(j, ok);
    return ok;
}

// Whether the volume that holds the open file h has room for size bytes in
// it, counting what the file takes now. The volume is asked through the
// folder the file is really in, wherever the name led. Where it cannot be
// asked, the writes will tell, and the journal gives the old bytes back.
bool has_room(HANDLE h, std::uint64_t size)
{
    FILE_STANDARD_INFO now{};
    std::vector<wchar_t> path(32768);
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    ULARGE_INTEGER avail{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &now, sizeof now) || n == 0 || n >= path.size() ||
        !GetDiskFreeSpaceExW(folder_of(path.data()).c_str(), &avail, nullptr, nullptr))
        return true;
    return size <= avail.QuadPart + static_cast<std::uint64_t>(now.AllocationSize.QuadPart);
}

} // namespace

bool journal_left(const file_id& id, const std::wstring& dir)
{
    for (const std::wstring& where : {dir, temp_folder()})
        if (GetFileAttributesW((where + journal_name(id)).c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
    return false;
}

HANDLE open_rolled_back(const std::wstring& name, const file_id& id)
{
    HANDLE h = open_waiting(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, turn_wait_ms);
    file_id now;
    LARGE_INTEGER start{};
    std::wstring dir = h != INVALID_HANDLE_VALUE ? real_folder(h, name) : std::wstring();
    if (h != INVALID_HANDLE_VALUE &&
        !(disk_file(h, now) && same_file(now, id) && roll_back(h, id, dir + journal_name(id)) &&
          roll_back(h, id, temp_folder() + journal_name(id)) && SetFilePointerEx(h, start, nullptr, FILE_BEGIN))) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    return h;
}

bool put_copied(output& o)
{
    place& p = o.at;
    // The new bytes, flushed, read through a handle of their own.
    HANDLE src = CreateFileW(p.temp.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // The file for this run alone: a reading of it, which shares no
    // writing, is waited for, and so is another run's copy into it.
    HANDLE h = open_waiting(p.name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            p.existed ? OPEN_EXISTING : CREATE_NEW, turn_wait_ms);
    file_id now;
    LARGE_INTEGER size{};
    LARGE_INTEGER old{};
    journal j;
    bool ok = src != INVALID_HANDLE_VALUE && disk_file(h, now) && (!p.existed || same_file(now, p.id)) &&
              GetFileSizeEx(src, &size) && GetFileSizeEx(h, &old) &&
              (!p.existed || save_old(j, h, now, static_cast<std::uint64_t>(old.QuadPart), real_folder(h, p.name)));
    // Not begun where the volume has no room for the new bytes beside the
    // journal.
    if (ok && !has_room(h, static_cast<std::uint64_t>(size.QuadPart))) {
        end_journal(j, true);
        ok = false;
    } else if (ok) {
        ok = copy_bytes(src, 0, h, 0) && cut(h, static_cast<std::uint64_t>(size.QuadPart)) && FlushFileBuffers(h);
        // On failure the new bytes' room is given back first, so that a
        // disk that writes nothing in place (copy-on-write, under wine)
        // has room for the old ones again.
        CloseHandle(src);
        src = INVALID_HANDLE_VALUE;
        if (!ok)
            drop_new_file(o);
        if (p.existed)
            end_journal(j, ok || write_back(h, j.h, static_cast<std::uint64_t>(old.QuadPart)));
        if (ok)
            mark_changed(h);
    }
    if (src != INVALID_HANDLE_VALUE)
        CloseHandle(src);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    // A file the copy made itself, which did not take the new bytes, goes.
    if (!ok && !p.existed && h != INVALID_HANDLE_VALUE)
        DeleteFileW(p.name.c_str());
    return ok;
}
