// The commit of the outputs that host_finish kept, told here in its order,
// with what each of its endings leaves:
//
//   1. hold_signals    every catchable signal held back, from the first
//                      step to the last: a signal acts once the commit is
//                      over, and never splits a set
//   2. take_turns      every output's turn, in the table's order, all the
//                      waits under one deadline (host_wait_ms); under its
//                      turn each is made ready (make_ready) from its old
//                      file as it is now, and a rename that could no
//                      longer keep the file what it was becomes a copy.
//                      A turn not had in time: every output stays old.
//   3. flush_new       every new file flushed once, before any takes a
//                      name. A failed flush: every output stays old.
//   4. put_renamed     in the order made, each renamed over its name, or
//      put_copied      copied into its file under a backup (below). After
//                      one fails, it and the later ones stay old; the
//                      ones before it are new.
//   5. give_up_turn    every turn given up, its lock file removed.
//   6. flush_folders   each folder that the renames and the lock files
//                      changed, flushed once, so that status 0 is on the
//                      disk, and nothing of the commit stays there.
//   7. the end         every output dropped: the files the run made for
//                      it removed.
//
// SIGKILL or a power cut in the middle leaves each name its old file or
// its new one; a copy under way may leave a prefix of the new bytes, with
// the old ones whole in its backup; a commit under way may leave NAME.lock,
// which the next run takes over, and a NAME.tmp-XXXXXX, which stays.

#include <cstdio>

#include <unistd.h>

#include "rooms.h"

bool host_commit()
{
    // 1, 2: signals held, the turns taken, each output made ready.
    hold_signals();
    commit_deadline = now_ms() + host_wait_ms;
    bool ok = take_turns();
    // 3: one flush for the set.
    for (int i = 0; ok && i < nouts; i++)
        if (outs[i].waiting && !flush_new(outs[i]))
            outs[i].waiting = false;
    // 4: in the order made; a rename refused becomes a copy.
    for (int i = 0; i < nouts; i++) {
        output& o = outs[i];
        if (!o.f && !o.failed)
            continue;
        ok = ok && o.waiting && ((o.how == way::rename && put_renamed(o)) || put_copied(o));
    }
    // 5, 6, 7: the turns given up, the folders flushed, the rest removed.
    for (int i = 0; i < nouts; i++)
        give_up_turn(outs[i]);
    ok = flush_folders() && ok;
    for (int i = 0; i < nouts; i++)
        drop_output(outs[i]);
    nouts = 0;
    commit_deadline = 0;
    release_signals();
    return ok;
}

// The copy into a file, for an output that a rename would make another
// file (a hard link, another user's file, a folder that holds no new
// file), in its steps:
//
//   1. the file (made now, of the run's own, where the name led to none:
//      open_made), and its readers (and any other copy into it) waited
//      for, under the commit's deadline; where the file system keeps no
//      locks, the copy is not begun, since two could interleave
//   2. make_backup     the old bytes, and what a write clears, in NAME~
//                      (NAME.~1~ ...) or TMPDIR, flushed with its folder;
//                      then the file's first block written over with its
//                      own bytes, to show that the disk takes a write.
//                      No backup, or no write: the copy is not begun.
//   3. the file emptied, the new bytes written from the start (so a cut
//      leaves a prefix of them, never old bytes after new ones, and a
//      copy-on-write or nearly full disk has the old blocks back), what a
//      write clears given back, the file flushed
//   4. drop_backup     the backup removed, its folder flushed
//
// A failure in 3: give_back writes the old bytes back from the backup,
// with what a write clears, reads them back to check, and only then
// removes the backup; where they are not back, the backup stays. A file
// made for the copy is removed instead. The copy fails either way, its
// file old (or the backup holds the old bytes).
bool put_copied(output& o)
{
    place& p = o.at;
    backup b;
    int src = read_new(o);
    bool made = false;
    if (p.old < 0)
        p.old = open_made(p, made);
    int fd = p.old;
    bool ok = src >= 0 && fd >= 0 && wait_lock(fd, F_WRLCK, 1, 0) && (made || make_backup(b, o, fd));
    bool emptied = ok && ftruncate(fd, 0) == 0;
    ok = emptied && copy_bytes(src, fd);
    if (emptied)
        give_back_cleared(b, fd);
    ok = ok && fsync(fd) == 0;
    if (src >= 0)
        close(src);
    if (!ok) {
        // The new bytes' room given back before the old ones are written.
        std::fclose(o.f);
        o.f = nullptr;
    }
    if (ok || (!emptied && !made))
        drop_backup(b);
    else if (made)
        remove_made(p);
    else
        give_back(b, fd);
    if (fd >= 0)
        unlock(fd, 1, 0);
    return ok;
}
