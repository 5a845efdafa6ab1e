// db_journal_read.h - reading journals back: TROLLBACK, the undo of the
// transactions a restore left unfinished, the stamp generator kept ahead of
// the journal, and the journal questions of the administration interface
// (directory, current file, whether a file is a journal, browsing a file
// record by record).
//
// Every reader walks records backwards: first the JournalBuffer (newest
// first, under spin lock 5), then the current journal file and its
// predecessors. A record of length n ends with a u32 copy of n, so from an
// end position p it starts at p - 4 - n. Nothing read from a file is
// trusted: a length below the header size, beyond the largest record, below
// the first record position or unequal to its trailing copy ends the walk
// of that file (for a rollback: raises, see RollbackTransaction), and a
// predecessor or successor name is followed only when it is a journal file
// name (no folder, no "..") not met before in the walk.
//
// Job thread only (the journal daemon runs SyncStampWithJournal on its own).
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// A database filter: 0 for a database whose records must not be undone.
using JournalDatabaseFilter = uint32_t (*)(int32_t databaseIndex);

// The ways RollbackTransaction treats spin lock 5 (the buffer's lock).
enum JournalRollbackMode : uint32_t {
  kRollbackTakesLock = 0,     // it takes lock 5 itself
  kRollbackCallerLockEarly = 1,  // the caller holds it; released before files are read
  // any other value: the caller holds it and it is kept until the walk ends
};

// What a rollback may take for granted about the journal of its transaction.
enum class RollbackJournal : uint32_t {
  // The transaction is open: every record of it, down to its start, must be
  // in the journal.
  kWhole,
  // The transaction has ended (a stamp that TCOMMIT left behind): the
  // journal may have been emptied since, so a missing file, no current file
  // or the chain's end before the start only ends the walk. Damage still
  // raises.
  kMayBeEmptied,
};

// TROLLBACK: undoes the job's transaction (nothing when its stamp and
// $TLEVEL are 0), leaves the job outside any transaction and asks the
// journal daemon to empty the journal. Inside a transaction its journal
// must be whole (RollbackJournal::kWhole); with $TLEVEL 0 and a stamp left
// behind it may have been emptied. When RollbackTransaction raises, the job
// stays as it was and no truncate is asked for.
void TRollback();

// Undoes the transaction `stamp`, newest record first: the buffer, then the
// journal files, until its start record (type 1 or 8 with the stamp, or 6 at
// level 1). The undo neither journals itself nor moves the naked indicator.
//
// The whole journal of the transaction is read before anything is undone:
// the buffer's records under lock 5 (those after the start are copied),
// then the files, opened and kept open. When the start is not reached (no
// current file, the chain's end, a missing file, under kWhole) or anything
// read is damaged (a file that cannot be opened or read, is shorter than
// its header or lacks the signature; a length copy that frames no record, a
// leading length unequal to its copy, a record reaching into the header; a
// record type 0 or above 15; a record of the transaction whose undo side
// does not fit it; a predecessor that is no journal name of this datafile or
// comes round again), it raises DATABASE (db_journal_read*1, the file or
// "journal buffer" and what is wrong as the detail) having changed nothing:
// no record undone, no rollback record, $TLEVEL, the stamp and the job's
// locks as they were. Lock 5 is given up in every case, in every mode.
//
// Afterwards: the job's locks of the stamp are released, a type-8 record is
// appended, the journaling switch is restored, $TLEVEL and the transaction
// stamp are 0. The first error of an undo ends the walk; the bookkeeping
// runs all the same and the error is thrown again.
void RollbackTransaction(uint64_t stamp, uint32_t mode, JournalDatabaseFilter filter,
                         RollbackJournal journal = RollbackJournal::kWhole);

// Undoes one record (types 4, 7, 10, 11, 12, 13; others are left alone):
// the node named by its reference gets its old state back, unless its
// database is unknown or the filter refuses it.
void UndoJournalRecord(const uint8_t* record, JournalDatabaseFilter filter);

// After a restore replayed the journal: undoes every data record whose
// transaction neither committed nor rolled back, walking from the newest
// journal file back.
void RollbackIncompleteTransactions();

// Raises the stamp generator to the stamp in the header of the newest file
// of the journal chain (VM start, journal daemon start).
void SyncStampWithJournal();

// 1 (int32) when the path names a readable and writable file of at least
// 4096 bytes signed as a journal, else 0; 0 for a path of 260 characters
// or more.
ORXValue* IsJournalFile(const ORXValue* path);
// The journal directory (ends with "/"), as a string value.
ORXValue* GetJournalDirectory();
// The current journal path, as a string value ("" when there is none).
ORXValue* GetJournalFileName();

// Opens a journal file for browsing on this thread (closing the one open
// before): "4096,<last record position>", or "," when the path is not a
// journal with records. The string stack is first cut back to mark.
ORXValue* OpenJournalView(const ORXValue* path, StringStackMark mark);
// Closes the thread's browsing file when one is open.
void CloseJournalView() noexcept;
// name(1) to name(4) = version, predecessor, successor, stamp of the browsed
// file's header; the integer 4096, or "" when no journal is open for viewing.
ORXValue* ReadJournalViewHeader(const ORXValue* name);
// Sets name(1), name(2), ... to the fields of the record at `position` and
// answers "<previous>,<next>" (either may be empty), "," for a position
// outside the records, "" when no journal is open for viewing. The string
// stack is first cut back to mark.
ORXValue* ReadJournalViewRecord(const ORXValue* position, const ORXValue* name, StringStackMark mark);

}  // namespace orx
