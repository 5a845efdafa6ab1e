// rt_transact.h - transactions (TSTART, TCOMMIT, TROLLBACK, ZSYNC) and the
// process's stamp generator: the never-decreasing 64-bit time marks that
// name transactions, journal files and backups.
//
// A transaction is a journal bracket. TSTART raises $TLEVEL and appends a
// start record (the outermost one takes a new stamp, which names the
// transaction and the locks taken in it); while $TLEVEL is above 0 the
// global layer and the kills journal what they change; TCOMMIT appends a
// commit record and lowers $TLEVEL; the end of the outermost transaction
// releases its locks and lets the journal daemon empty the journal.
// TROLLBACK undoes the changes from the journal, so it needs a journal:
// without a running journal daemon nothing was journaled and it refuses.
//
// A Stamp is (seconds since 1970-01-01 UTC, 32 bits) x 2^32 + a sequence.
// Within one second the sequence counts up; a clock that goes back does not
// make stamps go back (the generator keeps its own second); more than
// 2^31 - 3 stamps in one second borrow the next second. The generator's
// state lives in the system area (a process-wide one stands in before the
// area exists) and is guarded by spin lock 9 (mutex_tsn). Any thread.
#pragma once

#include <cstdint>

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

// The next stamp, larger than every stamp handed out before in this process.
uint64_t NewStamp();

// Raises the generator to `stamp` (a journal reopened with newer stamps):
// a later second makes the generator take that second with sequence 1; the
// same second with a larger sequence takes that sequence; anything else
// changes nothing.
void AdvanceStamp(uint64_t stamp);

namespace rt_transact_testing {
// Replaces the clock (seconds since 1970) the generator reads; null puts
// the wall clock back.
using StampClock = int32_t (*)();
void SetStampClock(StampClock clock);
}  // namespace rt_transact_testing

}  // namespace orx
