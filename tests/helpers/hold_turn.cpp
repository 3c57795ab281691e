// Holds the turn of an output as a run does at its commit, through the
// host layer's own take_turn, as a stopped run or a squatter would hold
// it. Creates the file READY once it holds the turn, and lets it go when
// RELEASE appears, or after a minute. Windows only; the Windows tests use
// it.
// usage: hold_turn OUTPUT READY RELEASE
#include <windows.h>

#include "outputs.h"
#include "windows/rooms.h"

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    static place p;
    place_clear(p);
    p.name = wide(argv[1]);
    if (!take_turn(p, GetTickCount64() + 1000))
        return 1;
    CloseHandle(CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    for (int i = 0; i < 600 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(100);
    give_turn(p);
    return 0;
}
