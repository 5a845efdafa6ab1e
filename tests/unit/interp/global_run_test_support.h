// global_run_test_support.h - the interpreter harness (RunCodeTest's
// helpers) over a database as a VM has it: a datafile with its buffer cache
// and extension worker, the system area, the job table with this job in it,
// journaling on for the job and the database with the journal daemon
// running on its own thread, and the naked indicator valid. The routine
// cache and the routine slots, which are process-wide, start and end empty,
// so that no test runs an object compiled on an earlier test's datafile.
// Header only; include it by its relative path.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../db/journal_test_support.h"
#include "core/rt_job_table.h"
#include "db/db_journal.h"
#include "db/db_journal_read.h"
#include "db/db_rou_mgr.h"
#include "db/orx_naked.h"
#include "interp/orx_routine_slots.h"
#include "run_code_test_support.h"

namespace orx::test {

class JournaledDatabaseTest : public journal_testing::JournalTreeTest {
 protected:
  void SetUp() override {
    JournalTreeTest::SetUp();
    if (HasFatalFailure()) return;
    JobRecord* job = CreateJobRecord();
    job->journalSwitch = 1;
    GetDatabaseTable()->databases[0].journaled = 1;
    InitJobTableWithCapacity(4);
    ASSERT_EQ(RegisterJob(job->jobNumber), job->jobNumber);
    journalDaemon_ = std::thread(JournalDaemonLoop);
    for (int i = 0; i < 10000 && !JournalDaemonRunning(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(JournalDaemonRunning()) << "the journal daemon did not start";
    savedNakedValid_ = gNakedValid;
    InitNakedIndicator();
    ReleaseRoutineCache();
    ResetRoutineSlots();
  }
  void TearDown() override {
    ReleaseRoutineCache();
    ResetRoutineSlots();
    if (journalDaemon_.joinable()) {
      SignalJournalDaemon(kJournalStop);
      journalDaemon_.join();
    }
    gNakedValid = savedNakedValid_;
    PublishJobTransactionLevel(0);
    ReleaseJobTable();
    ReleaseThreadSpinLocks(CurrentLockOwnerId());
    JournalTreeTest::TearDown();
  }

  // Asks the daemon to write what it holds and waits until the buffer is
  // empty (or a few seconds have passed).
  void FlushJournal() {
    SignalJournalDaemon(kJournalFlush);
    for (int i = 0; i < 5000; ++i) {
      uint64_t used = 0;
      uint64_t capacity = 0;
      db_journal_testing::BufferState(&used, &capacity);
      if (used == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::thread journalDaemon_;
  uint32_t savedNakedValid_ = 0;
};

// RunCodeTest's Run, Eval, Var, DataOf, ZError and RunRaises over that
// database: ^X in a line is a global of the datafile.
using GlobalRunTest = RunCodeFixture<JournaledDatabaseTest>;

}  // namespace orx::test
