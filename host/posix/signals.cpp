// Signals. On the main road nothing is caught: the new files have no name
// until the commit, so a signal that ends the run leaves nothing, and the
// commit holds every signal back from its first step to its last, so that
// one that comes then finds the outputs all old or all new. Only where the
// kernel gives no unnamed file are the signals caught, so that the named
// new files are removed before the run ends as the signal would have
// ended it.

#include <csignal>

#include <unistd.h>

#include "rooms.h"

namespace {

sigset_t before_hold;
int holds = 0;

extern "C" void on_signal(int sig)
{
    for (const output& o : outs)
        if (o.at.named)
            unlinkat(o.at.tdir, o.at.tname, 0);
    // The handler was reset on entry, and the signal is blocked while it
    // runs: raised again, it ends the process as soon as this returns, with
    // the status that the signal gives.
    raise(sig);
}

// Every signal that ends a process by default and can be caught, those that
// report a fault too: sent from outside, they end a run as any other does.
const int caught[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void catch_signal(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    struct sigaction old {};
    // A signal that the process was started with ignored (nohup, a
    // background job of a script) stays ignored, and a handler that is
    // there already (a sanitizer's) stays.
    if (sigaction(sig, &sa, &old) == 0 && old.sa_handler != SIG_DFL)
        sigaction(sig, &old, nullptr);
}

} // namespace

void hold_signals()
{
    if (holds++ > 0)
        return;
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before_hold);
}

void release_signals()
{
    if (--holds == 0)
        sigprocmask(SIG_SETMASK, &before_hold, nullptr);
}

void catch_signals()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int sig : caught)
        catch_signal(sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        catch_signal(sig);
#endif
}
