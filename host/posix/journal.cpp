// The journal of a copy. Before a copy writes into a file, the file's old
// bytes are saved in a journal and flushed, and the file is marked with the
// journal's path (the extended attribute user.romhex.journal, where the
// file system has them), so that whoever opens the file next, through any
// of its names, finds it. Once the new bytes are flushed, the journal is
// voided, the mark removed and the journal deleted. A journal left behind
// (SIGKILL, a power cut) is written back into its file by the next run that
// writes or reads the file.
//
// A journal is named after its file, romhex-DEV-INO.journal (in hex),
// beside the name that was written, or in TMPDIR where that folder takes
// no file; where the file system has no extended attributes, it is looked
// for there by that name. It starts with a header that says which file it
// keeps and how long it was, written only once the old bytes are on the
// disk: a journal without one was never begun on, and its file was not
// touched. Only a journal that this user, root or the file's owner made,
// that no one else may write, is ever written back, and only into the file
// it names: any other is someone else's, and left alone.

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
constexpr char mark[] = "user.romhex.journal";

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

// The journal's name for the file st, after prefix; an empty one if it
// does not fit, which names no file.
void journal_path(char* out, std::size_t size, const struct stat& st, const char* prefix)
{
    int n = std::snprintf(out, size, "%sromhex-%llx-%llx.journal", prefix, static_cast<unsigned long long>(st.st_dev),
                          static_cast<unsigned long long>(st.st_ino));
    if (n < 0 || static_cast<std::size_t>(n) >= size)
        out[0] = '\0';
}

// The mark on file fd: the journal's path, or "" if it has none. False if
// the file system has no extended attributes to tell.
bool read_mark(int fd, char* path, std::size_t size)
{
#ifdef __linux__
    ssize_t n = fgetxattr(fd, mark, path, size - 1);
    path[n > 0 ? n : 0] = '\0';
    return n >= 0 || errno == ENODATA;
#else
    (void)fd;
    path[0] = '\0';
    (void)size;
    return false;
#endif
}

void remove_mark(int fd)
{
#ifdef __linux__
    fremovexattr(fd, mark);
#else
    (void)fd;
#endif
}

// Whether a mark names a journal of the file st: one called as journals
// are (the device may have another number since), not any file that
// whoever may write the file put in the mark.
bool is_named_for(const char* path, const struct stat& st)
{
    const char* slash = std::strrchr(path, '/');
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    char end = '\0';
    return slash && std::sscanf(slash + 1, "romhex-%llx-%llx.journa%c", &dev, &ino, &end) == 3 && end == 'l' &&
           std::strlen(slash + 1) ==
               static_cast<std::size_t>(std::snprintf(nullptr, 0, "romhex-%llx-%llx.journal", dev, ino)) &&
           ino == static_cast<unsigned long long>(st.st_ino);
}

// Opens the journal at dir/path if it is one this run may trust for the
// file st (see above); -1 if there is none, or none to trust.
int open_trusted(int dir, const char* path, const struct stat& st)
{
    int fd = openat(dir, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat js {};
    if (fd >= 0 && (fstat(fd, &js) != 0 || !S_ISREG(js.st_mode) || (js.st_mode & 022) != 0 ||
                    (js.st_uid != my_uid() && js.st_uid != 0 && js.st_uid != st.st_uid))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Writes back the journal jfd into the file fd (st), if it is the file's:
// the same inode, made at the same time where that is known. Emptied
// first, so that a copy-on-write file system has the new bytes' room back
// for the old ones. True if the file is as the journal keeps it, or the
// journal was never begun on; false if it is for another file.
bool apply(int fd, const struct stat& st, int jfd)
{
    header h{};
    if (pread(jfd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) ||
        std::memcmp(h.magic, magic, sizeof h.magic) != 0)
        return true;
    header now{};
    if (h.born_s != 0)
        birth(fd, now);
    if (h.ino != static_cast<std::uint64_t>(st.st_ino) || now.born_s != h.born_s || now.born_ns != h.born_ns)
        return false;
    return write_back(fd, jfd, h.size);
}

} // namespace

bool copy_bytes(int from, off_t at, int to, off_t put, bool* touched)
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
            if (k > 0 && touched)
                *touched = true;
            done += k > 0 ? k : 0;
        }
        at += n;
        put += n;
    }
}

bool write_back(int fd, int jfd, std::uint64_t size)
{
    // The emptied file's file system flushed first: a copy-on-write one
    // gives the blocks of the new bytes back only when its whole state is
    // on the disk.
    return ftruncate(fd, 0) == 0 && syncfs(fd) == 0 && copy_bytes(jfd, header_size, fd, 0, nullptr) &&
           ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
}

const char* tmp_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

bool save_old(journal& j, int fd, int old, const struct stat& st, int dir)
{
    char tmp[PATH_MAX];
    std::snprintf(tmp, sizeof tmp, "%s/", tmp_folder());
    // A journal of this name that the file's mark does not name is left
    // from a file that had this inode before: it is removed, if it is one.
    char marked[PATH_MAX];
    bool unmarked = read_mark(fd, marked, sizeof marked) && !marked[0];
    for (int place = dir >= 0 ? 0 : 1; place < 2 && j.fd < 0; place++) {
        j.dir = place == 0 ? dir : AT_FDCWD;
        journal_path(j.path, sizeof j.path, st, place == 0 ? "" : tmp);
        j.fd = openat(j.dir, j.path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        int stale = j.fd < 0 && errno == EEXIST && unmarked ? open_trusted(j.dir, j.path, st) : -1;
        if (stale >= 0) {
            close(stale);
            if (unlinkat(j.dir, j.path, 0) == 0)
                j.fd = openat(j.dir, j.path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        }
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
    // found where the file was changed; the mark names it by its whole path.
    int folder = j.dir != AT_FDCWD ? j.dir : open(tmp_folder(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char where[PATH_MAX] = "";
    char proc[64];
    proc_name(proc, sizeof proc, j.fd);
    ssize_t n = readlink(proc, where, sizeof where - 1);
    where[n > 0 ? n : 0] = '\0';
    static char pad[header_size];
    bool ok = pwrite(j.fd, pad, header_size, 0) == header_size && copy_bytes(old, 0, j.fd, header_size, nullptr) &&
              fsync(j.fd) == 0 && pwrite(j.fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && fsync(j.fd) == 0 &&
              (folder < 0 || fsync(folder) == 0);
    // Without the mark (no room for it, say), the journal is still found
    // by its name beside the file, or in TMPDIR.
#ifdef __linux__
    if (ok && n > 0 && fsetxattr(fd, mark, where, std::strlen(where), 0) != 0) {
        // Found by its name, then.
    }
#else
    (void)fd;
#endif
    if (folder >= 0 && folder != j.dir)
        close(folder);
    if (!ok) {
        remove_mark(fd);
        unlinkat(j.dir, j.path, 0);
        close(j.fd);
        j.fd = -1;
    }
    return ok;
}

bool end_journal(journal& j, int fd)
{
    // Voided before it goes, so that no later run writes it back even if
    // its removal is lost in a power cut.
    static const char none[sizeof magic] = {};
    bool ok = pwrite(j.fd, none, sizeof none, 0) == static_cast<ssize_t>(sizeof none) && fdatasync(j.fd) == 0;
    if (ok)
        discard_journal(j, fd);
    return ok;
}

void drop_journal(journal& j)
{
    if (j.fd >= 0)
        close(j.fd);
    j.fd = -1;
}

void discard_journal(journal& j, int fd)
{
    remove_mark(fd);
    unlinkat(j.dir, j.path, 0);
    drop_journal(j);
}

int left_journal(int fd, const struct stat& st, int dir, const char* prefix, bool everywhere, journal& j)
{
    // Marked where the file system has extended attributes; a file that is
    // not may still have a journal by its name, which matters only where
    // the file is to be copied into or read.
    char marked[PATH_MAX];
    bool told = read_mark(fd, marked, sizeof marked);
    if (told && !marked[0] && !everywhere)
        return 0;
    if (marked[0]) {
        j.dir = AT_FDCWD;
        std::strcpy(j.path, marked);
        j.fd = is_named_for(marked, st) ? open_trusted(AT_FDCWD, j.path, st) : -1;
        return j.fd >= 0 ? 1 : -1;
    }
    char tmp[PATH_MAX];
    std::snprintf(tmp, sizeof tmp, "%s/", tmp_folder());
    for (int place = dir == -1 ? 1 : 0; place < (everywhere ? 2 : 1); place++) {
        j.dir = place == 0 ? dir : AT_FDCWD;
        journal_path(j.path, sizeof j.path, st, place == 0 ? prefix : tmp);
        j.fd = open_trusted(j.dir, j.path, st);
        if (j.fd >= 0)
            return 1;
    }
    return 0;
}

bool roll_back_left_journal(int fd, const struct stat& st, int dir, const char* prefix, bool everywhere)
{
    journal j;
    int found = left_journal(fd, st, dir, prefix, everywhere, j);
    // A mark whose journal is gone or not to be trusted: nothing can be
    // written back, and the mark goes.
    if (found < 0)
        remove_mark(fd);
    if (found <= 0)
        return true;
    bool ok = apply(fd, st, j.fd);
    if (ok)
        discard_journal(j, fd);
    else
        drop_journal(j);
    return ok;
}
