/*
 * Gives one set of calls two bodies, Windows above the #else and POSIX below it, and shares the
 * comparison of identities at the end. A file opened for writing keeps its bytes until
 * host_truncate, so a caller can first take its identity with host_identify and compare it with
 * others through host_same_file. The same identity later lets host_remove check that a name still
 * leads to that file before deleting it. On Windows, file names pass through wide on their way to
 * the system.
 */
#include "host.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// UTF-8 to UTF-16; an empty result for text that is not UTF-8, which then
// names no file.
std::wstring wide(const char* s)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, w.data(), n);
    // With a length of -1, n counts the closing zero too: "ab" gives 3, and the extra character is
    // cut off here.
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

std::string utf8(const wchar_t* w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

bool identify(HANDLE h, host_file_id& id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // NUL and consoles are not disk files; GetFileInformationByHandle would
    // fail on them anyway.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        // Success, but with an identity that host_same_file never matches and that host_truncate
        // and host_remove leave alone.
        id = {false, 0, 0};
        return true;
    }
    if (!GetFileInformationByHandle(h, &info))
        return false;
    id.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    id.dev = info.dwVolumeSerialNumber;
    // Widened before the shift, so that the high half is kept: high 1 and low 5 give 0x100000005.
    id.ino = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

} // namespace

char** host_args(int argc, char** argv)
{
    static std::vector<std::string> texts;
    static std::vector<char*> args;
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w || n != argc)
        return argv;
    for (int i = 0; i < n; i++)
        texts.push_back(utf8(w[i]));
    LocalFree(w);
    // Pointers are taken only once texts is full, since its growth moves the strings, and short
    // ones hold their characters inside themselves. Both lists are static because the result
    // outlives this call.
    for (auto& t : texts)
        args.push_back(t.data());
    args.push_back(nullptr);
    return args.data();
}

std::FILE* host_open_read(const char* name)
{
    return _wfopen(wide(name).c_str(), L"rb");
}

std::FILE* host_open_write(const char* name)
{
    int fd = -1;
    if (_wsopen_s(&fd, wide(name).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    // Once _fdopen succeeds, closing the stream closes fd; after a failure fd has no other owner
    // and is closed here.
    if (!f)
        _close(fd);
    return f;
}

bool host_identify(std::FILE* f, host_file_id& id)
{
    return identify(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), id);
}

bool host_truncate(std::FILE* f, const host_file_id& id)
{
    return !id.regular || _chsize_s(_fileno(f), 0) == 0;
}

void host_remove(const char* name, const host_file_id& id)
{
    if (!id.regular)
        return;
    std::wstring w = wide(name);
    // The name itself, not what a link or junction points to.
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    host_file_id now{};
    // The name is looked up afresh, so a file that has replaced the written one shows another
    // identity and stays.
    bool same = identify(h, now) && host_same_file(now, id);
    CloseHandle(h);
    if (same)
        DeleteFileW(w.c_str());
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

host_file_id from_stat(const struct stat& st)
{
    return {S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

char** host_args(int /*argc*/, char** argv)
{
    return argv;
}

std::FILE* host_open_read(const char* name)
{
    return std::fopen(name, "rb");
}

std::FILE* host_open_write(const char* name)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // "w" on an open descriptor does not truncate.
    std::FILE* f = fdopen(fd, "wb");
    if (!f)
        close(fd);
    return f;
}

bool host_identify(std::FILE* f, host_file_id& id)
{
    struct stat st {};
    if (fstat(fileno(f), &st) != 0)
        return false;
    id = from_stat(st);
    return true;
}

bool host_truncate(std::FILE* f, const host_file_id& id)
{
    return !id.regular || ftruncate(fileno(f), 0) == 0;
}

void host_remove(const char* name, const host_file_id& id)
{
    // lstat, so that a symlink (/dev/stdout, or one a user made) is never
    // followed: only the file that was written, under its own name, goes.
    struct stat st {};
    // The type is tested first, so for a device or pipe the name is not even looked up.
    if (id.regular && lstat(name, &st) == 0 && host_same_file(from_stat(st), id))
        unlink(name);
}

#endif

bool host_same_file(const host_file_id& a, const host_file_id& b)
{
    // File numbers repeat across devices, so both must agree: file 7 on device 1 is not file 7 on
    // device 2.
    return a.regular && b.regular && a.dev == b.dev && a.ino == b.ino;
}
