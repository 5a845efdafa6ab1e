// db_restore_journal.h - what a restore does with the journal once the
// backup's blocks are back in the databases.
//
// The backup appended a mark (type 15) carrying its stamp to the journal.
// With option J the records written after that mark are set again in the
// restored databases; with option S the journal is left alone; without
// either, a journal that holds the mark is left alone and one that does not
// is discarded (it belongs to no state the restored databases were ever
// in), after which the journal daemon starts writing it afresh.
//
// Replay, transaction by transaction as the journal tells it: a record is
// set again when its transaction committed (TCOMMIT at level 1) or when it
// was written outside any transaction; the records of a transaction that
// rolled back or never ended are not, except $INCREMENT, whose result a
// rollback keeps. A transaction that was open at the mark and did not
// commit has its earlier records, which the backup holds, undone. Outside a
// transaction the job's records carry the stamp its last transaction left
// behind; they belong to no transaction until a rollback of that stamp ends
// them (it undid them) or a new TSTART takes over.
//
// Job thread only; one restore at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "db/db_restore_status.h"

namespace orx {

struct RestoreJournalRequest {
  uint64_t backupStamp = 0;
  bool replay = false;                     // option J
  bool skip = false;                       // option S
  const RestoreReport* report = nullptr;   // null: no report lines
  std::vector<int32_t> restored;           // this VM's indexes of the restored databases
};

struct RestoreJournalResult {
  int32_t status = kRestoreDone;
  bool discarded = false;  // the journal was discarded (no J, no mark)
};

// Runs the journal phase for the request. The job's journaling switch is off
// throughout and put back on every way out; every journal file it opened is
// closed. Statuses (each with its report line): 14 a file of the chain cannot
// be opened or a header names no file of it, 15 J and no journal file, 16 J
// and no mark of this backup, 17 the journal cannot be made durable or read
// (damaged lengths included), 18 a record cannot be applied (the records
// applied before it stay), 19 the discard cannot rewrite the journal. Errors
// raised meanwhile (INTERRUPT from the break poll) go on to the caller.
RestoreJournalResult RestoreJournalPhase(const RestoreJournalRequest& request);

}  // namespace orx
