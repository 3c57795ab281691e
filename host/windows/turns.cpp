// Turns. Two runs that write one output take turns on it, so that each set
// of outputs is one run's, while runs that write other outputs in the same
// folder go on: the turn of an output is a mutex named after its folder
// (volume and file id) and its name there in capitals, which Windows lets
// go of when the process ends, however it ends. It is waited for, by
// blocking, until the commit's deadline; past that the run fails and
// leaves every output old, rather than go on without its turn.
//
// Also the wait of an open that another handle's sharing refuses: a reading
// shares no writing and a copy no writing either, so that each waits for
// the other, for the same time, measured by the clock.

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "rooms.h"

namespace {

// The mutex's name: the folder's volume and id, from one look at it, and
// the name's last part in capitals (as NTFS compares names), hashed, since
// a mutex's name is short.
bool turn_name(const place& p, wchar_t (&out)[128])
{
    std::wstring dir = folder_of(p.name);
    HANDLE h = open_existing(dir.empty() ? L"." : dir, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    file_id folder{};
    bool found = which_file(h, folder);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    std::uint64_t id[2] = {};
    std::memcpy(id, folder.id, sizeof id);
    if (!found)
        return false;
    std::wstring base = p.name.substr(folder_of(p.name).size());
    std::wstring upper(base.size(), L'\0');
    if (!base.empty() &&
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, base.data(), static_cast<int>(base.size()), upper.data(),
                      static_cast<int>(upper.size()), nullptr, nullptr, 0) == 0)
        return false;
    std::uint64_t hash = 14695981039346656037u;
    for (wchar_t c : upper)
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211u;
    std::swprintf(out, 128, L"Global\\romhex-turn-%llx-%llx-%llx-%llx", static_cast<unsigned long long>(folder.volume),
                  static_cast<unsigned long long>(id[1]), static_cast<unsigned long long>(id[0]),
                  static_cast<unsigned long long>(hash));
    return true;
}

} // namespace

DWORD left_until(ULONGLONG deadline)
{
    ULONGLONG now = GetTickCount64();
    return now < deadline ? static_cast<DWORD>(deadline - now) : 0;
}

HANDLE open_waiting(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD ms)
{
    // Windows has no wait for a handle to be closed: tried again, at most
    // every 50 ms.
    ULONGLONG deadline = GetTickCount64() + ms;
    for (DWORD pause = 1;; pause = pause < 50 ? pause * 2 : 50) {
        HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || left_until(deadline) == 0)
            return h;
        Sleep(pause);
        SetLastError(ERROR_SHARING_VIOLATION);
    }
}

bool take_turn(place& p, ULONGLONG deadline)
{
    wchar_t name[128];
    if (!turn_name(p, name))
        return false;
    // In the session's own names where the machine's are refused.
    HANDLE m = CreateMutexW(nullptr, FALSE, name);
    if (!m)
        m = CreateMutexW(nullptr, FALSE, name + 7);
    if (!m)
        return false;
    // A mutex is its owner's again however often it takes it: two outputs
    // under one name share the turn. One abandoned by a killed run is had.
    DWORD got = WaitForSingleObject(m, left_until(deadline));
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        CloseHandle(m);
        return false;
    }
    p.turn = m;
    return true;
}

void give_turn(place& p)
{
    if (!p.turn)
        return;
    ReleaseMutex(p.turn);
    CloseHandle(p.turn);
    p.turn = nullptr;
}

bool take_turns(ULONGLONG deadline)
{
    for (int i = 0; i < nouts; i++) {
        output& o = outs[i];
        if (o.waiting && (!take_turn(o.at, deadline) || !make_ready(o)))
            return false;
    }
    return true;
}
