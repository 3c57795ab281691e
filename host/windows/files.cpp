// The arguments and the command-line split, which file a handle is and
// whether two names are one file, and reading a file: opened so that a
// copy into it and the reading wait for each other. A reading never
// changes the file it reads.

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "rooms.h"

namespace {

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

} // namespace

std::FILE* as_stream(HANDLE h, int flags, const char* mode, bool made)
{
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), flags | _O_BINARY);
    std::FILE* f = fd >= 0 ? _fdopen(fd, mode) : nullptr;
    if (!f && made)
        remove_by_handle(h);
    if (!f && fd >= 0)
        _close(fd);
    else if (!f)
        CloseHandle(h);
    return f;
}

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

bool which_file(HANDLE h, file_id& f)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
        return false;
    f = {};
    f.links = info.nNumberOfLinks;
    f.attributes = info.dwFileAttributes;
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

bool disk_file(HANDLE h, file_id& f)
{
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK && which_file(h, f) &&
           (f.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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

bool name_is(const std::wstring& name, DWORD flags, const file_id& id)
{
    HANDLE h = open_existing(name, FILE_READ_ATTRIBUTES, flags | FILE_FLAG_BACKUP_SEMANTICS);
    file_id now;
    bool same = disk_file(h, now) && same_file(now, id);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return same;
}

std::wstring folder_of(const std::wstring& name)
{
    std::size_t k = name.find_last_of(L"\\/:");
    return k == std::wstring::npos ? std::wstring() : name.substr(0, k + 1);
}

bool names_con(const std::wstring& name)
{
    return CompareStringOrdinal(name.c_str(), -1, L"CON", -1, TRUE) == CSTR_EQUAL;
}

HANDLE standard(DWORD which)
{
    HANDLE s = GetStdHandle(which);
    HANDLE d = INVALID_HANDLE_VALUE;
    if (!s || s == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), s, GetCurrentProcess(), &d, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return INVALID_HANDLE_VALUE;
    return d;
}

std::wstring temp_folder()
{
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
    return n > 0 && n <= MAX_PATH ? std::wstring(tmp, n) : std::wstring();
}

char** host_args(int& argc, char** /*argv*/)
{
    // Caught from the start, not from the first output on: until then the
    // default handler would end the run with status 0, which reads as
    // success.
    catch_console();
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
    // Shared for reading alone: a copy into this file (another run's, into
    // a hard link of it) waits until the reading is over, and a reading
    // waits for a copy under way, so that it reads the old list or the new
    // one, never half of each.
    std::wstring w = wide(name);
    HANDLE h = names_con(w) ? standard(STD_INPUT_HANDLE)
                            : open_waiting(w, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, host_wait_ms);
    return as_stream(h, _O_RDONLY, "rb", false);
}

bool host_same_file(const char* name, std::FILE* f)
{
    file_id id;
    return disk_file(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), id) && name_is(wide(name), 0, id);
}
