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
};

struct place {
    std::wstring name; // the name as given, in UTF-16
    bool existed;      // the name led to a file, which id describes
    bool plain;        // that file had one name and was no link or junction
    file_id id;
    // The start of every temporary name of this output: the name's last
    // part, cut to fit, and ".tmp-".
    std::wstring stem;
    // The new bytes' file, and while it exists, its name. The console
    // handler reads them, only while no hold is on.
    std::wstring temp;
    bool temp_live;
    HANDLE handle; // the new file's handle while o.f holds it open
    HANDLE turn;   // the output's turn while it is had, else null
};
