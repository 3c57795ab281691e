// The bytes of a copy and of its backup: read, written, compared, cut; the
// backup's new file, which is the run's own: made new (never a file that
// was there), readable and writable by the run's user alone, and removed
// only through the run's own handle on it; the room on a volume, and the
// flush of a folder.

#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <vector>

#include "rooms.h"

namespace {

constexpr DWORD chunk = 1 << 16;

// Reads (or, with write, writes) all n bytes at the offset at, or fails.
bool io_at(HANDLE h, char* p, DWORD n, std::uint64_t at, bool write)
{
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD done = 0;
    return (write ? WriteFile(h, p, n, &done, &o) : ReadFile(h, p, n, &done, &o)) && done == n;
}

// The first size bytes of from, read from its start, written into to from
// its start, or (compare) compared with to's.
bool pass_bytes(HANDLE from, HANDLE to, std::uint64_t size, bool compare)
{
    static char buf[chunk];
    static char other[chunk];
    for (std::uint64_t at = 0; at < size; at += chunk) {
        DWORD n = size - at < chunk ? static_cast<DWORD>(size - at) : chunk;
        if (!io_at(from, buf, n, at, false) ||
            (compare ? !io_at(to, other, n, at, false) || std::memcmp(buf, other, n) != 0
                     : !io_at(to, buf, n, at, true)))
            return false;
    }
    return true;
}

} // namespace

PSECURITY_DESCRIPTOR own_only()
{
    static PSECURITY_DESCRIPTOR sd = nullptr;
    HANDLE token = nullptr;
    if (sd || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sd;
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD n = 0;
    wchar_t* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, user, sizeof user, &n) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
        // Protected, so that nothing is inherited from the folder: read,
        // write and delete for the user, for no one else.
        std::wstring text = std::wstring(L"D:P(A;;FRFWSD;;;") + sid + L")";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr))
            sd = nullptr;
        LocalFree(sid);
    }
    CloseHandle(token);
    return sd;
}

namespace {

// A new file of that name, or INVALID_HANDLE_VALUE with the last error:
// ERROR_FILE_EXISTS wherever anything is there, a file, a folder or a
// link, which is never followed.
HANDLE make_new(const std::wstring& name, PSECURITY_DESCRIPTOR sd)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, &sa, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

} // namespace

bool same_bytes(HANDLE a, HANDLE b, std::uint64_t size)
{
    return pass_bytes(a, b, size, true);
}

HANDLE new_backup(std::wstring& name, const place& p)
{
    PSECURITY_DESCRIPTOR sd = own_only();
    if (!sd)
        return INVALID_HANDLE_VALUE;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int n = 0; n < 1000 && h == INVALID_HANDLE_VALUE; n++) {
        name = n == 0 ? p.name + L"~" : p.name + L".~" + std::to_wstring(n) + L"~";
        h = make_new(name, sd);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    std::wstring temp = temp_folder();
    // The name's last part, cut as the temporary names are.
    std::wstring base = p.stem.substr(0, p.stem.size() - (sizeof temp_suffix - 1)) + L"~";
    for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE && !temp.empty(); tries++) {
        char six[6];
        temp_letters(six);
        name = temp + base + std::wstring(six, six + 6);
        h = make_new(name, sd);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return h;
}

bool remove_by_handle(HANDLE h)
{
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
}

bool copy_bytes(HANDLE from, HANDLE to, std::uint64_t size)
{
    return pass_bytes(from, to, size, false);
}

bool cut(HANDLE h, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof) != 0;
}

bool has_room(HANDLE h, std::uint64_t size)
{
    // The volume is asked through the folder the file is really in,
    // wherever the name led. Where it cannot be asked, the writes will
    // tell, and the backup gives the old bytes back.
    FILE_STANDARD_INFO now{};
    std::vector<wchar_t> path(32768);
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    ULARGE_INTEGER avail{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &now, sizeof now) || n == 0 || n >= path.size() ||
        !GetDiskFreeSpaceExW(folder_of(path.data()).c_str(), &avail, nullptr, nullptr))
        return true;
    return size <= avail.QuadPart + static_cast<std::uint64_t>(now.AllocationSize.QuadPart);
}

void flush_folder(const std::wstring& dir)
{
    HANDLE d = CreateFileW(dir.empty() ? L"." : dir.c_str(), FILE_ADD_FILE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (d == INVALID_HANDLE_VALUE)
        return;
    FlushFileBuffers(d);
    CloseHandle(d);
}
