#include "host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the signal handler needs of the output under way. Each is set while
// the signals are held back, so that the handler never sees half a step.
char temp_name[4096];                       // the temporary file,
volatile std::sig_atomic_t temp_live = 0;   // while it exists
volatile std::sig_atomic_t emptied_fd = -1; // a file being written in place

// The rest of it. The bytes go to a temporary file that is renamed over the
// name, or (links) copied into the file the name led to, or straight into
// that file: in place when no temporary file can be made, or as a stream.
enum class way { rename, copy, in_place, stream };
struct {
    way how;
    char name[4096]; // a copy: no longer name can be opened
    int fd;          // the file the name led to, opened by that name; -1 if none
    struct stat st;  // what it was
} out;

// Empties a file whose new bytes cannot be finished. If even that fails,
// nothing more can be done: the status already says the run failed.
void empty_file(int fd)
{
    if (ftruncate(fd, 0) != 0) {
    }
}

extern "C" void on_signal(int sig)
{
    if (temp_live)
        unlink(temp_name);
    if (emptied_fd >= 0)
        empty_file(emptied_fd);
    // The handler was reset on entry, and the signal is blocked while it
    // runs: raised again, it ends the process as soon as this returns, with
    // the status that the signal gives.
    raise(sig);
}

const int caught[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t before_hold;

void hold_signals()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : caught)
        sigaddset(&s, sig);
    sigprocmask(SIG_BLOCK, &s, &before_hold);
}

void release_signals()
{
    sigprocmask(SIG_SETMASK, &before_hold, nullptr);
}

void catch_signals()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int sig : caught) {
        // A signal that the process was started with ignored (nohup, a
        // background job of a script) stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigfillset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
    // A write past the file size limit then fails with EFBIG, as one to a
    // full disk does, instead of killing the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file that the shell opened for standard output or error: the
// caller's, reached through /dev/stdout or the like, and written as it is.
bool is_standard(const struct stat& st)
{
    struct stat s {};
    return (fstat(1, &s) == 0 && same_file(s, st)) || (fstat(2, &s) == 0 && same_file(s, st));
}

// Creates the temporary file beside name, never over another file.
int make_temp(const char* name)
{
    static const char suffix[] = ".tmp-XXXXXX";
    std::size_t n = std::strlen(name);
    if (n + sizeof suffix > sizeof temp_name)
        return -1;
    std::memcpy(temp_name, name, n);
    std::memcpy(temp_name + n, suffix, sizeof suffix);
    hold_signals();
    int t = mkstemp(temp_name);
    temp_live = t >= 0;
    release_signals();
    return t;
}

void drop_temp()
{
    hold_signals();
    unlink(temp_name);
    temp_live = 0;
    release_signals();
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

// Opens the file the name leads to, creating it if it is missing (through a
// symlink that leads nowhere yet, too), unless it is open already.
bool open_by_name()
{
    if (out.fd < 0)
        out.fd = open(out.name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    return out.fd >= 0;
}

// Copies the finished temporary file into the file that the name led to.
// From the first byte on, a failure or a signal leaves that file empty,
// never cut.
bool copy_in()
{
    if (!open_by_name())
        return false;
    int src = open(temp_name, O_RDONLY | O_CLOEXEC);
    if (src < 0)
        return false;
    emptied_fd = out.fd;
    bool ok = lseek(out.fd, 0, SEEK_SET) == 0;
    static char buf[1 << 16];
    off_t total = 0;
    ssize_t n = 0;
    while (ok && (n = read(src, buf, sizeof buf)) > 0) {
        ok = write_all(out.fd, buf, static_cast<std::size_t>(n));
        total += n;
    }
    ok = ok && n == 0 && ftruncate(out.fd, total) == 0 && fsync(out.fd) == 0;
    if (!ok)
        empty_file(out.fd);
    emptied_fd = -1;
    close(src);
    return ok;
}

// Writes into the file the name leads to, creating it if it is missing.
std::FILE* start_direct()
{
    if (!open_by_name())
        return nullptr;
    std::FILE* f = nullptr;
    if (fstat(out.fd, &out.st) == 0) {
        out.how = S_ISREG(out.st.st_mode) && !is_standard(out.st) ? way::in_place : way::stream;
        // A regular file is emptied first, even the standard output's, so
        // that no old bytes stay after the new ones.
        if (!S_ISREG(out.st.st_mode) || ftruncate(out.fd, 0) == 0)
            f = fdopen(out.fd, "wb");
    }
    if (!f) {
        close(out.fd);
        return nullptr;
    }
    if (out.how == way::in_place)
        emptied_fd = out.fd;
    return f;
}

} // namespace

char** host_args(int& /*argc*/, char** argv)
{
    return argv;
}

std::FILE* host_open_read(const char* name)
{
    return std::fopen(name, "rb");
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
    if (std::strlen(name) >= sizeof out.name)
        return nullptr;
    std::strcpy(out.name, name);
    // Opened by its name, for writing but not emptied, as the file to
    // replace: the kernel decides here, as for any open, whether this user
    // may write it and whether a link may be followed (a link planted in
    // /tmp by another user is refused).
    out.fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out.fd < 0 && errno != ENOENT)
        return nullptr;
    if (out.fd >= 0) {
        if (fstat(out.fd, &out.st) != 0) {
            close(out.fd);
            return nullptr;
        }
        if (!S_ISREG(out.st.st_mode) || is_standard(out.st))
            return start_direct();
    }

    // A plain file (one name, no link to it) is replaced by renaming, and
    // so is a name that leads to nothing. A symlink or a file with several
    // names gets its new bytes copied in, so that it stays what it was; a
    // symlink that leads nowhere yet gets its file made through it then, as
    // an open by name would make it.
    struct stat ls {};
    bool found = lstat(name, &ls) == 0;
    bool plain = out.fd >= 0 ? found && same_file(ls, out.st) && out.st.st_nlink == 1 : !found;
    out.how = plain ? way::rename : way::copy;

    int t = make_temp(name);
    if (t < 0)
        return start_direct();
    bool ok = true;
    if (out.how == way::rename && out.fd >= 0) {
        // The old file's owner and group, where the process may set them
        // (root may), and its permissions.
        if ((out.st.st_uid != geteuid() || out.st.st_gid != getegid()) &&
            fchown(t, out.st.st_uid, out.st.st_gid) != 0) {
            // Not the process's to give away: the new file is its own.
        }
        ok = fchmod(t, out.st.st_mode & 0777) == 0;
    } else if (out.how == way::rename) {
        // mkstemp makes the file 0600; a new file gets what open gives one.
        mode_t mask = umask(0);
        umask(mask);
        ok = fchmod(t, 0666 & ~mask) == 0;
    }
    std::FILE* f = ok ? fdopen(t, "wb") : nullptr;
    if (!f) {
        close(t);
        drop_temp();
        if (out.fd >= 0)
            close(out.fd);
    }
    return f;
}

bool host_finish(std::FILE* f, bool ok)
{
    if (out.how == way::stream)
        return std::fclose(f) == 0 && ok;
    int fd = fileno(f);
    // Synced before the name is given to the new bytes, so that after a
    // power cut too the name holds the old file or the new one; and so that
    // a file system that reports a failed write late reports it here.
    ok = ok && std::fflush(f) == 0 && fsync(fd) == 0;

    if (out.how == way::in_place) {
        if (!ok)
            empty_file(fd);
        emptied_fd = -1;
        ok = std::fclose(f) == 0 && ok;
        // Removed too, if the name is still this very file and not a link.
        struct stat ls {};
        if (!ok && lstat(out.name, &ls) == 0 && same_file(ls, out.st))
            unlink(out.name);
        return ok;
    }

    ok = std::fclose(f) == 0 && ok;
    if (ok && out.how == way::rename) {
        hold_signals();
        bool renamed = rename(temp_name, out.name) == 0;
        if (renamed)
            temp_live = 0;
        release_signals();
        if (renamed) {
            if (out.fd >= 0)
                close(out.fd);
            return true;
        }
        // A name that may not be replaced (another user's file in a sticky
        // folder) but whose file this user may write: copied in instead.
        ok = out.fd >= 0;
    }
    if (ok)
        ok = copy_in();
    drop_temp();
    if (out.fd >= 0)
        close(out.fd);
    return ok;
}
