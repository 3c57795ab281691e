// The arguments and the standard descriptors, opening folders and files
// as the kernel would, reading a file, and whether two names lead to one
// file.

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

bool same_folder(int a, int b)
{
    struct stat x {};
    struct stat y {};
    return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

int standard_fd(const struct stat& st)
{
    struct stat s {};
    for (int fd = 1; fd <= 2; fd++)
        if (fstat(fd, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino)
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

int open_folder(int at, const char* path)
{
    int d = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (d < 0 && errno == EACCES)
        d = openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return d;
}

bool refused_in_sticky(const struct stat& ds, const struct stat& st)
{
    // As the kernel reads them: 1 refuses in a sticky folder that anyone
    // may write, 2 in one that its group may write too.
    if (!(ds.st_mode & S_ISVTX) || st.st_uid == ds.st_uid || st.st_uid == my_uid())
        return false;
    static int levels[2] = {-1, -1};
    static const char* const knobs[2] = {"/proc/sys/fs/protected_regular", "/proc/sys/fs/protected_fifos"};
    for (int k = 0; k < 2 && levels[k] < 0; k++) {
        char text[8] = "";
        int fd = open(knobs[k], O_RDONLY | O_CLOEXEC);
        ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
        levels[k] = n > 0 ? text[0] - '0' : 0;
        if (fd >= 0)
            close(fd);
    }
    int level = S_ISREG(st.st_mode) ? levels[0] : S_ISFIFO(st.st_mode) ? levels[1] : 0;
    return (level >= 1 && (ds.st_mode & S_IWOTH)) || (level >= 2 && (ds.st_mode & S_IWGRP));
}

int open_planted(int dir, const char* base, struct stat& st)
{
    int fd = openat(dir, base, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct stat ds {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0 || fstat(dir, &ds) != 0 ||
                    refused_in_sticky(ds, st))) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

bool refused_by_kernel(const char* name, const struct stat& st)
{
    char real[PATH_MAX];
    if ((!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) || standard_fd(st) >= 0 || !realpath(name, real))
        return false;
    char* slash = std::strrchr(real, '/');
    *slash = '\0';
    struct stat ds {};
    return stat(slash == real ? "/" : real, &ds) == 0 && refused_in_sticky(ds, st);
}

std::FILE* host_open_read(const char* name)
{
    int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A file is read under a shared lock on its content, which a copy into
    // that very file (a hard link of an output) holds exclusively: the
    // reading waits for a copy under way, and a copy for the reading. A
    // copy that does not end in time fails the reading; where the file
    // system keeps no locks, no copy is under way. Nothing here ever
    // changes the file.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || wait_lock(fd, F_RDLCK, 1, 0) || errno == ENOLCK);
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
