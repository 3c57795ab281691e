// A preloaded delay for the failures test: a run that stops, or sleeps, at
// one chosen call of its commit, so that a signal, a second run or a
// reader can be aimed at that very moment instead of at a guess.
//
//   ROMHEX_PAUSE_AT    the call: fsync, linkat, renameat, ftruncate or
//                      pwrite, with :N for its Nth call (the first by
//                      default), or pwrite@OFFSET for the first pwrite at
//                      that offset
//   ROMHEX_PAUSE       "stop" raises SIGSTOP (a Ctrl-Z that cannot be held
//                      back); a number sleeps that many milliseconds
//   ROMHEX_PAUSE_MARK  a file made just before the pause: the test waits
//                      for it, and then knows the run is there
//
// Without ROMHEX_PAUSE_AT every call goes straight through.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The next function of that name after this library: libc's own.
template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long calls = 0;
bool paused = false;

void pause_here()
{
    paused = true;
    int saved = errno;
    if (const char* mark = std::getenv("ROMHEX_PAUSE_MARK")) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    const char* how = std::getenv("ROMHEX_PAUSE");
    if (how && !std::strcmp(how, "stop")) {
        raise(SIGSTOP);
    } else {
        long ms = how ? std::atol(how) : 0;
        struct timespec ts {};
        ts.tv_sec = ms / 1000;
        ts.tv_nsec = ms % 1000 * 1000000L;
        // Signals are held in the commit: a sleep that one still breaks
        // (a stop and continue) goes on for what is left.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    errno = saved;
}

// Whether this call of name (at offset, for pwrite) is the one to pause at.
void maybe_pause(const char* name, long long offset = -1)
{
    const char* at = std::getenv("ROMHEX_PAUSE_AT");
    std::size_t n = std::strlen(name);
    if (paused || !at || std::strncmp(at, name, n) != 0)
        return;
    if (at[n] == '@') {
        if (offset == std::atoll(at + n + 1))
            pause_here();
        return;
    }
    if (at[n] != '\0' && at[n] != ':')
        return;
    long nth = at[n] == ':' ? std::atol(at + n + 1) : 1;
    if (++calls == nth)
        pause_here();
}

} // namespace

extern "C" {

int fsync(int fd)
{
    maybe_pause("fsync");
    return next<int (*)(int)>("fsync")(fd);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's names are reserved
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    maybe_pause("linkat");
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    maybe_pause("renameat");
    return next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

int ftruncate(int fd, off_t length)
{
    maybe_pause("ftruncate");
    return next<int (*)(int, off_t)>("ftruncate")(fd, length);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): likewise
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset)
{
    maybe_pause("pwrite", offset);
    return next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buf, count, offset);
}

} // extern "C"
