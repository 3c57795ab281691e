// The arguments and the standard descriptors, reading a file, and whether
// two names lead to one file.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "rooms.h"

bool same_file(const struct stat& a, const struct stat& b)
{
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int standard_fd(const struct stat& st)
{
    struct stat s {};
    for (int fd = 1; fd <= 2; fd++)
        if (fstat(fd, &s) == 0 && same_file(s, st))
            return fd;
    return -1;
}

uid_t my_uid()
{
    // Set by hand, not as a static initialised on first use, whose guard
    // would bring in the C++ runtime.
    static bool asked = false;
    static uid_t uid = 0;
    if (!asked)
        uid = geteuid();
    asked = true;
    return uid;
}

char** host_args(int& /*argc*/, char** argv)
{
    // A run started with 0, 1 or 2 closed would take the first file it
    // opens for standard input or output.
    // A new descriptor is the lowest free one: /dev/null is opened until it
    // lands above 2.
    int fd = 0;
    while ((fd = open("/dev/null", O_RDWR)) >= 0 && fd <= 2) {
    }
    if (fd < 0)
        return nullptr;
    close(fd);
    // A write past the file size limit then fails with EFBIG, as one to a
    // full disk does, instead of killing the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    return argv;
}

namespace {

// The folder part of name, with its slash, as a prefix for names beside
// it: of the file a symlink leads to, where the name is one, as a copy puts
// its journal beside the file itself.
void folder_prefix(const char* name, char* out, std::size_t size)
{
    struct stat ls {};
    static char real[PATH_MAX];
    if (lstat(name, &ls) == 0 && S_ISLNK(ls.st_mode) && realpath(name, real))
        name = real;
    const char* slash = std::strrchr(name, '/');
    std::size_t n = slash ? static_cast<std::size_t>(slash - name) + 1 : 0;
    if (n >= size)
        n = 0;
    std::memcpy(out, name, n);
    out[n] = '\0';
}

// A journal that a killed copy left for the file fd reads: rolled back
// first, so that the old file is read, never half of a new one. That needs
// the file open for writing, and its content to itself.
bool roll_back_before_reading(int fd, const struct stat& st, const char* name, const char* prefix)
{
    journal j;
    int found = left_journal(fd, st, AT_FDCWD, prefix, true, j);
    drop_journal(j);
    // Marked, with no journal that can be trusted: the file may be cut.
    if (found <= 0)
        return found == 0;
    unlock(fd, 1, 0);
    int w = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat ws {};
    bool ok = w >= 0 && fstat(w, &ws) == 0 && same_file(ws, st) && wait_lock(w, F_WRLCK, 1, 0) &&
              roll_back_left_journal(w, ws, AT_FDCWD, prefix, true);
    if (w >= 0)
        close(w);
    return ok && wait_lock(fd, F_RDLCK, 1, 0);
}

} // namespace

std::FILE* host_open_read(const char* name)
{
    int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A file is read under a shared lock on its content, which a copy into
    // that very file (a hard link of an output) holds exclusively: the
    // reading waits for a copy under way, and a copy for the reading. A
    // copy that does not end in time fails the reading.
    struct stat st {};
    char prefix[PATH_MAX];
    folder_prefix(name, prefix, sizeof prefix);
    bool ok = fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) ||
                                      (wait_lock(fd, F_RDLCK, 1, 0) && roll_back_before_reading(fd, st, name, prefix)));
    std::FILE* f = ok ? fdopen(fd, "rb") : nullptr;
    if (!f)
        close(fd);
    return f;
}

bool host_same_file(const char* name, std::FILE* f)
{
    struct stat a {};
    struct stat b {};
    return stat(name, &a) == 0 && fstat(fileno(f), &b) == 0 && same_file(a, b);
}
