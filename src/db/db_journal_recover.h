// db_journal_recover.h - bringing the datafile back to whole transactions
// after a crash, from the journal the crashed VM left behind.
//
// After the before-image replay the datafile holds exactly what the last
// completed write-daemon pass held. Its checkpoint (BijCheckpoint) says how
// that state stands against the journal: transactions that had ended by then
// are in it whole, the one open then may be in it in part, later ones not at
// all. Recovery walks the journal chain from its oldest file forward and,
// transaction by transaction in journal order:
//   - a committed transaction (TCOMMIT at level 1) that the datafile may not
//     hold whole (newer than the ended stamp, or the open one) is rolled
//     forward: every data record sets its new state, in order;
//   - the transaction open at the checkpoint that then rolled back or never
//     ended, and any transaction that never ended but counts as held (a VM
//     that ended cleanly wrote it out), is rolled back from its records'
//     old states, newest first;
//   - everything else is already right and is left alone.
// Both directions are idempotent: running recovery again after a crash
// during recovery gives the same datafile.
//
// The walk reads only whole records: a record whose framing is damaged, or
// a file that is torn at its end (a crash during a journal write), ends the
// journal there; nothing after it is applied.
#pragma once

#include <cstdint>
#include <string>

#include "db/db_journal_read.h"
#include "db/db_wd.h"

namespace orx {

struct JobRecord;

struct JournalRecoveryCounts {
  uint32_t files = 0;         // journal files read
  uint32_t rolledForward = 0; // committed transactions set again
  uint32_t rolledBack = 0;    // unfinished transactions undone
  uint64_t highestStamp = 0;  // the newest stamp met in any record
  bool damaged = false;       // the journal ended at damage, not at its end
};

// Applies the journal of this datafile (the files FindLastJournalFile and
// the predecessors lead to) to the databases, as above, on the job's thread
// with journaling of the changes off. The job must be set up (namespace,
// database table, buffer cache). A record that cannot be applied raises
// its error; the journal files are left as they are. A journal that cannot
// make the datafile whole (a damaged record anywhere but in what a crash
// leaves at the end of the newest file, a file of the chain that cannot be
// opened, a journal of another format, or the transaction open at the
// checkpoint missing from it) throws `exception` with the reason, naming
// the file, before anything is applied.
JournalRecoveryCounts RecoverFromJournal(const BijCheckpoint& checkpoint);

// Sets the node a data record (types 4, 5, 7, 10, 11, 12, 13; others are
// left alone) names to the state the record left it in, unless the node's
// namespace has no database here or the filter (when not null) refuses its
// database. A record whose parts do not fit its `length` bytes raises
// DATABASE; the database's own errors go on as they are.
void RedoJournalRecord(const uint8_t* record, uint32_t length, JournalDatabaseFilter filter);

// Turns the job's journaling switch and the naked indicator's update switch
// off while journal records are applied, and puts both back however the
// scope is left.
class JournalReplaySwitches {
 public:
  explicit JournalReplaySwitches(JobRecord& job);
  ~JournalReplaySwitches();
  JournalReplaySwitches(const JournalReplaySwitches&) = delete;
  JournalReplaySwitches& operator=(const JournalReplaySwitches&) = delete;

 private:
  JobRecord& job_;
  uint32_t journal_;
  uint32_t nakedValid_;
};

}  // namespace orx
