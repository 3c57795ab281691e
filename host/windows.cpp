#include "host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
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
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

// UTF-16 to UTF-8. An unpaired surrogate, which no UTF-8 can hold, is
// written as the three bytes its value would take (as WTF-8 does): wide()
// refuses them, so such a name opens no file and is never swapped for a
// look-alike, as U+FFFD in its place would be. quorble turns each of the
// bytes into '_', as it does those of U+FFFD.
std::string utf8(const wchar_t* w)
{
    std::string s;
    for (; *w; w++) {
        char32_t c = static_cast<char16_t>(*w);
        if (c >= 0xd800 && c < 0xdc00 && w[1] >= 0xdc00 && w[1] < 0xe000)
            c = 0x10000 + ((c - 0xd800) << 10) + (static_cast<char16_t>(*++w) - 0xdc00);
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xc0 | c >> 6);
            s += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xe0 | c >> 12);
            s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            s += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            s += static_cast<char>(0xf0 | c >> 18);
            s += static_cast<char>(0x80 | (c >> 12 & 0x3f));
            s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            s += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return s;
}

bool blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// The command line split into the program name and the arguments. The name
// ends at the first blank or tab outside quotes; a quote only toggles
// quoting, and a backslash is part of the path. Each argument after it
// ends at a blank or tab outside quotes; 2n backslashes and a quote are n
// backslashes and a toggle, 2n+1 and a quote are n and a quote itself, a
// quote doubled inside quotes is one quote, and backslashes before anything
// else are themselves.
std::vector<std::wstring> split(const wchar_t* s)
{
    std::vector<std::wstring> v(1);
    for (bool quoted = false; *s && (quoted || !blank(*s)); s++) {
        if (*s == L'"')
            quoted = !quoted;
        else
            v[0] += *s;
    }
    for (;;) {
        while (blank(*s))
            s++;
        if (!*s)
            return v;
        std::wstring a;
        for (bool quoted = false; *s && (quoted || !blank(*s));) {
            std::size_t n = std::wcsspn(s, L"\\");
            s += n;
            if (*s != L'"') {
                a.append(n, L'\\');
                if (n == 0)
                    a += *s++;
                continue;
            }
            a.append(n / 2, L'\\');
            if (n % 2 == 1 || (quoted && s[1] == L'"')) {
                a += L'"';
                s += n % 2 == 1 ? 1 : 2;
            } else {
                quoted = !quoted;
                s++;
            }
        }
        v.push_back(a);
    }
}

// Which file a handle is: the volume's 64-bit serial number and the 128-bit
// file id (ReFS's 64-bit file index is not unique), or, where the host lacks
// FileIdInfo, the older 32-bit serial and 64-bit index. Wine reports the
// serial 0 for every tmpfs, so two files there with one inode number on two
// mounts look alike.
struct file_id {
    std::uint64_t volume;
    unsigned char id[16];
    DWORD links;
};

// Whether h is an ordinary file on disk (not NUL, a console, a pipe or a
// folder), and if so which.
bool disk_file(HANDLE h, file_id& f)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    f = {};
    f.links = info.nNumberOfLinks;
    FILE_ID_INFO ex{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &ex, sizeof ex)) {
        f.volume = ex.VolumeSerialNumber;
        std::memcpy(f.id, &ex.FileId, sizeof f.id);
    } else {
        f.volume = info.dwVolumeSerialNumber;
        std::uint64_t index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
        std::memcpy(f.id, &index, sizeof index);
    }
    return true;
}

bool same_file(const file_id& a, const file_id& b)
{
    return a.volume == b.volume && std::memcmp(a.id, b.id, sizeof a.id) == 0;
}

HANDLE open_existing(const std::wstring& name, DWORD access, DWORD flags)
{
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

bool empty_file(HANDLE h)
{
    FILE_END_OF_FILE_INFO eof{};
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof) != 0;
}

// Whether the name leads to the ordinary file id describes; with
// FILE_FLAG_OPEN_REPARSE_POINT in flags, whether the name itself is that
// file, not a link or junction to it.
bool name_is(const std::wstring& name, DWORD flags, const file_id& id)
{
    HANDLE h = open_existing(name, FILE_READ_ATTRIBUTES, flags | FILE_FLAG_BACKUP_SEMANTICS);
    file_id now;
    bool same = disk_file(h, now) && same_file(now, id);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return same;
}

// What the console handler needs of the output under way. The handler runs
// on a thread of its own: each step that changes these holds the lock, and
// the handler takes it and keeps it, so that it never sees half a step and
// nothing is renamed after it has removed the temporary file.
SRWLOCK lock = SRWLOCK_INIT;
wchar_t temp_name[32800];              // the temporary file,
bool temp_live = false;                // while it exists
HANDLE emptied = INVALID_HANDLE_VALUE; // a file being written in place

// The rest of it, as on POSIX: renamed over the name, copied into the file
// the name led to, written in place, or streamed.
enum class way { rename, copy, in_place, stream };
struct {
    way how;
    std::wstring name;
    HANDLE h; // the file the name led to, opened by that name, or none
    file_id info;
} out;

BOOL WINAPI on_ctrl(DWORD)
{
    AcquireSRWLockExclusive(&lock);
    if (temp_live)
        DeleteFileW(temp_name);
    if (emptied != INVALID_HANDLE_VALUE)
        empty_file(emptied);
    // Ended as Ctrl-C ends a program, whichever of the three it was. (Wine's
    // own default ends it with status 0, which would read as success.)
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// The file being written in place, which the console handler empties.
void set_emptied(HANDLE h)
{
    AcquireSRWLockExclusive(&lock);
    emptied = h;
    ReleaseSRWLockExclusive(&lock);
}

void catch_ctrl()
{
    static bool done = false;
    if (!done)
        SetConsoleCtrlHandler(on_ctrl, TRUE);
    done = true;
}

// Creates the temporary file beside the name, never over another file.
HANDLE make_temp()
{
    if (out.name.size() + 12 > sizeof temp_name / sizeof temp_name[0])
        return INVALID_HANDLE_VALUE;
    static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuv";
    static unsigned count = 0;
    HANDLE t = INVALID_HANDLE_VALUE;
    AcquireSRWLockExclusive(&lock);
    for (int tries = 0; tries < 100 && t == INVALID_HANDLE_VALUE; tries++) {
        std::uint64_t x = GetTickCount64() * 2654435761u ^ GetCurrentProcessId() * 40503u ^ count++ * 97u;
        std::wstring name = out.name + L".tmp-";
        for (int k = 0; k < 6; k++, x >>= 5)
            name += digits[x & 31];
        name.copy(temp_name, name.size());
        temp_name[name.size()] = L'\0';
        // Shared for deleting, so that the console handler can remove it
        // while it is still open.
        t = CreateFileW(temp_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (t == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    temp_live = t != INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&lock);
    return t;
}

void drop_temp()
{
    AcquireSRWLockExclusive(&lock);
    DeleteFileW(temp_name);
    temp_live = false;
    ReleaseSRWLockExclusive(&lock);
}

std::FILE* as_stream(HANDLE h)
{
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f)
        _close(fd);
    return f;
}

void close_name()
{
    if (out.h != INVALID_HANDLE_VALUE)
        CloseHandle(out.h);
    out.h = INVALID_HANDLE_VALUE;
}

// Copies the finished temporary file into the file that the name led to.
// From the first byte on, a failure or Ctrl-C leaves that file empty, never
// cut.
bool copy_in()
{
    HANDLE src = CreateFileW(temp_name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (src == INVALID_HANDLE_VALUE)
        return false;
    set_emptied(out.h);
    LARGE_INTEGER zero{};
    bool ok = SetFilePointerEx(out.h, zero, nullptr, FILE_BEGIN) != 0;
    static char buf[1 << 16];
    DWORD n = 0;
    while (ok && (ok = ReadFile(src, buf, sizeof buf, &n, nullptr) != 0) && n > 0) {
        DWORD put = 0;
        ok = WriteFile(out.h, buf, n, &put, nullptr) && put == n;
    }
    ok = ok && SetEndOfFile(out.h) && FlushFileBuffers(out.h);
    if (!ok)
        empty_file(out.h);
    set_emptied(INVALID_HANDLE_VALUE);
    CloseHandle(src);
    return ok;
}

// Writes into the file the name leads to, creating it if it is missing.
std::FILE* start_direct()
{
    if (out.h == INVALID_HANDLE_VALUE)
        out.h = CreateFileW(out.name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out.h == INVALID_HANDLE_VALUE)
        return nullptr;
    out.how = disk_file(out.h, out.info) ? way::in_place : way::stream;
    if (out.how == way::in_place && !empty_file(out.h)) {
        close_name();
        return nullptr;
    }
    HANDLE h = out.h;
    out.h = INVALID_HANDLE_VALUE; // the stream owns it now
    std::FILE* f = as_stream(h);
    if (f && out.how == way::in_place) {
        set_emptied(h);
    }
    return f;
}

} // namespace

char** host_args(int& argc, char** /*argv*/)
{
    // The count and the texts from one parse of the UTF-16 command line,
    // split as the C runtime splits it: its narrow texts are in the ANSI
    // code page, and CommandLineToArgvW ends the program name at its
    // closing quote, so that a batch file's "%~dp0"vintaros.exe in.txt ...
    // would take vintaros.exe for the input.
    static std::vector<std::string> texts;
    static std::vector<char*> args;
    for (const auto& w : split(GetCommandLineW()))
        texts.push_back(utf8(w.c_str()));
    for (auto& t : texts)
        args.push_back(t.data());
    args.push_back(nullptr);
    argc = static_cast<int>(texts.size());
    return args.data();
}

std::FILE* host_open_read(const char* name)
{
    return _wfopen(wide(name).c_str(), L"rb");
}

bool host_same_file(const char* name, std::FILE* f)
{
    file_id id;
    return disk_file(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), id) && name_is(wide(name), 0, id);
}

std::FILE* host_create(const char* name)
{
    catch_ctrl();
    out.name = wide(name);
    if (out.name.empty())
        return nullptr;
    // Opened by its name, for writing but not emptied, as the file to
    // replace: Windows decides here whether it may be written (the
    // read-only attribute, its permissions).
    out.h = open_existing(out.name, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
    if (out.h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
        return nullptr;
    if (out.h != INVALID_HANDLE_VALUE && !disk_file(out.h, out.info))
        return start_direct();

    // A plain file is replaced by renaming; a symlink or a file with
    // several names gets its new bytes copied in, so that it stays what it
    // was. The name itself, opened without following a link, is another
    // file than the one it leads to if it is a link (wine shows Linux
    // symlinks only this way).
    out.how = way::rename;
    if (out.h != INVALID_HANDLE_VALUE &&
        (out.info.links > 1 || !name_is(out.name, FILE_FLAG_OPEN_REPARSE_POINT, out.info)))
        out.how = way::copy;
    HANDLE t = make_temp();
    if (t == INVALID_HANDLE_VALUE)
        return start_direct();
    std::FILE* f = as_stream(t);
    if (!f) {
        drop_temp();
        close_name();
    }
    return f;
}

bool host_finish(std::FILE* f, bool ok)
{
    if (out.how == way::stream)
        return std::fclose(f) == 0 && ok;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    // Flushed before the name is given to the new bytes, so that after a
    // power cut too the name holds the old file or the new one.
    ok = ok && std::fflush(f) == 0 && FlushFileBuffers(h);

    if (out.how == way::in_place) {
        if (!ok)
            empty_file(h);
        set_emptied(INVALID_HANDLE_VALUE);
        ok = std::fclose(f) == 0 && ok;
        if (ok)
            return true;
        // Removed too, if the name itself (not through a link) is still
        // this very file.
        if (name_is(out.name, FILE_FLAG_OPEN_REPARSE_POINT, out.info))
            DeleteFileW(out.name.c_str());
        return false;
    }

    ok = std::fclose(f) == 0 && ok;
    if (ok && out.how == way::rename) {
        // Windows renames over no file that is open, not even by this
        // process.
        bool existed = out.h != INVALID_HANDLE_VALUE;
        close_name();
        AcquireSRWLockExclusive(&lock);
        bool renamed = MoveFileExW(temp_name, out.name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (renamed)
            temp_live = false;
        ReleaseSRWLockExclusive(&lock);
        if (renamed)
            return true;
        // Another process holds the file open and lets it be written but
        // not replaced: copied in instead, if the name still leads to the
        // file it led to.
        ok = false;
        if (existed) {
            out.h = open_existing(out.name, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
            file_id info;
            ok = disk_file(out.h, info) && same_file(info, out.info);
        }
    }
    if (ok)
        ok = copy_in();
    drop_temp();
    close_name();
    return ok;
}
