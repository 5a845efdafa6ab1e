// rt_transact.h - transactions (TSTART, TCOMMIT, TROLLBACK, ZSYNC). The
// stamps that name them are core/rt_stamp.h's.
//
// A transaction is a journal bracket. TSTART raises $TLEVEL and appends a
// start record (the outermost one takes a new stamp, which names the
// transaction and the locks taken in it); while $TLEVEL is above 0 the
// global layer and the kills journal what they change; TCOMMIT appends a
// commit record and lowers $TLEVEL; the end of the outermost transaction
// releases its locks and lets the journal daemon empty the journal.
// TROLLBACK undoes the changes from the journal, so it needs a journal:
// without a running journal daemon nothing was journaled and it refuses.
#pragma once

#include <cstdint>

#include "core/rt_stamp.h"

namespace orx {

// TSTART. TLEVEL (rt_transact*91) at the highest level the settings allow;
// nothing changes then.
void TStart();
// TCOMMIT. COMMAND (rt_transact*108) outside a transaction.
void TCommit();
// TROLLBACK: the journal's undo of the job's transaction. Inside a
// transaction while no journal daemon runs nothing can be undone: COMMAND
// (rt_transact*140) with the detail "NO JOURNAL", and the transaction stays
// open as it was.
void TRollbackCommand();
// ZSYNC: the job's thread asks the write daemon and the journal daemon to
// flush and goes on at once; on the write daemon's own thread every dirty
// block is written first.
void ZSyncCommand();


}  // namespace orx
