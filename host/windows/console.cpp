// The console handler. Ctrl-C, Ctrl-Break and closing the console remove
// the new files the run made and end it with Ctrl-C's status; while a hold
// is on (the commit, the making or removing of a new file), the handler
// waits for it to end, so that it finds quorble's four files all old or all
// new, and never a step half done.

#include "rooms.h"

namespace {

// The handler runs on a thread of its own. A hold takes this lock for the
// main thread; the handler takes it and never gives it back, so that no
// step of the run happens after it: the next hold waits for ever, until
// the process is ended.
SRWLOCK gate = SRWLOCK_INIT;
int holds = 0;
// Set by the handler before it waits: the hold's end then waits for it.
volatile LONG pending = 0;

BOOL WINAPI on_ctrl(DWORD)
{
    InterlockedExchange(&pending, 1);
    AcquireSRWLockExclusive(&gate);
    for (output& o : outs) {
        place& p = o.at;
        if (!p.temp_live)
            continue;
        // Through the run's own handle, which shares no deleting: the file
        // goes when the handle does, as the process ends. Outside a hold a
        // live new file always has one.
        if (p.handle != INVALID_HANDLE_VALUE)
            remove_by_handle(p.handle);
    }
    // Ended as Ctrl-C ends a program, whichever of the three it was (wine's
    // own default ends it with status 0, which would read as success), and
    // at once: ExitProcess would run the C runtime's exit code, which may
    // wait for a stream that the main thread holds.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

void hold_signals()
{
    if (holds++ == 0)
        AcquireSRWLockExclusive(&gate);
}

void release_signals()
{
    if (--holds > 0)
        return;
    ReleaseSRWLockExclusive(&gate);
    // An event that came during the hold acts now, before the run goes on
    // (and could end with a status of its own).
    if (InterlockedCompareExchange(&pending, 0, 0) != 0)
        Sleep(INFINITE);
}

void catch_console()
{
    static bool done = false;
    if (!done)
        SetConsoleCtrlHandler(on_ctrl, TRUE);
    done = true;
}
