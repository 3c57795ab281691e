// Holds a file open as another program may: a viewer (the default) reads
// it and lets others read and write it, but not delete or rename it; an
// editor ("write") has it open for writing too; a reader that lets no one
// write it meanwhile ("alone") reads it as vintaros reads its input.
// Creates the file READY once the file is open, and lets it go when RELEASE
// appears, or after a minute. Windows only; the Windows tests use it.
// usage: hold_open FILE READY RELEASE [write|alone]
#include <windows.h>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (argc > 4 && std::strcmp(argv[4], "write") == 0)
        access |= GENERIC_WRITE;
    if (argc > 4 && std::strcmp(argv[4], "alone") == 0)
        share = FILE_SHARE_READ;
    HANDLE h = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    for (int i = 0; i < 600 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(100);
    CloseHandle(h);
    return 0;
}
