// The copy into a file, for an output that a rename would make another
// file (a hard link, another user's file, a folder that holds no new file).
// The file's old bytes are saved first in a journal, flushed; then the new
// bytes are written over them from the start, the file is cut to their
// length and flushed, and the journal removed. Any failure on the way
// writes the old bytes back from the journal: the file is old again, with
// all its names. A copy killed on the way (SIGKILL, a power cut) leaves the
// journal, which the next run that writes or reads the file rolls back.
//
// A journal is named after its file, romhex-DEV-INO.journal (in hex),
// beside the name that was written, or in TMPDIR where that folder takes
// no file. It starts with a header that says which file it keeps and how
// long it was, written only once the old bytes are on the disk: a journal
// without one was never begun on, and its file was not touched.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "rooms.h"

namespace {

constexpr char magic[16] = "romhex journal\n";
constexpr off_t header_size = 64;

struct header {
    char magic[16];
    std::uint64_t dev;
    std::uint64_t ino;
    std::uint64_t size; // the old file's length
    // When the file was made, where the file system keeps that: an inode
    // number is given again to a later file once the first is removed.
    std::uint64_t born_s;
    std::uint64_t born_ns;
};

void birth(int fd, header& h)
{
#ifdef STATX_BTIME
    struct statx x {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &x) == 0 && (x.stx_mask & STATX_BTIME)) {
        h.born_s = static_cast<std::uint64_t>(x.stx_btime.tv_sec);
        h.born_ns = x.stx_btime.tv_nsec;
    }
#else
    (void)fd;
    (void)h;
#endif
}

struct journal {
    int fd = -1;
    int dir = AT_FDCWD;
    char path[PATH_MAX] = "";
};

// The journal's name for the file st, after prefix; an empty one if it
// does not fit, which names no file.
void journal_path(char* out, std::size_t size, const struct stat& st, const char* prefix)
{
    int n = std::snprintf(out, size, "%sromhex-%llx-%llx.journal", prefix, static_cast<unsigned long long>(st.st_dev),
                          static_cast<unsigned long long>(st.st_ino));
    if (n < 0 || static_cast<std::size_t>(n) >= size)
        out[0] = '\0';
}

// Copies the bytes of from, from offset at, into to from offset put,
// until the end of from.
bool copy_bytes(int from, off_t at, int to, off_t put)
{
    static char buf[1 << 16];
    for (;;) {
        ssize_t n = pread(from, buf, sizeof buf, at);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        for (ssize_t done = 0; done < n;) {
            ssize_t k = pwrite(to, buf + done, static_cast<std::size_t>(n - done), put + done);
            if (k <= 0 && errno != EINTR)
                return false;
            done += k > 0 ? k : 0;
        }
        at += n;
        put += n;
    }
}

// Saves the old bytes of the file fd (described by st, read through old)
// in a new journal, in the folder dir or else in TMPDIR, and flushes it
// with its folder. False, with no journal left, if it cannot be made whole.
bool save_old(journal& j, int old, const struct stat& st, int dir)
{
    char tmp[PATH_MAX];
    std::snprintf(tmp, sizeof tmp, "%s/", tmp_folder());
    mode_t mode = 0600 | (st.st_mode & 0044);
    for (int place = dir >= 0 ? 0 : 1; place < 2 && j.fd < 0; place++) {
        j.dir = place == 0 ? dir : AT_FDCWD;
        journal_path(j.path, sizeof j.path, st, place == 0 ? "" : tmp);
        j.fd = openat(j.dir, j.path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
    }
    if (j.fd < 0)
        return false;
    header h{};
    std::memcpy(h.magic, magic, sizeof h.magic);
    h.dev = static_cast<std::uint64_t>(st.st_dev);
    h.ino = static_cast<std::uint64_t>(st.st_ino);
    h.size = static_cast<std::uint64_t>(st.st_size);
    birth(old, h);
    // The folder flushed too, so that after a power cut the journal is
    // found where the file was changed.
    int folder = j.dir != AT_FDCWD ? j.dir : open(tmp_folder(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    static char pad[header_size];
    bool ok = pwrite(j.fd, pad, header_size, 0) == header_size && copy_bytes(old, 0, j.fd, header_size) &&
              fsync(j.fd) == 0 && pwrite(j.fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && fsync(j.fd) == 0 &&
              (folder < 0 || fsync(folder) == 0);
    if (folder >= 0 && folder != j.dir)
        close(folder);
    if (!ok) {
        unlinkat(j.dir, j.path, 0);
        close(j.fd);
        j.fd = -1;
    }
    return ok;
}

// Writes the old bytes in the journal back into the file fd and cuts it to
// its old length. Emptied first, so that a copy-on-write file system has
// the new bytes' room back for the old ones.
bool write_back(int fd, int jfd, std::uint64_t size)
{
    return ftruncate(fd, 0) == 0 && copy_bytes(jfd, header_size, fd, 0) &&
           ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
}

void end_journal(journal& j, bool remove)
{
    if (remove)
        unlinkat(j.dir, j.path, 0);
    close(j.fd);
    j.fd = -1;
}

} // namespace

const char* tmp_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

bool journal_left(const struct stat& st, int dir, const char* prefix)
{
    char path[PATH_MAX];
    char tmp[PATH_MAX];
    std::snprintf(tmp, sizeof tmp, "%s/", tmp_folder());
    struct stat js {};
    journal_path(path, sizeof path, st, prefix);
    if (fstatat(dir, path, &js, 0) == 0)
        return true;
    journal_path(path, sizeof path, st, tmp);
    return fstatat(AT_FDCWD, path, &js, 0) == 0;
}

bool roll_back_left_journal(int fd, const struct stat& st, int dir, const char* prefix, bool everywhere)
{
    char tmp[PATH_MAX];
    std::snprintf(tmp, sizeof tmp, "%s/", tmp_folder());
    for (int place = dir == -1 ? 1 : 0; place < (everywhere ? 2 : 1); place++) {
        journal j;
        j.dir = place == 0 ? dir : AT_FDCWD;
        journal_path(j.path, sizeof j.path, st, place == 0 ? prefix : tmp);
        j.fd = openat(j.dir, j.path, O_RDONLY | O_CLOEXEC);
        if (j.fd < 0 && errno == ENOENT)
            continue;
        header h{};
        if (j.fd < 0 || pread(j.fd, &h, sizeof h, 0) < 0) {
            if (j.fd >= 0)
                close(j.fd);
            return false;
        }
        // Without its header it was never begun on: the file is as it was.
        // One for another file of the same number, made since, is stale.
        header now{};
        if (h.born_s != 0)
            birth(fd, now);
        bool begun = std::memcmp(h.magic, magic, sizeof h.magic) == 0;
        bool stale = now.born_s != h.born_s || now.born_ns != h.born_ns;
        if (begun &&
            (h.dev != static_cast<std::uint64_t>(st.st_dev) || h.ino != static_cast<std::uint64_t>(st.st_ino))) {
            close(j.fd);
            return false;
        }
        bool ok = !begun || stale || write_back(fd, j.fd, h.size);
        end_journal(j, ok);
        if (!ok)
            return false;
    }
    return true;
}

bool put_copied(output& o)
{
    place& p = o.at;
    // A name that led nowhere (a dangling symlink, or a new name in a
    // folder that may only grow) gets its file made now, through it.
    bool made = p.old < 0;
    if (made)
        p.old = open(p.name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    int fd = p.old;
    struct stat st {};
    int src = read_new(o);
    struct stat ns {};
    // The old bytes read through a descriptor of their own.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    int old = made ? -1 : open(proc, O_RDONLY | O_CLOEXEC);
    if (!made && old < 0)
        old = open(p.name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat os {};
    journal j;
    bool ok = fd >= 0 && src >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fstat(src, &ns) == 0 &&
              (made || (old >= 0 && fstat(old, &os) == 0 && same_file(os, st))) && wait_lock(fd, F_WRLCK, 1, 0) &&
              (made || save_old(j, old, st, only_grows(p.flags) ? -1 : p.dir));
    if (old >= 0)
        close(old);
    if (!ok) {
        if (src >= 0)
            close(src);
        return false;
    }
#ifdef __linux__
    // A write clears setuid, setgid and a file capability: given back after
    // the last one, where the process may.
    static char cap[1024];
    ssize_t ncap = fgetxattr(fd, "security.capability", cap, sizeof cap);
#endif
    ok = copy_bytes(src, 0, fd, 0) && ftruncate(fd, ns.st_size) == 0 && fsync(fd) == 0;
    close(src);
    if (!ok) {
        // The new bytes' room given back before the old ones are written.
        std::fclose(o.f);
        o.f = nullptr;
        ok = made ? ftruncate(fd, 0) == 0 : write_back(fd, j.fd, static_cast<std::uint64_t>(st.st_size));
        p.existed = true;
        p.st = st;
        bool linked = false;
        if (made && find_folder(p, linked))
            unlinkat(p.dir, p.base, 0);
        if (!made)
            end_journal(j, ok);
        ok = false;
    } else if (!made) {
        end_journal(j, true);
    }
    if (fchmod(fd, st.st_mode & 07777) != 0) {
        // Not the process's to give back: as any write would leave it.
    }
#ifdef __linux__
    if (ncap > 0 && fsetxattr(fd, "security.capability", cap, static_cast<std::size_t>(ncap), 0) != 0) {
        // Likewise.
    }
#endif
    unlock(fd, 1, 0);
    return ok;
}
