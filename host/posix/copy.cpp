// A copy's backup. Before a copy writes into a file, the file's old bytes
// go to a backup of this run's own, named as GNU tools name backups: NAME~
// beside the name the user gave, or NAME.~1~, NAME.~2~ ... where that
// exists (a file that exists is never replaced or removed), made
// exclusively, readable by this user alone and flushed with its folder;
// where that folder takes no new file, in TMPDIR (or /var/tmp where
// TMPDIR is in memory) under a random name. Only
// the run that made it ever gives it back, after a failure of its own
// copy, and it checks the old bytes before it removes the backup. One that
// SIGKILL or a power cut leaves stays for the user (cp NAME~ NAME && rm
// NAME~ keeps every link): no run of this project reads it, or changes a
// file because of it.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#include <sys/xattr.h>

#include <linux/magic.h>
#endif

#include "rooms.h"

namespace {

// The folder for a backup that the file's own folder cannot hold: TMPDIR,
// or /var/tmp where TMPDIR is held in memory (tmpfs, as /tmp often is),
// since a backup must outlive the power cut it is there for. -1 where
// there is no such folder: the copy is then not begun.
int backup_folder()
{
    const char* const paths[] = {tmp_folder(), "/var/tmp"};
    for (const char* path : paths) {
        int dir = open_folder(AT_FDCWD, path);
#ifdef __linux__
        struct statfs fs {};
        if (dir >= 0 && (fstatfs(dir, &fs) != 0 || fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)) {
            close(dir);
            dir = -1;
        }
#endif
        if (dir >= 0)
            return dir;
    }
    return -1;
}

// Removes the backup, only if its name still leads to the file this run
// made.
void remove_ours(backup& b)
{
    struct stat mine {};
    struct stat named {};
    if (b.fd >= 0 && fstat(b.fd, &mine) == 0 && fstatat(b.dir, b.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
        unlinkat(b.dir, b.name, 0);
    if (b.fd >= 0)
        close(b.fd);
    b.fd = -1;
}

// Makes the backup in folder dir, named after base (with random letters
// where random), and fills it from the file b.file.
bool make_in(backup& b, int dir, const char* base, bool random)
{
    for (int k = 0; k < 100 && b.fd < 0; k++) {
        int n = k == 0 ? std::snprintf(b.name, sizeof b.name, "%s~", base)
                       : std::snprintf(b.name, sizeof b.name, "%s.~%d~", base, k);
        if (random ? !temp_name(b.name, sizeof b.name, "", base, "~") : n < 0 || n > NAME_MAX)
            return false;
        b.fd = openat(dir, b.name, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
        if (b.fd < 0 && errno != EEXIST)
            return false;
    }
    b.dir = dir;
    if (b.fd >= 0 && copy_bytes(b.file, b.fd) && fsync(b.fd) == 0 && flush_folder(dir))
        return true;
    remove_ours(b);
    return false;
}

// Whether the files a and b hold the same bytes.
bool same_bytes(int a, int b)
{
    static char x[1 << 16];
    static char y[1 << 16];
    for (off_t at = 0;; at += sizeof x) {
        ssize_t n = pread(a, x, sizeof x, at);
        ssize_t m = pread(b, y, sizeof y, at);
        if (n < 0 || n != m || std::memcmp(x, y, static_cast<std::size_t>(n)) != 0)
            return false;
        if (n == 0)
            return true;
    }
}

} // namespace

bool copy_bytes(int from, int to)
{
    static char buf[1 << 16];
    for (off_t at = 0;;) {
        ssize_t n = pread(from, buf, sizeof buf, at);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        for (ssize_t done = 0; done < n;) {
            ssize_t k = pwrite(to, buf + done, static_cast<std::size_t>(n - done), at + done);
            if (k <= 0 && errno != EINTR)
                return false;
            done += k > 0 ? k : 0;
        }
        at += n;
    }
}

const char* tmp_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

bool make_backup(backup& b, const output& o, int fd)
{
    // The old bytes read through a descriptor of their own: /proc's, or
    // the name's where the file is still the one.
    char proc[64];
    proc_name(proc, sizeof proc, fd);
    b.file = open(proc, O_RDONLY | O_CLOEXEC);
    if (b.file < 0)
        b.file = open(o.at.name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    struct stat rs {};
    if (b.file < 0 || fstat(fd, &st) != 0 || fstat(b.file, &rs) != 0 || !same_file(st, rs)) {
        if (b.file >= 0)
            close(b.file);
        b.file = -1;
        return false;
    }
    b.mode = st.st_mode & 07777;
#ifdef __linux__
    b.ncap = fgetxattr(fd, "security.capability", b.cap, sizeof b.cap);
#endif
    // Beside the name the user gave, in a folder that can give the name up
    // again (not one that may only grow); else in TMPDIR.
    char folder[PATH_MAX];
    std::strcpy(folder, o.at.name);
    char* slash = std::strrchr(folder, '/');
    const char* base = slash ? slash + 1 : folder;
    if (slash)
        *slash = '\0';
    int dir = open_folder(AT_FDCWD, !slash ? "." : slash == folder ? "/" : folder);
    bool ok = dir >= 0 && !only_grows(folder_flags(dir)) && make_in(b, dir, base, false);
    if (!ok && dir >= 0)
        close(dir);
    dir = ok ? dir : backup_folder();
    ok = ok || (dir >= 0 && make_in(b, dir, base, true));
    // The file's first block written over with its own bytes: a disk that
    // takes not even that (a full copy-on-write one, which once the file is
    // emptied might not take the old bytes back either) has the copy not
    // begun. A part of it written changes nothing.
    static char first[1 << 16];
    ssize_t n = ok ? pread(b.fd, first, sizeof first, 0) : -1;
    ok = n == 0 || (n > 0 && pwrite(fd, first, static_cast<std::size_t>(n), 0) == n);
    if (!ok) {
        if (b.fd >= 0)
            drop_backup(b);
        else if (dir >= 0)
            close(dir);
        if (b.file >= 0)
            close(b.file);
        b.file = -1;
    }
    return ok;
}

void give_back_cleared(const backup& b, int fd)
{
    struct stat st {};
    if (b.file >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 07777) != b.mode && fchmod(fd, b.mode) != 0) {
        // Not the process's to give back: as any write would leave it.
    }
#ifdef __linux__
    if (b.ncap > 0 && fsetxattr(fd, "security.capability", b.cap, static_cast<std::size_t>(b.ncap), 0) != 0) {
        // Likewise.
    }
#endif
}

bool give_back(backup& b, int fd)
{
    // The file emptied and its file system flushed first: a copy-on-write
    // one gives the blocks of the new bytes back only when its whole state
    // is on the disk.
    bool ok = ftruncate(fd, 0) == 0 && syncfs(fd) == 0 && copy_bytes(b.fd, fd);
    give_back_cleared(b, fd);
    ok = ok && fsync(fd) == 0 && same_bytes(b.fd, b.file);
    if (ok) {
        drop_backup(b);
    } else {
        close(b.fd);
        close(b.dir);
        close(b.file);
        b.fd = b.dir = b.file = -1;
    }
    return ok;
}

void drop_backup(backup& b)
{
    if (b.fd < 0)
        return;
    remove_ours(b);
    // A removal that is lost leaves a backup that nothing reads.
    flush_folder(b.dir);
    close(b.dir);
    close(b.file);
    b.dir = b.file = -1;
}

int open_made(place& p, bool& made)
{
    int fd = openat(p.dir, p.base, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    made = fd >= 0;
    struct stat st {};
    if (fd < 0 && errno == EEXIST)
        fd = open_planted(p.dir, p.base, st);
    return fd;
}

void remove_made(place& p)
{
    struct stat mine {};
    struct stat named {};
    if (ftruncate(p.old, 0) == 0 && fstat(p.old, &mine) == 0 &&
        fstatat(p.dir, p.base, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(mine, named))
        unlinkat(p.dir, p.base, 0);
}
