// What the POSIX host knows of one output: the name, the file it led to,
// the folder and name in it where the new file goes, and the new file's
// name while it has one (which the signal handler reads).
#pragma once

#include <climits>
#include <csignal>

#include <sys/stat.h>

struct place {
    char name[PATH_MAX]; // the name as given: a copy opens it again
    bool existed;        // the name led to a file, which st describes
    struct stat st;
    int old; // that file, open for writing: its turn, and all it carries
    int dir; // the folder of the file the name leads to, and its name
    char base[NAME_MAX + 1];
    int lock; // NAME.lock, held while the output has its turn
    char lname[NAME_MAX + 1];
    // Its folder changed: 1 its lock file gone, 2 a rename. Flushed at the
    // end; a rename's flush must succeed.
    int changed;
    bool standard; // a stream into the shell's own standard output file
    int flags;     // the folder's file flags, which say whether it may only grow
    // The new file's name while it has one, in folder tdir. Set while the
    // signals are held, with named last.
    int tdir;
    char tname[PATH_MAX];
    volatile std::sig_atomic_t named;
};
