// The way each output is written, chosen in one place (choose_way) from
// what the open by its name found, and checked again at the commit under
// its turn (make_ready), where a rename that could no longer keep the file
// what it was becomes a copy. Also the stream, and the end of an output.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "rooms.h"

namespace {

// Follows each symlink a step at a time as the kernel's open did, each
// output with descriptors of its own. True only if that is the very file
// the open reached, or, for a name that led to nothing, no file yet; p.dir
// and p.base are then its folder and its name there.
bool find_folder(place& p, bool& linked)
{
    char path[PATH_MAX];
    std::strcpy(path, p.name);
    int dir = AT_FDCWD;
    for (int hop = 0; hop < 40; hop++) {
        char* slash = std::strrchr(path, '/');
        const char* base = slash ? slash + 1 : path;
        if (slash)
            *slash = '\0';
        int d = open_folder(dir, !slash ? "." : slash == path ? "/" : path);
        if (dir != AT_FDCWD)
            close(dir);
        dir = d;
        std::size_t n = std::strlen(base);
        if (dir < 0 || n == 0 || n >= sizeof p.base || !std::strcmp(base, ".") || !std::strcmp(base, ".."))
            break;
        struct stat ls {};
        bool found = fstatat(dir, base, &ls, AT_SYMLINK_NOFOLLOW) == 0;
        // A link that leads nowhere yet is followed too, to the file it
        // will make, but not where the kernel would not follow it either: a
        // link of someone else's in a folder that anyone may write.
        struct stat ds {};
        if (found && S_ISLNK(ls.st_mode) && !p.existed &&
            (fstat(dir, &ds) != 0 || ((ds.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
                                      ls.st_uid != my_uid() && ls.st_uid != ds.st_uid)))
            break;
        if (found && S_ISLNK(ls.st_mode)) {
            linked = true;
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
        bool fits = p.existed ? found && same_file(ls, p.st)
                    : found   ? S_ISREG(ls.st_mode) && ls.st_nlink == 1
                              : errno == ENOENT;
        if (!fits)
            break;
        std::memcpy(p.base, base, n + 1);
        p.flags = folder_flags(dir);
        p.dir = dir;
        return true;
    }
    if (dir >= 0 && dir != AT_FDCWD)
        close(dir);
    return false;
}

// The one place that decides how an output is put in place, from what the
// open by name found (old, and p.st if p.existed). A rename wherever the
// new file can be made all that the old one was: a plain file with one
// link, through a symlink in the folder it leads to, or a new name (one
// that a symlink leads to, too, where the kernel would follow it). A copy
// where a rename would make the file another one: several hard links,
// another user's file whose owner cannot be kept, a folder that may only
// grow or that holds no new file. Returns the descriptor to write, or -1
// if there is nowhere to write; old is then closed, or kept in p.old.
int choose_way(output& o, int old)
{
    place& p = o.at;
    // A stream: a device, a pipe, a socket, or the shell's own standard
    // output file reached through a link to it (/dev/stdout), which is
    // written through the descriptor the shell opened, so that >> appends
    // and > writes from the start. Named as itself, that file is replaced
    // as any file is.
    o.how = way::stream;
    if (p.existed && !S_ISREG(p.st.st_mode))
        return old;
    bool linked = false;
    bool found = find_folder(p, linked);
    int standard = linked ? standard_fd(p.st) : -1;
    if (standard >= 0) {
        p.standard = true;
        close(old);
        return dup(standard);
    }
    // A new name in a folder that cannot be found could not be created
    // there either.
    if (!p.existed && !found)
        return -1;
    // A folder that may only grow takes a new name but gives none up:
    // nothing is made in it, and nothing renamed.
    bool grows = found && only_grows(p.flags);
    int fd = found && !grows ? make_new_file(o, p.dir, ".", p.base) : -1;
    // Nor could a new name in a folder that cannot hold the new file.
    if (!p.existed && !grows && fd < 0)
        return -1;
    // Whether the new file can be given all that the old one carries is
    // known only at the commit (make_ready), from the old file as it is
    // then; a rename that cannot becomes a copy there.
    o.how = fd >= 0 && (!p.existed || p.st.st_nlink == 1) ? way::rename : way::copy;
    p.old = old;
    // Made whole in TMPDIR, when the folder cannot hold it (out of room,
    // of inodes or of descriptors; read-only).
    if (o.how == way::copy && fd < 0)
        fd = make_new_file(o, AT_FDCWD, tmp_folder(), p.base[0] ? p.base : "romhex");
    return fd;
}

} // namespace

void place_clear(place& p)
{
    p.name[0] = p.base[0] = p.tname[0] = '\0';
    p.existed = p.standard = false;
    p.changed = 0;
    p.flags = 0;
    p.old = p.dir = p.tdir = p.lock = -1;
    p.named = 0;
}

bool start_output(output& o, const char* name)
{
    place& p = o.at;
    if (std::strlen(name) >= sizeof p.name)
        return false;
    for (int tries = 0;; tries++) {
        std::strcpy(p.name, name);
        // Opened by its name, for writing but not emptied, as the file to
        // replace: the kernel decides here, as for any open, whether this
        // user may write it and whether a link may be followed (a link
        // planted in /tmp by another user is refused).
        // A FIFO is refused before the open, which would wait for a reader.
        struct stat fs {};
        if (stat(name, &fs) == 0 && S_ISFIFO(fs.st_mode) && refused_by_kernel(name, fs))
            return false;
        int old = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        // A socket cannot be opened, but the run's own standard output or
        // error, reached through /dev/stdout, is written as any stream.
        struct stat ss {};
        int standard = old < 0 && errno == ENXIO && stat(name, &ss) == 0 ? standard_fd(ss) : -1;
        if (standard >= 0)
            old = dup(standard);
        if (old < 0 && errno != ENOENT)
            return false;
        p.existed = old >= 0;
        if (p.existed && (fstat(old, &p.st) != 0 || refused_by_kernel(name, p.st))) {
            close(old);
            return false;
        }
        int fd = choose_way(o, old);
        o.f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!o.f) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        // A second run may have put its file in place between the open
        // and the look into the folder, which then found another file (the
        // one opened may have no name left at all): the name is opened
        // again, so that this run renames over that one.
        struct stat now {};
        if (o.how != way::copy || !p.existed || p.st.st_nlink > 1 || tries == 3 || stat(name, &now) != 0 ||
            same_file(now, p.st))
            return true;
        drop_output(o);
        place_clear(p);
    }
}

bool name_leads_there(const output& o, struct stat& now)
{
    const place& p = o.at;
    bool there =
        o.how == way::rename ? fstatat(p.dir, p.base, &now, AT_SYMLINK_NOFOLLOW) == 0 : stat(p.name, &now) == 0;
    return p.existed ? there && same_file(now, p.st) : !there && errno == ENOENT;
}

bool look_again(output& o)
{
    // Another may have planted anything at the name since: a FIFO is not
    // waited on (the commit's deadline would not end that wait), and
    // another user's file where the kernel would refuse an open with
    // O_CREAT is refused, as at the start.
    place& p = o.at;
    struct stat st {};
    int fd = o.how == way::rename ? open_planted(p.dir, p.base, st)
                                  : open(p.name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno != ENOENT)
        return false;
    if (fd >= 0 && o.how != way::rename &&
        (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0 || refused_by_kernel(p.name, st))) {
        close(fd);
        return false;
    }
    if (p.old >= 0)
        close(p.old);
    p.old = fd;
    p.existed = fd >= 0;
    p.st = st;
    return true;
}

bool make_ready(output& o, const struct stat& now)
{
    // Each old file's all given to its new one again, now that every byte
    // is written (a write clears setuid, setgid and file capabilities) and
    // as it is now (a chmod during the run counts); where it no longer
    // takes, or the file has gained a link, a copy.
    place& p = o.at;
    if (o.how == way::rename && !p.existed && p.named) {
        // A named new file was made readable by this user alone: a new
        // name gets what a new file gets there.
        mode_t mask = umask(0);
        umask(mask);
        return fchmod(fileno(o.f), 0666 & ~mask) == 0;
    }
    if (o.how != way::rename || !p.existed)
        return true;
    if (now.st_nlink == 1 && give_old_attrs_to_new(fileno(o.f), p.old, now, p.flags))
        p.st = now;
    else
        o.how = way::copy;
    return true;
}

bool end_stream(output& o)
{
    // The shell's own file, opened neither for appending nor emptied (1<>):
    // cut where the run stopped writing, as a file created for it would end.
    int fd = fileno(o.f);
    struct stat st {};
    bool ok = true;
    if (o.at.standard && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(fcntl(fd, F_GETFL) & O_APPEND)) {
        off_t at = lseek(fd, 0, SEEK_CUR);
        ok = at >= 0 && ftruncate(fd, at) == 0;
    }
    ok = std::fclose(o.f) == 0 && ok;
    o.f = nullptr;
    return ok;
}

void drop_output(output& o)
{
    place& p = o.at;
    if (o.f)
        std::fclose(o.f);
    o.f = nullptr;
    hold_signals();
    if (p.named)
        unlinkat(p.tdir, p.tname, 0);
    p.named = 0;
    release_signals();
    give_up_turn(o);
    if (p.dir >= 0)
        close(p.dir);
    if (p.old >= 0)
        close(p.old);
    p.old = p.dir = p.tdir = -1;
}
