// Holds a file open as another program (an editor, a viewer) may: others
// may read and write it, but not delete or rename it. Creates the file
// READY once the file is open, and lets it go when RELEASE appears, or
// after a minute. Windows only; the Windows tests use it.
// usage: hold_open FILE READY RELEASE
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    for (int i = 0; i < 600 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(100);
    CloseHandle(h);
    return 0;
}
