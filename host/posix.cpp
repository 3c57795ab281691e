#include "host.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>
#endif

namespace {

enum class way { rename, copy, stream };

// One output, from host_create to host_commit.
struct output {
    std::FILE* f; // the caller's stream; closed by host_commit
    way how;
    bool waiting;        // finished whole, to be put in place
    bool failed;         // given up by host_finish: the later ones wait in vain
    bool existed;        // the name led to a file, which st describes
    struct stat st;      //
    char name[PATH_MAX]; // the name as given: a copy reopens it
    int old;             // rename: the old file, whose all is given again at the end
    int dir;             // rename: the folder of the file, and its name there
    char base[NAME_MAX + 1];
    // The temporary file's name while it has one, in folder tdir, for the
    // signal handler. Set while the signals are held, with named last.
    int tdir;
    char tname[PATH_MAX];
    volatile std::sig_atomic_t named;
};
output outs[host_outputs];
int nouts = 0;

// The signals are held back around each step that makes or removes a name,
// so that the handler never sees half of one, and around a copy into a
// file, so that none cuts it. Steps nest.
sigset_t before_hold;
int holds = 0;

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

extern "C" void on_signal(int sig)
{
    for (output& o : outs)
        if (o.named)
            unlinkat(o.tdir, o.tname, 0);
    // The handler was reset on entry, and the signal is blocked while it
    // runs: raised again, it ends the process as soon as this returns, with
    // the status that the signal gives.
    raise(sig);
}

// Every signal that ends a process by default and can be caught, those that
// report a fault too: sent from outside, they end a run as any other does.
// A handler that is there already (a sanitizer's) is kept.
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
#ifdef SIGLOST
    SIGLOST,
#endif
};

void catch_signal(int sig)
{
    // A signal that the process was started with ignored (nohup, a
    // background job of a script) stays ignored, and a handler stays.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
        return;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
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
    // A write past the file size limit then fails with EFBIG, as one to a
    // full disk does, instead of killing the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor, 1 or 2, of the file that the shell opened for standard
// output or error, if st is that file: the caller's, reached through
// /dev/stdout or the like; -1 if not.
int standard_fd(const struct stat& st)
{
    struct stat s {};
    for (int fd = 1; fd <= 2; fd++)
        if (fstat(fd, &s) == 0 && same_file(s, st))
            return fd;
    return -1;
}

bool write_all(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Tries to take a lock every millisecond for about ten seconds at most: a
// lock that another program holds for ever is no reason to hang. take
// returns whether it got it; busy is the errno that means "held".
template <class Take>
bool take_within(Take take, int busy)
{
    for (int ms = 0; ms < 10000; ms++) {
        if (take())
            return true;
        if (errno != busy && errno != EINTR)
            return false;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// Takes an exclusive flock on fd, within ten seconds.
bool lock_within(int fd)
{
    return take_within([fd] { return flock(fd, LOCK_EX | LOCK_NB) == 0; }, EWOULDBLOCK);
}

// A folder, to make and rename files in. Read access is needed only for the
// lock on it, so a folder that may only be searched is taken too.
int open_folder(int at, const char* path)
{
    int d = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (d < 0 && errno == EACCES)
        d = openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return d;
}

// Finds the folder that holds the file the name leads to, and the file's
// name there, following each symlink a step at a time as the kernel's open
// did. True only if that is the very file the open reached, or, for a name
// that led to nothing, no file yet.
bool find_folder(output& o)
{
    char path[PATH_MAX];
    std::strcpy(path, o.name);
    int dir = AT_FDCWD;
    for (int hop = 0; hop < 40; hop++) {
        char* slash = std::strrchr(path, '/');
        const char* base = slash ? slash + 1 : path;
        int d;
        if (slash) {
            *slash = '\0';
            d = open_folder(dir, slash == path ? "/" : path);
        } else {
            d = open_folder(dir, ".");
        }
        if (dir != AT_FDCWD)
            close(dir);
        dir = d;
        if (dir < 0)
            return false;
        std::size_t n = std::strlen(base);
        if (n == 0 || n >= sizeof o.base || !std::strcmp(base, ".") || !std::strcmp(base, ".."))
            break;
        struct stat ls {};
        bool found = fstatat(dir, base, &ls, AT_SYMLINK_NOFOLLOW) == 0;
        if (found && S_ISLNK(ls.st_mode) && o.existed) {
            char to[PATH_MAX];
            ssize_t k = readlinkat(dir, base, to, sizeof to - 1);
            if (k <= 0)
                break;
            to[k] = '\0';
            std::strcpy(path, to);
            continue;
        }
        // A name that led to nothing may have been made since by a second
        // run at once: a plain file, to be renamed over all the same.
        bool fits = o.existed ? found && same_file(ls, o.st)
                    : found   ? S_ISREG(ls.st_mode) && ls.st_nlink == 1
                              : errno == ENOENT;
        if (!fits)
            break;
        std::memcpy(o.base, base, n + 1);
        // One descriptor for a folder that several outputs share (quorble's
        // four), so that few are needed.
        struct stat a {};
        struct stat b {};
        for (int i = 0; i < nouts && fstat(dir, &a) == 0; i++)
            if (outs[i].dir >= 0 && fstat(outs[i].dir, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
                close(dir);
                dir = outs[i].dir;
                break;
            }
        o.dir = dir;
        return true;
    }
    if (dir != AT_FDCWD)
        close(dir);
    return false;
}

#ifdef __linux__
// Makes the extended attributes of file to those of file from (ACLs are
// system.posix_acl_access, labels security.*), or only says whether they
// are, with fix false.
bool match_xattrs(int from, int to, bool fix)
{
    static char names[2][1 << 16];
    static char vals[2][1 << 16];
    ssize_t nf = flistxattr(from, names[0], sizeof names[0]);
    ssize_t nt = flistxattr(to, names[1], sizeof names[1]);
    if (nf < 0 && errno == ENOTSUP)
        nf = 0;
    if (nt < 0 && errno == ENOTSUP)
        nt = 0;
    if (nf < 0 || nt < 0)
        return false;
    // What the new file got that the old one lacks (a folder's default ACL).
    for (const char* p = names[1]; p < names[1] + nt; p += std::strlen(p) + 1) {
        if (fgetxattr(from, p, nullptr, 0) >= 0 || errno != ENODATA)
            continue;
        if (!fix || fremovexattr(to, p) != 0)
            return false;
    }
    for (const char* p = names[0]; p < names[0] + nf; p += std::strlen(p) + 1) {
        ssize_t a = fgetxattr(from, p, vals[0], sizeof vals[0]);
        ssize_t b = fgetxattr(to, p, vals[1], sizeof vals[1]);
        if (a < 0)
            return false;
        if (a == b && std::memcmp(vals[0], vals[1], static_cast<std::size_t>(a)) == 0)
            continue;
        if (!fix || fsetxattr(to, p, vals[0], static_cast<std::size_t>(a), 0) != 0)
            return false;
    }
    return true;
}

// Makes the file flags of file to that a user may set (nodump, noatime,
// sync, nocow, compression) those of file from, or only says whether they
// are, with fix false. A file system without them has none to keep.
bool match_flags(int from, int to, bool fix)
{
    const int mine =
        FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOW_FL | FS_NOCOMP_FL;
    int a = 0;
    int b = 0;
    if (ioctl(from, FS_IOC_GETFLAGS, &a) != 0)
        return true;
    if (ioctl(to, FS_IOC_GETFLAGS, &b) != 0)
        return (a & mine) == 0;
    int want = (a & mine) | (b & ~mine);
    return want == b || (fix && ioctl(to, FS_IOC_SETFLAGS, &want) == 0 && match_flags(from, to, false));
}

bool append_only(int dir)
{
    int flags = 0;
    return ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
}
#else
bool match_xattrs(int, int, bool)
{
    return true;
}

bool match_flags(int, int, bool)
{
    return true;
}

bool append_only(int)
{
    return false;
}
#endif

// Gives the new file t all that the old one had: owner and group, extended
// attributes, file flags and mode, in that order, since a change of owner clears the
// setuid and setgid bits and an ACL sets the group bits. True only if every
// one of them took: a process may not give a file away, nor set a group it
// is not in, and the kernel may drop setgid without a word.
bool give_old(int t, int old, const struct stat& st)
{
    struct stat now {};
    if (fstat(t, &now) != 0)
        return false;
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && fchown(t, st.st_uid, st.st_gid) != 0)
        return false;
    if (!match_xattrs(old, t, true) || !match_flags(old, t, true) || fchmod(t, st.st_mode & 07777) != 0 ||
        fstat(t, &now) != 0)
        return false;
    return now.st_uid == st.st_uid && now.st_gid == st.st_gid && (now.st_mode & 07777) == (st.st_mode & 07777) &&
           match_xattrs(old, t, false);
}

// Gives the new bytes the name BASE.tmp-XXXXXX in folder dir (prefix + base
// where dir is AT_FDCWD), never over another file: a new file if fd < 0,
// otherwise a link to the unnamed file fd. A base too long for the suffix
// is cut, at a character's first byte. Returns the new file, or 0 for the
// link; -1 if neither could be made.
int name_temp(output& o, int dir, const char* prefix, const char* base, int fd)
{
    static const char suffix[] = ".tmp-";
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static unsigned long long seed = 0;
    if (seed == 0) {
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        seed = (static_cast<unsigned long long>(getpid()) << 32) ^ static_cast<unsigned long long>(ts.tv_nsec) ^
               static_cast<unsigned long long>(ts.tv_sec);
        seed |= 1;
    }
    std::size_t n = std::strlen(base);
    std::size_t room = NAME_MAX - (sizeof suffix - 1) - 6;
    if (n > room) {
        n = room;
        while (n > 0 && (static_cast<unsigned char>(base[n]) & 0xc0) == 0x80)
            n--;
    }
    std::size_t np = std::strlen(prefix);
    if (np + n + sizeof suffix + 6 > sizeof o.tname)
        return -1;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);

    int r = -1;
    hold_signals();
    for (int tries = 0; tries < 100 && r < 0; tries++) {
        char* p = o.tname;
        std::memcpy(p, prefix, np);
        std::memcpy(p += np, base, n);
        std::memcpy(p += n, suffix, sizeof suffix - 1);
        p += sizeof suffix - 1;
        for (int i = 0; i < 6; i++) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            *p++ = digits[seed % (sizeof digits - 1)];
        }
        *p = '\0';
        r = fd < 0 ? openat(dir, o.tname, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666)
                   : linkat(AT_FDCWD, proc, dir, o.tname, AT_SYMLINK_FOLLOW);
        if (r >= 0) {
            o.tdir = dir;
            o.named = 1;
        } else if (errno != EEXIST) {
            break;
        }
    }
    release_signals();
    return r;
}

// Makes the file for the new bytes in a folder (dir and path as for
// openat): where the kernel offers it, one with no name, which nothing can
// leave behind; else a named one. Mode 0666 either way, so that the umask
// or the folder's default ACL apply as to any new file.
int make_temp(output& o, int dir, const char* path, const char* base)
{
#ifdef O_TMPFILE
    int t = openat(dir, path, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (t >= 0) {
        // It can be given a name later only through /proc.
        char proc[64];
        struct stat st {};
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", t);
        if (stat(proc, &st) == 0)
            return t;
        close(t);
    }
#endif
    if (dir != AT_FDCWD)
        return name_temp(o, dir, "", base, -1);
    char prefix[PATH_MAX];
    std::snprintf(prefix, sizeof prefix, "%s/", path);
    return name_temp(o, AT_FDCWD, prefix, base, -1);
}

// Gives up o's folder, closing it unless another output shares it.
void let_go_of_folder(output& o)
{
    bool shared = false;
    for (const output& other : outs)
        shared = shared || (&other != &o && other.dir == o.dir);
    if (o.dir >= 0 && !shared)
        close(o.dir);
    o.dir = -1;
}

// The one place that decides how an output is put in place, from what the
// open by name found (old, and o.st if o.existed). A rename wherever the new
// file can be made all that the old one was; else a copy into it. Sets o.f
// to the stream to write, or leaves it null if there is nowhere to write.
void choose_way(output& o, int old)
{
    int fd = -1;
    // The standard output's own file, reached through a link to it
    // (/dev/stdout), is written through the descriptor the shell opened, so
    // that >> appends and > writes from the start. Named as itself, it is
    // replaced as any file is.
    struct stat ls {};
    int standard = o.existed && lstat(o.name, &ls) == 0 && S_ISLNK(ls.st_mode) ? standard_fd(o.st) : -1;
    if (o.existed && (!S_ISREG(o.st.st_mode) || standard >= 0)) {
        o.how = way::stream;
        fd = standard >= 0 ? dup(standard) : old;
        if (standard < 0)
            old = -1;
    } else {
        // A symlink that leads nowhere yet gets its file made through it,
        // as an open by name makes it: a copy.
        bool dangling = !o.existed && lstat(o.name, &ls) == 0 && S_ISLNK(ls.st_mode);
        bool found = !dangling && find_folder(o);
        // A new name in a folder that cannot be found could not be created
        // there either.
        if (!o.existed && !dangling && !found) {
            o.f = nullptr;
            return;
        }
        // A folder that may only grow takes a new name but gives none up:
        // nothing is made in it, and nothing renamed.
        bool grows = found && append_only(o.dir);
        if (found && !grows)
            fd = make_temp(o, o.dir, ".", o.base);
        // Nor could a new name in a folder that cannot hold the new file.
        if (!o.existed && !dangling && !grows && fd < 0) {
            o.f = nullptr;
            return;
        }
        bool keeps = fd >= 0 && (!o.existed || (o.st.st_nlink == 1 && give_old(fd, old, o.st)));
        o.how = keeps ? way::rename : way::copy;
        if (keeps)
            o.old = old;
        else if (old >= 0)
            close(old);
        old = -1;
        // A copy opens the file again by its name: it keeps no descriptor
        // but its new bytes' while it waits, as few are left in some runs.
        if (o.how == way::copy && !o.named)
            let_go_of_folder(o);
        if (o.how == way::copy && fd < 0) {
            // Made whole in TMPDIR, when the folder cannot hold it (out of
            // room, of inodes or of descriptors; read-only).
            const char* tmp = std::getenv("TMPDIR");
            fd = make_temp(o, AT_FDCWD, tmp && *tmp ? tmp : "/tmp", o.base[0] ? o.base : "romhex");
        }
    }
    if (old >= 0)
        close(old);
    o.f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && !o.f)
        close(fd);
}

// Ends an output: its stream closed, its temporary name (if any) and its
// folder given up. The unnamed file goes with its last descriptor.
void drop(output& o)
{
    if (o.f)
        std::fclose(o.f);
    hold_signals();
    if (o.named)
        unlinkat(o.tdir, o.tname, 0);
    o.named = 0;
    release_signals();
    if (o.tdir >= 0 && o.tdir != o.dir)
        close(o.tdir);
    let_go_of_folder(o);
    if (o.old >= 0)
        close(o.old);
    o.f = nullptr;
    o.dir = o.tdir = o.old = -1;
}

// Renames the new file over the one the name leads to, in its folder, if
// that still holds the file that was opened, or one just like it that
// another run put there; or, for a new name, nothing or such a file.
bool put_renamed(output& o)
{
    hold_signals();
    bool ok = o.named || name_temp(o, o.dir, "", o.base, fileno(o.f)) == 0;
    struct stat ls {};
    if (fstatat(o.dir, o.base, &ls, AT_SYMLINK_NOFOLLOW) == 0)
        ok = ok && S_ISREG(ls.st_mode) && ls.st_nlink == 1 &&
             (!o.existed || same_file(ls, o.st) ||
              (ls.st_uid == o.st.st_uid && ls.st_gid == o.st.st_gid && ls.st_mode == o.st.st_mode));
    else
        ok = ok && errno == ENOENT;
    ok = ok && renameat(o.dir, o.tname, o.dir, o.base) == 0;
    if (ok)
        o.named = 0;
    release_signals();
    // Its descriptor is free for the next file's now.
    if (ok) {
        std::fclose(o.f);
        o.f = nullptr;
    }
    return ok;
}

#ifdef __linux__
// A lock that any folder can have, even one that may only be written and
// searched (which cannot be opened for a flock): an abstract socket named
// after the folder, which only one process can hold and which goes with
// it however it ends. -1 if none can be made, or had within about ten
// seconds.
int socket_lock(const char* what, unsigned long long dev, unsigned long long ino)
{
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    int n = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "romhex-%s-%llx-%llx", what, dev, ino);
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(n));
    if (take_within([&] { return bind(s, reinterpret_cast<sockaddr*>(&a), len) == 0; }, EADDRINUSE))
        return s;
    close(s);
    return -1;
}
#else
int socket_lock(const char*, unsigned long long, unsigned long long)
{
    return -1;
}
#endif

// Whether the file system holds size bytes in the file st once it is
// emptied: a copy that ran out of room half-way would leave it empty, so it
// is not begun.
bool has_room(int fd, const struct stat& st, off_t size)
{
    struct statvfs v {};
    if (fstatvfs(fd, &v) != 0)
        return true;
    // Only what an ordinary process may fill: ext4 keeps root's share from
    // some writes too.
    return static_cast<unsigned long long>(size) <= static_cast<unsigned long long>(v.f_bavail) * v.f_frsize +
                                                        static_cast<unsigned long long>(st.st_blocks) * 512;
}

// Copies the new bytes into the file the name leads to, which is opened
// again (the same file, checked) and locked, so that two runs take turns.
// The signals are held from the first byte to the last: the file is
// emptied, its room taken again at once, written from its start and
// flushed, or, on failure, emptied. A file that this copy made through a
// dangling link is removed again if it fails before its first byte.
bool put_copied(output& o)
{
    int fd = open(o.name, O_WRONLY | O_NOCTTY | O_CLOEXEC | (o.existed ? 0 : O_CREAT), 0666);
    struct stat st {};
    struct stat src {};
    if (fd < 0)
        return false;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!o.existed || same_file(st, o.st)) &&
              fstat(fileno(o.f), &src) == 0 && lock_within(fd);
    // Two copies into one file system look for room and take it in turn,
    // so that both cannot count on the same room.
    int turn = ok ? socket_lock("room", static_cast<unsigned long long>(st.st_dev), 0) : -1;
    ok = ok && has_room(fd, st, src.st_size);
    if (!ok && !o.existed && st.st_size == 0) {
        o.existed = true;
        o.st = st;
        if (find_folder(o) && unlinkat(o.dir, o.base, 0) != 0) {
            // Left empty: the status says the run failed.
        }
    }
    if (ok) {
        hold_signals();
#ifdef __linux__
        // A write clears setuid, setgid and a file capability: given back
        // after the last one, where the process may.
        static char cap[1024];
        ssize_t ncap = fgetxattr(fd, "security.capability", cap, sizeof cap);
#endif
        static char buf[1 << 16];
        off_t at = 0;
        ssize_t n = 0;
        ok = ftruncate(fd, 0) == 0;
#ifdef __linux__
        // The room that was there, taken before another writer takes it.
        ok = ok && (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, src.st_size) == 0 || errno == EOPNOTSUPP);
#endif
        if (turn >= 0)
            close(turn);
        turn = -1;
        while (ok && (n = pread(fileno(o.f), buf, sizeof buf, at)) > 0) {
            ok = write_all(fd, buf, static_cast<std::size_t>(n));
            at += n;
        }
        if (ok && fchmod(fd, st.st_mode & 07777) != 0) {
            // Not the process's to give back: as any write would leave it.
        }
#ifdef __linux__
        if (ok && ncap > 0 && fsetxattr(fd, "security.capability", cap, static_cast<std::size_t>(ncap), 0) != 0) {
            // Likewise.
        }
#endif
        ok = ok && n == 0 && fsync(fd) == 0;
        if (!ok && ftruncate(fd, 0) != 0) {
            // Nothing more can be done: the status says the run failed.
        }
        release_signals();
    }
    if (turn >= 0)
        close(turn);
    close(fd);
    return ok;
}

// Two runs that put files into one folder take turns, so that each set is
// one run's: every folder of the waiting outputs is locked, in one order for
// all runs (by device and inode), so that no two runs wait on each other;
// with an abstract socket on Linux, and a flock where the folder can be
// read. Puts the descriptors that hold the locks in held and returns their
// count. A lock that cannot be had is done without: it orders runs, and
// each file is whole either way.
int lock_folders(int* held)
{
    struct {
        struct stat st;
        int at; // the folder is path in folder at
        char path[PATH_MAX];
    } folders[host_outputs];
    int n = 0;
    for (int i = 0; i < nouts; i++) {
        const output& o = outs[i];
        if (!o.waiting)
            continue;
        // The folder the file is renamed in, or the one its name is in.
        auto& f = folders[n];
        f.at = o.dir >= 0 ? o.dir : AT_FDCWD;
        if (o.dir >= 0) {
            std::strcpy(f.path, ".");
        } else {
            std::strcpy(f.path, o.name);
            char* slash = std::strrchr(f.path, '/');
            if (!slash)
                std::strcpy(f.path, ".");
            else
                slash[slash == f.path ? 1 : 0] = '\0';
        }
        if ((o.dir >= 0 ? fstat(o.dir, &f.st) : stat(f.path, &f.st)) != 0)
            continue;
        bool seen = false;
        for (int j = 0; j < n && !seen; j++)
            seen = folders[j].st.st_dev == f.st.st_dev && folders[j].st.st_ino == f.st.st_ino;
        if (seen)
            continue;
        // Kept in order of device and inode as they come.
        int j = n++;
        for (; j > 0 && (folders[j - 1].st.st_dev > f.st.st_dev ||
                         (folders[j - 1].st.st_dev == f.st.st_dev && folders[j - 1].st.st_ino > f.st.st_ino));
             j--)
            std::swap(folders[j], folders[j - 1]);
    }
    int k = 0;
    for (int i = 0; i < n; i++) {
        int s = socket_lock("folder", folders[i].st.st_dev, folders[i].st.st_ino);
        if (s >= 0)
            held[k++] = s;
        // The folder's own descriptor, where an output holds one that can
        // be locked (it goes at the end with the output); else one of its
        // own.
        bool locked = folders[i].at != AT_FDCWD && lock_within(folders[i].at);
        int d = locked ? -1 : openat(folders[i].at, folders[i].path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            held[k++] = d;
            lock_within(d);
        }
        // A descriptor is left for a copy that may follow: a lock is given
        // up before the file is.
        int spare = dup(0);
        if (spare < 0 && k > 0) {
            close(held[--k]);
            break;
        }
        close(spare);
    }
    return k;
}

} // namespace

char** host_args(int& /*argc*/, char** argv)
{
    // A run started with 0, 1 or 2 closed would take the first file it
    // opens for standard input or output.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return nullptr;
    return argv;
}

std::FILE* host_open_read(const char* name)
{
    // Read under a shared lock, so that a run copying its new bytes into
    // this very file (a hard link) waits until the reading is done, and a
    // reading waits for a copy under way: never half of each.
    std::FILE* f = std::fopen(name, "rb");
    if (f)
        take_within([f] { return flock(fileno(f), LOCK_SH | LOCK_NB) == 0; }, EWOULDBLOCK);
    return f;
}

bool host_same_file(const char* name, std::FILE* f)
{
    struct stat a {};
    struct stat b {};
    return stat(name, &a) == 0 && fstat(fileno(f), &b) == 0 && same_file(a, b);
}

std::FILE* host_create(const char* name)
{
    catch_signals();
    // Outputs that are over (given up, or streams) make room at the end.
    while (nouts > 0 && !outs[nouts - 1].f && !outs[nouts - 1].failed)
        drop(outs[--nouts]);
    if (nouts == host_outputs || std::strlen(name) >= sizeof outs[0].name)
        return nullptr;
    output& o = outs[nouts];
    for (int tries = 0;; tries++) {
        o.dir = o.tdir = o.old = -1;
        o.base[0] = '\0';
        o.waiting = o.failed = false;
        std::strcpy(o.name, name);
        // Opened by its name, for writing but not emptied, as the file to
        // replace: the kernel decides here, as for any open, whether this
        // user may write it and whether a link may be followed (a link
        // planted in /tmp by another user is refused).
        int old = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (old < 0 && errno != ENOENT)
            return nullptr;
        o.existed = old >= 0;
        if (o.existed && fstat(old, &o.st) != 0) {
            close(old);
            return nullptr;
        }
        choose_way(o, old);
        if (!o.f) {
            drop(o);
            return nullptr;
        }
        // A second run may have put its file in place between the open
        // and the look into the folder, which then found another file (the
        // one opened may have no name left at all): the name is opened
        // again, so that this run renames over that one.
        struct stat now {};
        if (o.how != way::copy || !o.existed || o.st.st_nlink > 1 || tries == 3 || stat(name, &now) != 0 ||
            same_file(now, o.st))
            break;
        drop(o);
    }
    nouts++;
    return o.f;
}

bool host_finish(std::FILE* f, bool ok)
{
    int i = 0;
    while (i < nouts && outs[i].f != f)
        i++;
    if (i == nouts)
        return false;
    output& o = outs[i];
    ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
    if (o.how == way::stream) {
        ok = std::fclose(f) == 0 && ok;
        o.f = nullptr;
    } else if (!ok) {
        drop(o);
        o.failed = true;
    } else {
        o.waiting = true;
#ifdef SYNC_FILE_RANGE_WRITE
        // On its way to the disk now, so that host_commit's flush of the
        // set waits for it no longer than for one file.
        sync_file_range(fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }
    return ok;
}

bool host_commit()
{
    // Each old file's all given to its new one again, now that every byte
    // is written (a write clears setuid, setgid and file capabilities) and
    // as it is now (a chmod during the run counts); where it no longer
    // takes, or the file has gained a link, a copy. (No link at all: a
    // second run has renamed over it.)
    for (int i = 0; i < nouts; i++) {
        output& o = outs[i];
        struct stat now {};
        if (!o.waiting || o.how != way::rename || o.old < 0)
            continue;
        if (fstat(o.old, &now) == 0 && now.st_nlink <= 1 && give_old(fileno(o.f), o.old, now))
            o.st = now;
        else
            o.how = way::copy;
    }
    // One flush for the set, before any of it takes a name: after a power
    // cut too each name holds its old file or its new one.
    bool ok = true;
    for (int i = 0; i < nouts; i++) {
        output& o = outs[i];
        if (o.waiting && o.how == way::rename && fsync(fileno(o.f)) != 0)
            o.waiting = false;
    }
    int locks[2 * host_outputs];
    int nlocks = lock_folders(locks);
    // In the order they were made; after one fails, the later ones keep
    // their old files. A rename refused becomes a copy.
    for (int i = 0; i < nouts; i++) {
        output& o = outs[i];
        if (!o.f && !o.failed)
            continue;
        ok = ok && o.waiting && ((o.how == way::rename && put_renamed(o)) || put_copied(o));
    }
    for (int i = 0; i < nouts; i++)
        drop(outs[i]);
    nouts = 0;
    while (nlocks > 0)
        close(locks[--nlocks]);
    return ok;
}
