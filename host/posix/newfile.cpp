// The new bytes' file. Where the kernel offers it, a file with no name in
// the folder of the file it replaces, which nothing can leave behind; it
// is given a name only at the commit, under its output's turn, and renamed
// over the old file at once. Elsewhere a file named NAME.tmp-XXXXXX from
// the start, which only its user may open until the commit gives it its
// mode, and which the signal handler removes. Also the rename that puts a
// new file in place, and the flushes of the new files and their folders.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "rooms.h"

namespace {

// Whether /proc is there, through which the unnamed file is linked and
// read again, is asked once a run.
bool proc_works(int fd)
{
    static int works = -1;
    if (works < 0) {
        char proc[64];
        struct stat st {};
        proc_name(proc, sizeof proc, fd);
        works = stat(proc, &st) == 0;
    }
    return works == 1;
}

// A new file named BASE.tmp-XXXXXX, never over another file, readable by
// this user alone until the commit gives it its mode.
int named_new_file(output& o, int dir, const char* path, const char* base)
{
    place& p = o.at;
    char prefix[PATH_MAX];
    std::snprintf(prefix, sizeof prefix, "%s/", path);
    catch_signals();
    int t = -1;
    hold_signals();
    for (int tries = 0; tries < 100 && t < 0; tries++) {
        if (!temp_name(p.tname, sizeof p.tname, dir == AT_FDCWD ? prefix : "", base, temp_suffix))
            break;
        t = openat(dir, p.tname, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (t < 0 && errno != EEXIST)
            break;
    }
    if (t >= 0) {
        p.tdir = dir;
        p.named = 1;
    }
    release_signals();
    return t;
}

// Gives the unnamed new file the name given, in folder p.dir.
bool link_new(output& o, const char* name)
{
    char proc[64];
    proc_name(proc, sizeof proc, fileno(o.f));
    return linkat(AT_FDCWD, proc, o.at.dir, name, AT_SYMLINK_FOLLOW) == 0;
}

// The unnamed new file named BASE.tmp-XXXXXX beside the file, to be
// renamed over it at once. A name that SIGKILL left in that moment is
// not this run's to remove: another is drawn.
bool name_new(output& o)
{
    place& p = o.at;
    for (int tries = 0; tries < 100; tries++) {
        if (!temp_name(p.tname, sizeof p.tname, "", p.base, temp_suffix))
            return false;
        if (link_new(o, p.tname)) {
            p.tdir = p.dir;
            p.named = 1;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace

bool temp_name(char* out, std::size_t size, const char* prefix, const char* base, const char* mark)
{
    std::size_t np = std::strlen(prefix);
    std::size_t nm = std::strlen(mark);
    std::size_t nb = start_that_fits(base, NAME_MAX - nm - 6);
    if (np + nb + nm + 6 >= size)
        return false;
    std::memcpy(out, prefix, np);
    std::memcpy(out + np, base, nb);
    std::memcpy(out + np + nb, mark, nm);
    temp_letters(out + np + nb + nm);
    out[np + nb + nm + 6] = '\0';
    return true;
}

void proc_name(char* out, std::size_t size, int fd)
{
    std::snprintf(out, size, "/proc/self/fd/%d", fd);
}

int make_new_file(output& o, int dir, const char* path, const char* base)
{
    // Mode 0666 for a file with no name, so that the umask or the folder's
    // default ACL apply as to any new file; no one else can open it.
#ifdef O_TMPFILE
    int t = openat(dir, path, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (t >= 0 && proc_works(t))
        return t;
    if (t >= 0)
        close(t);
#endif
    return named_new_file(o, dir, path, base);
}

int read_new(const output& o)
{
    // The very file written, which was opened for reading too (and is read
    // at given offsets): a named one opened again by its name could be
    // another's, put there in a TMPDIR that others may write.
    return fcntl(fileno(o.f), F_DUPFD_CLOEXEC, 0);
}

bool flush_new(output& o)
{
#ifdef SYNC_FILE_RANGE_WRITE
    // The first flush of a commit sends every waiting file on its way to
    // the disk, so that the flushes wait for all of them at once, not for
    // one after the other.
    int first = 0;
    while (first < nouts && !outs[first].waiting)
        first++;
    for (int j = first; &o == outs + first && j < nouts; j++)
        if (outs[j].waiting)
            sync_file_range(fileno(outs[j].f), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return fsync(fileno(o.f)) == 0;
}

bool put_renamed(output& o)
{
    place& p = o.at;
    // A new name is given the unnamed file itself, never over a file that
    // another run has put there since the turn was taken: then that one
    // is the old file, whose turn is waited for.
    if (!p.existed && !p.named) {
        if (link_new(o, p.base)) {
            std::fclose(o.f);
            o.f = nullptr;
            p.changed = 2;
            return true;
        }
        struct stat now {};
        if (errno != EEXIST || !look_again(o) || !take_turn(o, static_cast<int>(&o - outs), now) ||
            !make_ready(o, now) || o.how != way::rename)
            return false;
    }
    if (!p.named && !name_new(o))
        return false;
    if (renameat(p.tdir, p.tname, p.dir, p.base) != 0)
        return false;
    p.named = 0;
    p.changed = 2;
    // Its descriptor is free for the next file's now.
    std::fclose(o.f);
    o.f = nullptr;
    return true;
}

bool flush_folder(int dir)
{
    // A folder that this user may search but not read opens only as a
    // path, which cannot be flushed: its file system is, whole.
    if (fsync(dir) == 0)
        return true;
    if (errno != EBADF)
        return false;
    sync();
    return true;
}

bool flush_folders()
{
    bool ok = true;
    for (int i = 0; i < nouts; i++) {
        // Once for each folder, by the first output in it; a failure counts
        // where an output was renamed in it.
        int renamed = 0;
        bool first = outs[i].at.changed > 0;
        for (int j = 0; j < nouts && first; j++)
            if (outs[j].at.changed > 0 && same_folder(outs[i].at.dir, outs[j].at.dir)) {
                first = j >= i;
                renamed = renamed > outs[j].at.changed ? renamed : outs[j].at.changed;
            }
        if (first && !flush_folder(outs[i].at.dir) && renamed == 2)
            ok = false;
    }
    return ok;
}
