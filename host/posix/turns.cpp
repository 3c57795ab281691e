// Turns. Two runs that write one output take turns on it, so that each
// set of outputs is one run's: the turn of a file is a write lock on its
// byte 0, which only a process that has the file open for writing can
// take; a file's content, bytes 1 onwards, is locked for reading by a
// run that reads it and for writing by a copy into it. Open-file locks
// where the kernel has them, so that two descriptors of one process (two
// outputs that are hard links of one file) do not share one. Another
// process's lock is waited for by blocking, all the waits of a commit
// under one deadline, host_wait_ms from its start; past that the run fails
// rather than go on without its turn.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "rooms.h"

namespace {

constexpr char lock_suffix[] = ".lock";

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

bool try_lock(int fd, short type, off_t start, off_t len)
{
    struct flock l = range(type, start, len);
    return fcntl(fd, set_lock, &l) == 0;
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
    long long deadline = commit_deadline ? commit_deadline : now_ms() + host_wait_ms;
    long long left = deadline - now_ms();
    if (left <= 0)
        return false;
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
    when.it_value.tv_sec = static_cast<time_t>(left / 1000);
    when.it_value.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
    when.it_interval.tv_sec = 1;
    timed = timed && timer_settime(timer, 0, &when, nullptr) == 0;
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

// The turn of a name is a write lock on NAME.lock beside it, a file that
// only those who may write the folder can make and that only those who
// may write the output can open: it has the output's write bits and no
// read bits, so that no mere reader can take a lock on it. The lock is
// taken, then the file is checked to be the one under that name still
// (the run before may have removed it as it ended); it is removed when
// the turn ends (but in a folder that may only grow), and one that a
// killed run left is taken over. Only an empty file with no read bits,
// made by this user, root or the output's owner, is taken for one: any
// other file of that name is no lock of this project's, and is left
// alone. 1 if the turn is had, 0 if another's was not given up in time,
// -1 where no such file can be made (a folder this user may not write).
int take_lock_file(output& o)
{
    place& p = o.at;
    std::size_t n = start_that_fits(p.base, NAME_MAX - (sizeof lock_suffix - 1) - 2);
    if (p.dir < 0 || n == 0)
        return -1;
    mode_t mode = 0200 | (p.existed ? p.st.st_mode & 0022 : 0);
    // A file of that name that is not one (someone else's, in a folder that
    // anyone may write) is passed over for NAME.lock-2, and so on: every
    // writer of the output passes over the same ones.
    for (int k = 1; k <= 8;) {
        std::memcpy(p.lname, p.base, n);
        std::snprintf(p.lname + n, sizeof p.lname - n, k == 1 ? "%s" : "%s-%d", lock_suffix, k);
        int fd = openat(p.dir, p.lname, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
        struct stat st {};
        struct stat named {};
        if (fd < 0 && errno != EACCES && errno != ELOOP && errno != ENXIO)
            return -1;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 || (st.st_mode & 0444) ||
                        (st.st_uid != my_uid() && st.st_uid != 0 && (!p.existed || st.st_uid != p.st.st_uid)))) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) {
            k++;
            continue;
        }
        // The umask may have taken the group's and others' write bits.
        if (st.st_uid == my_uid() && (st.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
            // Then only this user's runs take turns on it.
        }
        // Where the file system keeps no locks, the lock file is all the
        // turn a rename has (a copy also needs its lock on the file).
        if (!wait_lock(fd, F_WRLCK, 0, 0) && errno != ENOLCK) {
            close(fd);
            return 0;
        }
        if (fstatat(p.dir, p.lname, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino) {
            p.lock = fd;
            return 1;
        }
        close(fd);
    }
    return -1;
}

// Where no NAME.lock can be had, and for every copy, whose file may have
// other names in other folders, the turn is (also) a write lock on byte 0
// of the file the name leads to; for a name that leads to nothing, on the
// new file, which then takes the name (two runs that both found nothing:
// the second to put its file in place finds the first's there, and waits
// for its turn on it). A copy is not begun where the file system keeps no
// locks: two copies at once could interleave their bytes.
bool lock_file_itself(output& o, int i)
{
    int fd = o.at.existed ? o.at.old : fileno(o.f);
    // Two outputs that are one file (hard links) have one turn.
    for (int j = 0; j < i && o.at.existed; j++)
        if (outs[j].waiting && outs[j].at.existed && same_file(outs[j].at.st, o.at.st))
            return true;
    return wait_lock(fd, F_WRLCK, 0, 1) || (errno == ENOLCK && o.how != way::copy);
}

} // namespace

// Then checks that the name still leads to the file the run found; if
// another run has put a file in place meanwhile, that file is the old one
// now.
bool take_turn(output& o, int i, struct stat& now)
{
    place& p = o.at;
    // Two outputs under one name in one folder (links to one file, found
    // each through its own folder's descriptor) have one turn.
    bool shared = false;
    for (const output* q = outs; q < outs + i && p.lock < 0; q++)
        shared = shared ||
                 (q->at.lock >= 0 && std::strncmp(q->at.base, p.base, NAME_MAX) == 0 && same_folder(q->at.dir, p.dir));
    int got = shared || p.lock >= 0 ? 1 : take_lock_file(o);
    for (int tries = 0; got != 0 && tries < 100; tries++) {
        bool itself = got < 0 || o.how == way::copy;
        if (itself && !lock_file_itself(o, i))
            return false;
        if (name_leads_there(o, now))
            return true;
        if (itself && o.at.existed)
            unlock(o.at.old, 0, 1);
        if (!look_again(o))
            return false;
    }
    return false;
}

void give_up_turn(output& o)
{
    // The turn ends with the lock file, which goes first: whoever waits on
    // it then finds it gone, and makes a new one. Its folder has changed.
    place& p = o.at;
    if (p.lock >= 0) {
        unlinkat(p.dir, p.lname, 0);
        close(p.lock);
        p.changed = p.changed > 1 ? p.changed : 1;
    }
    p.lock = -1;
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
        struct stat now {};
        if (o.waiting && (!take_turn(o, i, now) || !make_ready(o, now)))
            return false;
    }
    return true;
}

long long commit_deadline = 0;

long long now_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
