// TROLLBACK through M lines when the journal of the open transaction has
// been lost or damaged behind the engine's back (the journal daemon running
// on its own thread, its records flushed to the current file): the command
// is refused with DATABASE, nothing is undone, and the transaction stays
// open with its level, its stamp and its locks, so that the program can see
// it and decide. A transaction begun after that rolls back as always.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_job_table.h"
#include "db/db_journal.h"
#include "global_run_test_support.h"
#include "core/rt_linear.h"
#include "interp/rt_lock_util.h"

namespace orx {
namespace {

using test::TextOf;

class RollbackJournalTest : public test::GlobalRunTest {
 protected:
  // Asks the journal daemon for a new current file and waits until it has
  // one (or a few seconds have passed); the old one becomes its predecessor.
  static void SwitchJournal() {
    const std::string old = CurrentJournalPath();
    SignalJournalDaemon(kJournalSwitch);
    for (int i = 0; i < 5000 && CurrentJournalPath() == old; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(CurrentJournalPath(), old) << "the journal daemon did not switch files";
  }

  // The LOCK entries held, as "name:count".
  static std::vector<std::string> Held() {
    std::vector<std::string> names;
    ForEachLockEntry([&](const LockEntryView& e) {
      names.push_back(TextOf(FormatLinearName(e.node)) + ":" + std::to_string(e.count));
    });
    return names;
  }
};

TEST_F(RollbackJournalTest, ALostJournalLeavesTheTransactionOpen) {
  // The daemon keeps writing to the current file through its own handle, so
  // that file can only be deleted under it; the file of the transaction is
  // damaged in place once a switch has made it a predecessor.
  // A file cut to its header cannot be told from one that never held more:
  // the walk goes on to the first file of the chain and reports that the
  // chain ends there, before the start.
  struct Case {
    const char* what;
    bool switchFirst;
    std::function<void(const std::string& path)> damage;
    const char* detail;
    bool namesTheFile;  // the detail begins with the damaged file's path
  };
  const Case cases[] = {
      {"the current journal file deleted", false, [](const std::string& p) { ASSERT_EQ(std::remove(p.c_str()), 0); },
       ": the file is missing", true},
      {"the transaction's file emptied", true, [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); },
       ": 0 bytes, shorter than the 4096-byte header", true},
      {"the transaction's file cut to its header", true,
       [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 4096), 0); },
       ": the chain of journal files ends here, before the transaction's start", false},
  };
  const std::vector<std::string> locked = {"^|\"%SYS\"|R:1"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run("K ^A,^B S ^A=5 TSTART  L +^R  S ^A=1,^B=2");
    FlushJournal();
    const std::string path = CurrentJournalPath();
    ASSERT_FALSE(path.empty());
    if (c.switchFirst) SwitchJournal();
    const uint64_t stamp = job_->transactionStamp;
    c.damage(path);

    EXPECT_TRUE(RunRaises("TROLLBACK", ZErrorCode::Database, "db_journal_read*1"));
    EXPECT_NE(ZError().find(c.namesTheFile ? path + c.detail : c.detail), std::string::npos) << ZError();
    EXPECT_EQ(Eval("$TLEVEL"), "1");
    EXPECT_EQ(job_->transactionStamp, stamp);
    EXPECT_EQ(Var("^A"), "1") << "undone although refused";
    EXPECT_EQ(Var("^B"), "2");
    EXPECT_EQ(Held(), locked) << "the transaction's locks were released";

    // Refused again, as long as the journal stays as it is.
    EXPECT_TRUE(RunRaises("TROLLBACK", ZErrorCode::Database, "db_journal_read*1"));
    EXPECT_EQ(Eval("$TLEVEL"), "1");

    // The program decides: here it keeps the changes.
    Run("TCOMMIT");
    EXPECT_EQ(Eval("$TLEVEL"), "0");
    EXPECT_TRUE(Held().empty());
    EXPECT_EQ(Var("^A"), "1");

    // A new transaction is journaled whole again and rolls back.
    Run("TSTART  S ^A=9 K ^B");
    FlushJournal();
    Run("TROLLBACK");
    EXPECT_EQ(Eval("$TLEVEL"), "0");
    EXPECT_EQ(Var("^A"), "1");
    EXPECT_EQ(Var("^B"), "2");
  }
}

}  // namespace
}  // namespace orx
