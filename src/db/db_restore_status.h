// db_restore_status.h - what a restore answers, and how it reports its
// progress. Shared by the block phase (db_restore.h) and the journal phase
// (db_restore_journal.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orx {

// 0 is success; every other value ends the restore with that number.
enum RestoreStatus : int32_t {
  kRestoreDone = 0,
  kRestoreBothKinds = 1,        // F with D, or J with S
  kRestoreBadOption = 2,        // a letter other than F D J S R
  kRestoreBadFileName = 3,
  kRestoreCannotOpen = 4,
  kRestoreNotBackup = 5,        // too short, header unreadable, no signature
  kRestoreReadFailed = 6,       // a read error, or a stream that does not hold
  kRestoreCrcMismatch = 7,
  kRestoreNotFull = 8,
  kRestoreNotDiff = 9,
  kRestoreInTransaction = 10,
  kRestoreNoDatabase = 11,
  kRestoreNotMounted = 12,
  kRestoreReadOnly = 13,
  kRestoreJournalOpen = 14,     // a journal file of the chain cannot be opened
  kRestoreNoJournal = 15,       // J given and there is no journal file
  kRestoreNoMark = 16,          // J given and the backup's mark is not in the journal
  kRestoreJournalRead = 17,
  kRestoreJournalApply = 18,
  kRestoreJournalWrite = 19,
  kRestoreExtendFailed = 20,
  // Blocks were written, but the restore could not be finished (the stream
  // broke off, or the restored blocks could not be made durable): the
  // restored databases are read-only until a restore completes.
  kRestoreCutShort = 21,
  kRestoreMarkFailed = 22,      // the crash mark could not be written: nothing touched
};

// Receives each progress or failure line, without its line end; called only
// when the options ask for a report.
using RestoreReport = std::function<void(const std::string& line)>;

}  // namespace orx
