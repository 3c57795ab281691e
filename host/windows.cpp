#include "host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <sddl.h>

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

// Opens the file a name leads to for writing, sharing reading alone, so
// that no other program writes it, renames it or deletes it while this
// handle is open. Another program's handle on it for a moment (a virus
// scanner, an indexer) is waited out for a second.
HANDLE open_alone(const std::wstring& name, DWORD disposition)
{
    for (int tries = 0;; tries++) {
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || tries == 20)
            return h;
        Sleep(50);
    }
}

enum class way { rename, copy, stream };

// One output, from host_create to host_commit.
struct output {
    std::FILE* f; // the caller's stream; closed by host_commit
    way how;
    bool waiting; // finished whole, to be put in place
    bool failed;  // given up by host_finish: the later ones wait in vain
    bool existed; // the name led to a file, which id describes
    file_id id;
    std::wstring name; // the name as given, in UTF-16
    std::wstring temp; // the new bytes' file,
    bool temp_live;    // while it exists
};
output outs[host_outputs];
int nouts = 0;

// The console handler runs on a thread of its own. Every step that makes or
// removes a temporary file, renames one, or writes into a file being copied
// into holds this lock; the handler takes it and never gives it back, so it
// sees no step half done and none happens after it.
SRWLOCK lock = SRWLOCK_INIT;
HANDLE copying = INVALID_HANDLE_VALUE; // the file being copied into

BOOL WINAPI on_ctrl(DWORD)
{
    AcquireSRWLockExclusive(&lock);
    for (output& o : outs)
        if (o.temp_live)
            DeleteFileW(o.temp.c_str());
    // Part of the new bytes followed by nothing, or by old ones, is no
    // file at all: emptied, it at least says so.
    if (copying != INVALID_HANDLE_VALUE)
        empty_file(copying);
    // Ended as Ctrl-C ends a program, whichever of the three it was (wine's
    // own default ends it with status 0, which would read as success), and
    // at once: ExitProcess would run the C runtime's exit code, which may
    // wait for a stream that the main thread holds.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// The longest start of base, whole characters only, that leaves room in
// one name for a suffix of n ASCII characters: Windows's file systems hold
// 255 UTF-16 units in a name, and Linux's, which wine writes to, 255 UTF-8
// bytes, so it must fit both.
std::wstring name_start(const std::wstring& base, std::size_t n)
{
    std::size_t units = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < base.size();) {
        wchar_t c = base[i];
        bool pair = c >= 0xd800 && c < 0xdc00 && i + 1 < base.size() && base[i + 1] >= 0xdc00 && base[i + 1] < 0xe000;
        std::size_t u = pair ? 2 : 1;
        std::size_t b = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (units + u + n > 255 || bytes + b + n > 255)
            return base.substr(0, i);
        units += u;
        bytes += b;
        i += u;
    }
    return base;
}

// Creates the file for the new bytes in folder dir (ending in a backslash,
// or empty for the current one), named after base, never over another
// file; a base too long for the suffix is cut first. Shared for deleting,
// so that the console handler can remove it while it is open.
HANDLE make_temp(output& o, const std::wstring& dir, const std::wstring& name)
{
    static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuv";
    static std::uint64_t seed = (GetTickCount64() ^ (std::uint64_t{GetCurrentProcessId()} << 32)) | 1;
    std::wstring base = name_start(name, 11);
    HANDLE t = INVALID_HANDLE_VALUE;
    AcquireSRWLockExclusive(&lock);
    for (int tries = 0; tries < 100 && t == INVALID_HANDLE_VALUE; tries++) {
        o.temp = dir + base + L".tmp-";
        for (int k = 0; k < 6; k++) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            o.temp += digits[seed % 32];
        }
        t = CreateFileW(o.temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (t == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    o.temp_live = t != INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&lock);
    return t;
}

void drop_temp(output& o)
{
    AcquireSRWLockExclusive(&lock);
    if (o.temp_live)
        DeleteFileW(o.temp.c_str());
    o.temp_live = false;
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

// The folder part of a name, with its last backslash or slash: "" for a
// bare name, "C:" for "C:out.hex".
std::wstring folder_of(const std::wstring& name)
{
    std::size_t k = name.find_last_of(L"\\/:");
    return k == std::wstring::npos ? std::wstring() : name.substr(0, k + 1);
}

// The parts (what) of the security descriptor of a file, by name; empty
// if they cannot be read.
std::vector<unsigned char> security(const std::wstring& name, SECURITY_INFORMATION what)
{
    DWORD need = 0;
    GetFileSecurityW(name.c_str(), what, nullptr, 0, &need);
    std::vector<unsigned char> sd(need);
    if (need == 0 || !GetFileSecurityW(name.c_str(), what, sd.data(), need, &need))
        sd.clear();
    return sd;
}

// Those parts as text (SDDL), to compare two files' by; empty if they
// cannot be.
std::wstring as_text(std::vector<unsigned char>& sd, SECURITY_INFORMATION what)
{
    wchar_t* s = nullptr;
    if (sd.empty() ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, what, &s, nullptr))
        return {};
    std::wstring text = s;
    LocalFree(s);
    return text;
}

// Gives the new file t what the old one carries that a rename would lose:
// hidden, system and the like, its creation time and its DACL. True only
// if all of them took.
bool give_old(const output& o, HANDLE t)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(o.name.c_str(), GetFileExInfoStandard, &data) ||
        !SetFileTime(t, &data.ftCreationTime, nullptr, nullptr))
        return false;
    DWORD a = GetFileAttributesW(o.name.c_str());
    const DWORD kept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (a == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(o.temp.c_str(), (a & kept) ? a & kept : FILE_ATTRIBUTE_NORMAL))
        return false;
    // A file owned by someone else would become this user's: it is copied
    // into instead, and keeps its owner.
    std::vector<unsigned char> old_owner = security(o.name, OWNER_SECURITY_INFORMATION);
    std::vector<unsigned char> new_owner = security(o.temp, OWNER_SECURITY_INFORMATION);
    std::wstring owner = as_text(old_owner, OWNER_SECURITY_INFORMATION);
    if (owner.empty() || owner != as_text(new_owner, OWNER_SECURITY_INFORMATION))
        return false;
    // The DACL is set only where the new file's differs: a DACL set is
    // stored as it is, not as the folder's inheritance made it, and wine
    // maps one set back to a wider Unix mode than the file had.
    std::vector<unsigned char> dacl = security(o.name, DACL_SECURITY_INFORMATION);
    std::vector<unsigned char> given = security(o.temp, DACL_SECURITY_INFORMATION);
    std::wstring text = as_text(dacl, DACL_SECURITY_INFORMATION);
    return !text.empty() && (text == as_text(given, DACL_SECURITY_INFORMATION) ||
                             SetFileSecurityW(o.temp.c_str(), DACL_SECURITY_INFORMATION, dacl.data()));
}

// The one place that decides how an output is put in place, from what the
// open by name found (old, or none for a new name). A rename wherever the
// new file can be made all that the old one was: a plain file with one
// name, a new name. A copy into the file where a rename would make it
// another file (a link, a file with several names), where its attributes
// or DACL cannot be given to the new file, or where its folder holds no
// new file: the new bytes beside it or in the temp folder. A stream for
// devices (NUL, CON) and pipes. Sets o.f, or leaves it null if there is
// nowhere to write.
void choose_way(output& o, HANDLE old)
{
    HANDLE t = INVALID_HANDLE_VALUE;
    if (o.existed && !disk_file(old, o.id)) {
        o.how = way::stream;
        t = old;
    } else {
        if (old != INVALID_HANDLE_VALUE)
            CloseHandle(old);
        bool plain = !o.existed || (o.id.links == 1 && name_is(o.name, FILE_FLAG_OPEN_REPARSE_POINT, o.id));
        std::wstring dir = folder_of(o.name);
        std::wstring base = o.name.substr(dir.size());
        t = make_temp(o, dir, base);
        // A new name in a folder that holds no new file could not be
        // created there either.
        if (!o.existed && t == INVALID_HANDLE_VALUE)
            return;
        o.how = plain && t != INVALID_HANDLE_VALUE && (!o.existed || give_old(o, t)) ? way::rename : way::copy;
        if (o.how == way::copy && t == INVALID_HANDLE_VALUE) {
            wchar_t tmp[MAX_PATH + 1];
            DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
            if (n > 0 && n <= MAX_PATH)
                t = make_temp(o, tmp, base);
        }
    }
    o.f = t != INVALID_HANDLE_VALUE ? as_stream(t) : nullptr;
}

void drop(output& o)
{
    if (o.f)
        std::fclose(o.f);
    o.f = nullptr;
    drop_temp(o);
}

// Renames the new file over the one the name leads to, if it is still a
// plain file with one name (the one that was there, or one that another
// run put there), or gives the new one the name if none is there. One
// rename, which no one sees half done: ReplaceFileW would keep a little
// more (the short name), but wine's moves the old file aside first and
// leaves it behind as rfXXXX.tmp when it fails. A
// sharing violation (another program has the file open for a moment) is
// waited out for a second.
bool put_renamed(output& o)
{
    // Windows replaces no file with one that is still open.
    std::fclose(o.f);
    o.f = nullptr;
    for (int tries = 0; tries <= 20; tries++) {
        if (tries > 0)
            Sleep(50);
        HANDLE h = open_existing(o.name, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
        file_id now;
        bool there = h != INVALID_HANDLE_VALUE;
        bool plain = there && disk_file(h, now) && now.links == 1 && name_is(o.name, FILE_FLAG_OPEN_REPARSE_POINT, now);
        if (there)
            CloseHandle(h);
        else if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return false;
        if (there && !plain)
            return false;
        AcquireSRWLockExclusive(&lock);
        bool ok = MoveFileExW(o.temp.c_str(), o.name.c_str(),
                              MOVEFILE_WRITE_THROUGH | (there ? MOVEFILE_REPLACE_EXISTING : 0)) != 0;
        DWORD err = GetLastError();
        if (ok)
            o.temp_live = false;
        ReleaseSRWLockExclusive(&lock);
        if (ok)
            return true;
        if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED)
            return false;
    }
    return false;
}

// Whether the volume that holds the open file h has room for size bytes in
// it once it is emptied, counting what the file takes now: a copy that ran
// out of room half-way would leave it empty, so it is not begun. The
// volume is asked through the folder the file is really in, wherever the
// name led. Where it cannot be asked, the writes will tell.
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

// Takes the room for size bytes in the emptied file h at once, so that a
// second copy at the same moment, into another file on the volume, finds
// it taken rather than counting on it too: the file is made that long (on
// NTFS its clusters are allocated then, and read as zeros until written),
// and the writes start again from its start. (Wine 8 refuses
// FileAllocationInfo, and its longer end makes a sparse Linux file, which
// takes no room.)
bool take_room(HANDLE h, std::uint64_t size)
{
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    LARGE_INTEGER start{};
    return SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h) &&
           SetFilePointerEx(h, start, nullptr, FILE_BEGIN);
}

// Copies the new bytes into the file the name leads to, opened again (the
// same file, checked) for this process alone, so that two runs never write
// into it at once. Every write holds the lock, so that Ctrl-C empties the
// file between two writes, never during one. Where the volume has room for
// the new bytes, the file is emptied, given that room, written from its
// start and flushed, or, on failure, emptied.
bool put_copied(output& o)
{
    // The new bytes' file, reopened if a rename tried and failed has closed
    // it.
    HANDLE src = o.f ? reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(o.f)))
                     : CreateFileW(o.temp.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (src == INVALID_HANDLE_VALUE)
        return false;
    HANDLE h = open_alone(o.name, o.existed ? OPEN_EXISTING : CREATE_NEW);
    file_id now;
    LARGE_INTEGER size{};
    bool ok = disk_file(h, now) && (!o.existed || same_file(now, o.id)) && GetFileSizeEx(src, &size) &&
              has_room(h, static_cast<std::uint64_t>(size.QuadPart));
    if (ok) {
        AcquireSRWLockExclusive(&lock);
        copying = h;
        ok = empty_file(h) && take_room(h, static_cast<std::uint64_t>(size.QuadPart));
        ReleaseSRWLockExclusive(&lock);
    }
    static char buf[1 << 16];
    std::uint64_t at = 0;
    DWORD n = 0;
    while (ok) {
        OVERLAPPED from{};
        from.Offset = static_cast<DWORD>(at);
        from.OffsetHigh = static_cast<DWORD>(at >> 32);
        if (!ReadFile(src, buf, sizeof buf, &n, &from) || n == 0) {
            ok = GetLastError() == ERROR_HANDLE_EOF || n == 0;
            break;
        }
        AcquireSRWLockExclusive(&lock);
        DWORD put = 0;
        ok = WriteFile(h, buf, n, &put, nullptr) && put == n;
        ReleaseSRWLockExclusive(&lock);
        at += n;
    }
    if (h != INVALID_HANDLE_VALUE) {
        AcquireSRWLockExclusive(&lock);
        ok = ok && FlushFileBuffers(h);
        if (!ok && copying == h)
            empty_file(h);
        copying = INVALID_HANDLE_VALUE;
        ReleaseSRWLockExclusive(&lock);
        CloseHandle(h);
    }
    if (!o.f)
        CloseHandle(src);
    return ok;
}

// Two runs that put files into one folder take turns, so that each set is
// one run's: a mutex named after the folder, which Windows lets go of when
// the process ends, however it ends.
HANDLE take_turn(const output& o)
{
    std::wstring dir = folder_of(o.name);
    HANDLE h = open_existing(dir.empty() ? L"." : dir, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info;
    bool found = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!found)
        return nullptr;
    wchar_t name[64];
    std::swprintf(name, 64, L"Global\\romhex-%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                  info.nFileIndexLow);
    HANDLE m = CreateMutexW(nullptr, FALSE, name);
    if (!m)
        m = CreateMutexW(nullptr, FALSE, name + 7);
    if (m && WaitForSingleObject(m, INFINITE) == WAIT_FAILED) {
        CloseHandle(m);
        m = nullptr;
    }
    return m;
}

} // namespace

char** host_args(int& argc, char** /*argv*/)
{
    // Caught from the start, not from the first output on: until then the
    // default handler would end the run with status 0, which reads as
    // success. With nothing made yet, the handler only ends the run.
    SetConsoleCtrlHandler(on_ctrl, TRUE);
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
    // Outputs that are over (given up, or streams) make room at the end.
    while (nouts > 0 && !outs[nouts - 1].f && !outs[nouts - 1].failed)
        drop(outs[--nouts]);
    if (nouts == host_outputs)
        return nullptr;
    output& o = outs[nouts];
    o = output{};
    o.name = wide(name);
    if (o.name.empty())
        return nullptr;
    // Opened by its name for writing, not emptied, as the file to replace:
    // Windows decides here whether it may be written (the read-only
    // attribute, its DACL). Never shared for writing, and closed again
    // before anything is put in place.
    HANDLE old = open_alone(o.name, OPEN_EXISTING);
    if (old == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
        return nullptr;
    o.existed = old != INVALID_HANDLE_VALUE;
    choose_way(o, old);
    if (!o.f) {
        drop(o);
        return nullptr;
    }
    nouts++;
    return o.f;
}

bool host_finish(std::FILE* f, bool ok)
{
    int i = 0;
    while (i < nouts && outs[i].f != f)
        i++;
    if (i == nouts)
        return false;
    output& o = outs[i];
    ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
    if (o.how == way::stream) {
        ok = std::fclose(f) == 0 && ok;
        o.f = nullptr;
    } else if (!ok) {
        drop(o);
        o.failed = true;
    } else {
        o.waiting = true;
    }
    return ok;
}

bool host_commit()
{
    // One flush for the set, before any of it takes a name: after a power
    // cut too each name holds its old file or its new one.
    for (int i = 0; i < nouts; i++) {
        output& o = outs[i];
        if (o.waiting && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(o.f)))))
            o.waiting = false;
    }
    HANDLE turns[host_outputs];
    int nturns = 0;
    for (int i = 0; i < nouts; i++)
        if (outs[i].f && (turns[nturns] = take_turn(outs[i])))
            nturns++;
    // In the order they were made; after one fails, the later ones keep
    // their old files. A rename refused becomes a copy.
    bool ok = true;
    for (int i = 0; i < nouts; i++) {
        output& o = outs[i];
        if (!o.f && !o.failed)
            continue;
        ok = ok && o.waiting && ((o.how == way::rename && put_renamed(o)) || put_copied(o));
    }
    for (int i = 0; i < nouts; i++)
        drop(outs[i]);
    nouts = 0;
    while (nturns > 0) {
        ReleaseMutex(turns[--nturns]);
        CloseHandle(turns[nturns]);
    }
    return ok;
}
