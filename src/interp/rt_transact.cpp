// rt_transact.cpp - the stamp generator (contract in rt_transact.h).
#include "interp/rt_transact.h"

#include <atomic>
#include <exception>

#include "core/rt_job.h"
#include "core/rt_job_table.h"
#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "db/db_journal.h"
#include "db/db_journal_read.h"
#include "db/db_wd.h"
#include "interp/rt_lock_util.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {

namespace {

// The highest $TLEVEL: the setting, or its default before a system area
// exists.
int64_t TransactLevelLimit() {
  if (const SystemArea* area = GetSystemArea(nullptr)) return area->transactLevelLimit;
  return 255;
}

}  // namespace

void TStart() {
  JobRecord* job = CreateJobRecord();
  const uint32_t level = job->tlevel;
  if (level > 0) {
    if (level >= TransactLevelLimit()) throw RaiseZError(ZErrorCode::TLevel, place::TStartLevelLimit);
    // The daemon must see the transaction open before its record lands.
    PublishJobTransactionLevel(level + 1);
    job->tlevel = level + 1;
    SetJobTransactionLevel(job->jobNumber, level + 1);
    JournalTransactionStart(level);
    return;
  }
  const uint64_t stamp = NewStamp();
  job->transactionStamp = stamp;
  SetJobTransactionStamp(job->jobNumber, stamp);
  // The first job to enter a transaction marks the journal.
  if (MarkJobInTransaction(job->jobNumber) == 0) JournalAppendJobMark(platform::CurrentThreadId());
  PublishTransactionOpen(stamp);
  PublishJobTransactionLevel(1);
  JournalTransactionStart(0);
  job->tlevel = 1;
  SetJobTransactionLevel(job->jobNumber, 1);
}

void TCommit() {
  JobRecord* job = CreateJobRecord();
  const uint32_t level = job->tlevel;
  if (level == 0) throw RaiseZError(ZErrorCode::Command, place::TCommitOutsideTransaction);
  JournalTransactionCommit(level);
  job->tlevel = level - 1;
  SetJobTransactionLevel(job->jobNumber, level - 1);
  if (level - 1 > 0) {
    PublishJobTransactionLevel(level - 1);
    return;
  }
  // The commit record is in the buffer: a pass from now on holds the whole
  // transaction or finds its end in the journal it waits for.
  const uint64_t commitEnd = CurrentJournalPosition().appended;
  PublishTransactionEnded(job->transactionStamp);
  // A commit is acknowledged only once its records are in the journal file:
  // a process killed after TCOMMIT returned loses none of it. The daemon
  // syncs them with its next flush, asked for now.
  // A Ctrl+C while it waits for the daemon still leaves the transaction
  // ended as far as the job goes: the error comes after the bookkeeping.
  bool written = true;
  std::exception_ptr interrupted;
  try {
    written = WriteJournalThrough(commitEnd);
  } catch (...) {
    interrupted = std::current_exception();
  }
  SignalJournalDaemon(kJournalFlush);
  ReleaseJobLocks(job->transactionStamp);
  ClearJobTransaction(job->jobNumber);
  // Lowered after the record that ends the transaction.
  PublishJobTransactionLevel(0);
  RequestJournalTruncate();
  if (interrupted) std::rethrow_exception(interrupted);
  if (!written) {
    throw RaiseZError(ZErrorCode::Database, place::TCommitJournalNotWritten,
                      MakeStringValue("JOURNAL NOT WRITTEN, SEE THE LOG", 32));
  }
}

void TRollbackCommand() {
  const JobRecord* job = CreateJobRecord();
  if (job->tlevel > 0 && !JournalDaemonRunning()) {
    throw RaiseZError(ZErrorCode::Command, place::TRollbackWithoutJournal, MakeStringValue("NO JOURNAL", 10));
  }
  TRollback();
}

void ZSyncCommand() {
  const ThreadContext* context = CurrentThreadContext();
  if (context != nullptr && context->isWriteDaemon != 0) {
    WriteDaemonFlush(kWriteAll);
  } else {
    SetEventSlot(EventTable::WriteFlush);
  }
  SignalJournalDaemon(kJournalFlush);
}


}  // namespace orx
