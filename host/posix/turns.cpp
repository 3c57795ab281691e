// Turns. Two runs that write one output take turns on it, so that each
// set of outputs is one run's: the turn of a file is a write lock on its
// byte 0, which only a process that has the file open for writing can
// take; a file's content, bytes 1 onwards, is locked for reading by a
// run that reads it and for writing by a copy into it. Open-file locks
// where the kernel has them, so that two descriptors of one process (two
// outputs that are hard links of one file) do not share one. Another
// process's lock is waited for by blocking, for at most turn_wait_ms; past
// that the run fails rather than go on without its turn.

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "rooms.h"

namespace {

#ifdef F_OFD_SETLK
constexpr int set_lock = F_OFD_SETLK;
constexpr int set_lock_wait = F_OFD_SETLKW;
#else
constexpr int set_lock = F_SETLK;
constexpr int set_lock_wait = F_SETLKW;
#endif

struct flock range(short type, off_t start, off_t len)
{
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = start;
    l.l_len = len;
    return l;
}

long long now_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A SIGALRM that was not the wait's own timer, sent from outside while the
// wait had it: raised again when the wait is over, to act as it would have.
volatile std::sig_atomic_t from_outside = 0;

extern "C" void on_wake(int sig, siginfo_t* info, void*)
{
    if (info->si_code != SI_TIMER)
        from_outside = sig;
}

// The blocking wait, woken by a timer at the deadline (and every second
// after it, in case the first came before the wait began).
bool wait_woken(int fd, struct flock l)
{
    struct sigaction sa {};
    sa.sa_sigaction = on_wake;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    sigaction(SIGALRM, &sa, &old);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigset_t before;
    sigprocmask(SIG_UNBLOCK, &alarm_only, &before);
    timer_t timer{};
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGALRM;
    bool timed = timer_create(CLOCK_MONOTONIC, &ev, &timer) == 0;
    struct itimerspec when {};
    when.it_value.tv_sec = turn_wait_ms / 1000;
    when.it_value.tv_nsec = turn_wait_ms % 1000 * 1000000L;
    when.it_interval.tv_sec = 1;
    timed = timed && timer_settime(timer, 0, &when, nullptr) == 0;
    long long deadline = now_ms() + turn_wait_ms;
    bool got = false;
    while (timed) {
        struct flock w = l;
        got = fcntl(fd, set_lock_wait, &w) == 0;
        if (got || errno != EINTR || now_ms() >= deadline)
            break;
    }
    if (timed)
        timer_delete(timer);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    if (from_outside) {
        from_outside = 0;
        raise(SIGALRM);
    }
    return got;
}

// Takes o's turn: a lock on the file its name leads to, or, for a name
// that leads to nothing, on its own new file, which then takes the name
// (two runs that both found nothing: the second to put its file in place
// finds the first's there, and waits for its turn on it). Then checks that
// the name still leads there; if another run has put a file in place
// meanwhile, that file is the old one now, and its turn is taken instead.
} // namespace

bool take_turn(output& o, int i, struct stat& now)
{
    for (int tries = 0; tries < 10; tries++) {
        int fd = o.at.existed ? o.at.old : fileno(o.f);
        // Two outputs that are one file (hard links) have one turn.
        bool had = false;
        for (int j = 0; j < i && o.at.existed; j++)
            had = had || (outs[j].waiting && outs[j].at.existed && same_file(outs[j].at.st, o.at.st));
        if (!had && !wait_lock(fd, F_WRLCK, 0, 1))
            return false;
        if (name_leads_there(o, now))
            return true;
        if (!had)
            unlock(fd, 0, 1);
        if (!look_again(o))
            return false;
    }
    return false;
}

bool try_lock(int fd, short type, off_t start, off_t len)
{
    struct flock l = range(type, start, len);
    return fcntl(fd, set_lock, &l) == 0;
}

void unlock(int fd, off_t start, off_t len)
{
    struct flock l = range(F_UNLCK, start, len);
    fcntl(fd, set_lock, &l);
}

bool wait_lock(int fd, short type, off_t start, off_t len)
{
    if (try_lock(fd, type, start, len))
        return true;
    if (errno != EAGAIN && errno != EACCES)
        return false;
    return wait_woken(fd, range(type, start, len));
}

bool take_turns()
{
    for (int i = 0; i < nouts; i++) {
        output& o = outs[i];
        if (!o.waiting)
            continue;
        // Under the turn: a killed copy's journal rolled back into the old
        // file first, then the way made ready from that file as it is now.
        struct stat now {};
        if (!take_turn(o, i, now))
            return false;
        bool copied = o.how == way::copy;
        if (o.at.existed && !roll_back_left_journal(o.at.old, now, o.at.dir, "", copied))
            return false;
        if (!make_ready(o, now))
            return false;
        if (o.at.existed && !copied && o.how == way::copy && !roll_back_left_journal(o.at.old, now, o.at.dir, "", true))
            return false;
    }
    return true;
}
