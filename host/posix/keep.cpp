// What a replaced file keeps: before a new file is renamed over an old one,
// it is given all that the old one carries (owner and group, the extended
// attributes, which hold ACLs, labels and capabilities, the file flags a
// user may set, the xfs project id, and the mode), or the output is copied
// into the old file instead, which keeps all of it by being the same file.

#include <cerrno>
#include <cstring>

#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include "rooms.h"

namespace {

#ifdef __linux__
// Makes the extended attributes of file to those of file from. Only the
// attributes this process may list are seen: for a user other than root,
// trusted.* are not, and a rename loses them. Sets changed if it changed
// any.
bool match_xattrs(int from, int to, bool& changed)
{
    static char names[2][1 << 16];
    static char vals[2][1 << 16];
    ssize_t nf = flistxattr(from, names[0], sizeof names[0]);
    ssize_t nt = flistxattr(to, names[1], sizeof names[1]);
    if (nf < 0 && errno == ENOTSUP)
        nf = 0;
    if (nt < 0 && errno == ENOTSUP)
        nt = 0;
    if (nf < 0 || nt < 0)
        return false;
    // What the new file got that the old one lacks (a folder's default ACL).
    for (const char* p = names[1]; p < names[1] + nt; p += std::strlen(p) + 1) {
        if (fgetxattr(from, p, nullptr, 0) >= 0 || errno != ENODATA)
            continue;
        if (fremovexattr(to, p) != 0)
            return false;
        changed = true;
    }
    for (const char* p = names[0]; p < names[0] + nf; p += std::strlen(p) + 1) {
        ssize_t a = fgetxattr(from, p, vals[0], sizeof vals[0]);
        ssize_t b = fgetxattr(to, p, vals[1], sizeof vals[1]);
        if (a < 0)
            return false;
        if (a == b && std::memcmp(vals[0], vals[1], static_cast<std::size_t>(a)) == 0)
            continue;
        if (fsetxattr(to, p, vals[0], static_cast<std::size_t>(a), 0) != 0)
            return false;
        changed = true;
    }
    return true;
}

// The file flags that a user may set (nodump, noatime, sync, notail,
// nocow, compression).
#ifdef __linux__
constexpr int user_flags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                           FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL;
#endif

// Makes those flags of file to those of file from, or only says whether
// they are, with fix false. A new file has only what its folder (whose
// flags are given) passes on: where neither has any, there is nothing to
// look at. A file system without them has none to keep.
bool match_flags(int from, int to, int folder, bool fix)
{
    int a = 0;
    int b = 0;
    if (ioctl(from, FS_IOC_GETFLAGS, &a) != 0 || ((a | folder) & user_flags) == 0)
        return true;
    if (ioctl(to, FS_IOC_GETFLAGS, &b) != 0)
        return (a & user_flags) == 0;
    int want = (a & user_flags) | (b & ~user_flags);
    return want == b || (fix && ioctl(to, FS_IOC_SETFLAGS, &want) == 0 && match_flags(from, to, folder, false));
}

// The same for the project id that xfs (and ext4 with quotas) counts a
// file's blocks to; only a privileged process may change it, so where the
// new file got another one from its folder, the old file is copied into.
bool match_project(int from, int to)
{
    struct fsxattr a {};
    struct fsxattr b {};
    if (ioctl(from, FS_IOC_FSGETXATTR, &a) != 0 || a.fsx_projid == 0)
        return true;
    if (ioctl(to, FS_IOC_FSGETXATTR, &b) != 0)
        return false;
    if (a.fsx_projid == b.fsx_projid)
        return true;
    b.fsx_projid = a.fsx_projid;
    return ioctl(to, FS_IOC_FSSETXATTR, &b) == 0;
}
#else
bool match_xattrs(int, int, bool&)
{
    return true;
}

bool match_flags(int, int, int, bool)
{
    return true;
}

bool match_project(int, int)
{
    return true;
}
#endif

} // namespace

int folder_flags(int dir)
{
    int flags = 0;
#ifdef __linux__
    if (ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0)
        flags = 0;
#else
    (void)dir;
#endif
    return flags;
}

bool only_grows(int flags)
{
#ifdef __linux__
    return flags & FS_APPEND_FL;
#else
    (void)flags;
    return false;
#endif
}

// Owner and group first, since a change of owner clears the setuid and
// setgid bits and an ACL sets the group bits; the mode last. True only if
// every part took: a process may not give a file away, nor set a group it
// is not in, and the kernel may drop setgid without a word; whatever was
// changed is read back.
bool give_old_attrs_to_new(int t, int old, const struct stat& st, int folder)
{
    struct stat now {};
    if (fstat(t, &now) != 0)
        return false;
    bool changed = now.st_uid != st.st_uid || now.st_gid != st.st_gid;
    if (changed && fchown(t, st.st_uid, st.st_gid) != 0)
        return false;
    if (!match_xattrs(old, t, changed) || !match_flags(old, t, folder, true) || !match_project(old, t))
        return false;
    if (!changed && (now.st_mode & 07777) == (st.st_mode & 07777))
        return true;
    bool again = false;
    return fchmod(t, st.st_mode & 07777) == 0 && fstat(t, &now) == 0 && now.st_uid == st.st_uid &&
           now.st_gid == st.st_gid && (now.st_mode & 07777) == (st.st_mode & 07777) && match_xattrs(old, t, again) &&
           !again;
}
