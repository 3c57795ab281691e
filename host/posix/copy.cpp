// The copy into a file, for an output that a rename would make another
// file (a hard link, another user's file, a folder that holds no new file).
// The file's old bytes are saved first in a journal (journal.cpp); then the
// new bytes, read back through a descriptor of their own after they are
// flushed, are written over them from the start, the file is cut to their
// length and flushed, and the journal voided. Any failure on the way writes
// the old bytes back from the journal: the file is old again, with all its
// names, and the run fails.

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "rooms.h"

namespace {

// Opens the file to copy into (made now, through its name, where the name
// led nowhere: a dangling symlink, or a new name in a folder that may only
// grow), waits for its readers and saves its old bytes in the journal j,
// read through a descriptor of their own. st is the file as it was. False
// if the copy cannot be begun; nothing has changed then.
bool begin_copy(output& o, journal& j, struct stat& st, bool& made)
{
    place& p = o.at;
    made = p.old < 0;
    if (made)
        p.old = open(p.name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    int fd = p.old;
    char proc[64];
    proc_name(proc, sizeof proc, fd);
    int old = made ? -1 : open(proc, O_RDONLY | O_CLOEXEC);
    if (!made && old < 0)
        old = open(p.name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat os {};
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              (made || (old >= 0 && fstat(old, &os) == 0 && same_file(os, st))) && wait_lock(fd, F_WRLCK, 1, 0) &&
              (made || save_old(j, fd, old, st, only_grows(p.flags) ? -1 : p.dir));
    if (old >= 0)
        close(old);
    return ok;
}

// After a failed copy: the file made for it removed again, or the old
// bytes written back from the journal, which then goes; where that fails
// too, the journal stays, marked, for the next run to write back.
void undo_copy(output& o, journal& j, const struct stat& st, bool made, bool touched)
{
    place& p = o.at;
    int fd = p.old;
    // The new bytes' room given back before the old ones are written.
    std::fclose(o.f);
    o.f = nullptr;
    if (made) {
        bool linked = false;
        p.existed = true;
        p.st = st;
        if (ftruncate(fd, 0) == 0 && find_folder(p, linked))
            unlinkat(p.dir, p.base, 0);
    } else if (!touched || write_back(fd, j.fd, static_cast<std::uint64_t>(st.st_size))) {
        // Where not a byte was written yet, there is nothing to write
        // back (and on a full copy-on-write disk, no room to).
        discard_journal(j, fd);
    } else {
        drop_journal(j);
    }
}

} // namespace

bool put_copied(output& o)
{
    journal j;
    struct stat st {};
    struct stat ns {};
    bool made = false;
    int src = read_new(o);
    if (src < 0 || fstat(src, &ns) != 0 || !begin_copy(o, j, st, made)) {
        if (src >= 0)
            close(src);
        return false;
    }
    int fd = o.at.old;
#ifdef __linux__
    // A write clears setuid, setgid and a file capability: given back after
    // the last one, where the process may.
    static char cap[1024];
    ssize_t ncap = fgetxattr(fd, "security.capability", cap, sizeof cap);
#endif
    bool touched = false;
    bool ok = copy_bytes(src, 0, fd, 0, &touched);
    // Once all of them are in, the cut changes the file too.
    touched = touched || ok;
    ok = ok && ftruncate(fd, ns.st_size) == 0 && fsync(fd) == 0 && (made || end_journal(j, fd));
    close(src);
    if (!ok)
        undo_copy(o, j, st, made, touched);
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
