// db_journal_read.cpp - rollback and restore (contract in db_journal_read.h). Being built.
#include "db/db_journal_read.h"
#include "rt_error.h"

namespace orx {

void TRollback() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void RollbackTransaction(uint64_t, uint32_t, JournalDatabaseFilter) { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void UndoJournalRecord(const uint8_t*, JournalDatabaseFilter) { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void RollbackIncompleteTransactions() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

void SyncStampWithJournal() { ORX_UNIMPLEMENTED(UnimplJournalWork); }

}  // namespace orx
