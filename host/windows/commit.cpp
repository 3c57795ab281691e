// The commit of the outputs that host_finish kept, in its order: signals
// held, every turn taken, every new file flushed once, then each put in
// place in the order made, and what each ending leaves.

#include "rooms.h"

bool host_commit()
{
    // Held from the first turn to the last rename, so that a signal sees
    // the set all old or all new, and nothing the commit made for its turns
    // is left; it acts when the commit is over (after a wait for a turn,
    // too, which is bounded).
    hold_signals();
    bool ok = take_turns();
    // One flush for the set, before any of it takes a name: after a power
    // cut too each name holds its old file or its new one.
    for (int i = 0; ok && i < nouts; i++)
        if (outs[i].waiting && !flush_new(outs[i]))
            outs[i].waiting = false;
    // In the order they were made; after one fails, the later ones keep
    // their old files. A rename refused becomes a copy.
    for (int i = 0; i < nouts; i++) {
        output& o = outs[i];
        if (!o.f && !o.failed)
            continue;
        ok = ok && o.waiting && ((o.how == way::rename && put_renamed(o)) || put_copied(o));
    }
    for (int i = 0; i < nouts; i++)
        drop_output(outs[i]);
    nouts = 0;
    release_signals();
    return ok;
}
