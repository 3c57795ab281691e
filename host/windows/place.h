// What the Windows host knows of one output: the name, the file it led to
// and how that file is known again, the new bytes' file and its name, and
// the output's turn.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Which file a handle is: the volume's 64-bit serial number and the 128-bit
// file id (ReFS's 64-bit file index is not unique), or, where the host lacks
// FileIdInfo, the older 32-bit serial and 64-bit index.
struct file_id {
    std::uint64_t volume;
    unsigned char id[16];
    DWORD links;
    DWORD attributes;
};

struct place {
    std::wstring name; // the name as given, in UTF-16
    bool existed;      // the name led to a file, which id describes
    file_id id;
    // The start of every temporary name of this output: the name's last
    // part, cut to fit, and ".tmp-".
    std::wstring stem;
    // The new bytes' file, and while it is there under its own name, that
    // name. It is renamed and removed only through o.f's handle on it,
    // never by a name: the console handler reads these only while no hold
    // is on.
    std::wstring temp;
    bool temp_live;
    HANDLE handle; // o.f's, while o.f is open
    bool moved;    // renamed over the name, at this commit
    HANDLE turn;   // the output's turn while it is had, else null
};
