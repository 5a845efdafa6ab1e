// Transactions through M lines over a journaled datafile: TSTART and
// TCOMMIT with their journal records and $TLEVEL, TROLLBACK undoing globals
// from the journal, the level limit, ZSYNC, and TROLLBACK refused where no
// journal runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rt_job_table.h"
#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "db/db_journal.h"
#include "db/db_journal_read.h"
#include "global_run_test_support.h"
#include "core/rt_linear.h"
#include "interp/rt_lock_util.h"
#include "interp/rt_transact.h"

namespace orx {
namespace {

using test::Str;
using test::TextOf;

uint32_t U32At(const std::vector<uint8_t>& r, size_t at) {
  uint32_t x;
  std::memcpy(&x, r.data() + at, 4);
  return x;
}
uint64_t U64At(const std::vector<uint8_t>& r, size_t at) {
  uint64_t x;
  std::memcpy(&x, r.data() + at, 8);
  return x;
}

// A record as the tests look at it: its type, stamp and (for the nested
// start and the commit) the level it carries.
struct Seen {
  uint32_t type;
  uint64_t stamp;
  uint32_t level;  // 0 when the record carries none
};

class TransactionTest : public test::GlobalRunTest {
 protected:
  void SetUp() override {
    test::GlobalRunTest::SetUp();
    if (HasFatalFailure()) return;
    current_ = this;
    db_journal_testing::SetAppendHook(
        [](const uint8_t* record, uint32_t length, void*) {
          current_->appended_.emplace_back(record, record + length);
        },
        nullptr);
  }
  void TearDown() override {
    db_journal_testing::SetAppendHook(nullptr, nullptr);
    current_ = nullptr;
    test::GlobalRunTest::TearDown();
  }

  // The transaction records appended so far (types 1, 2 and 6), in order.
  std::vector<Seen> Brackets() const {
    std::vector<Seen> out;
    for (const std::vector<uint8_t>& r : appended_) {
      const uint32_t type = U32At(r, 4);
      if (type != 1 && type != 2 && type != 6) continue;
      out.push_back({type, U64At(r, 12), r.size() >= 24 ? U32At(r, 20) : 0});
    }
    return out;
  }
  // The types of every record appended so far.
  std::vector<uint32_t> Types() const {
    std::vector<uint32_t> out;
    for (const std::vector<uint8_t>& r : appended_) out.push_back(U32At(r, 4));
    return out;
  }

  static TransactionTest* current_;
  std::vector<std::vector<uint8_t>> appended_;
};

TransactionTest* TransactionTest::current_ = nullptr;

TEST_F(TransactionTest, RollbackUndoesTheTransactionsSetsAndKills) {
  Run("K ^A,^B S ^A=5 TSTART  S ^A=1,^B=2 K ^A");
  EXPECT_EQ(Eval("$TLEVEL"), "1");
  EXPECT_EQ(DataOf("^A"), 0);
  Run("TROLLBACK");
  EXPECT_EQ(Var("^A"), "5");
  EXPECT_EQ(DataOf("^B"), 0);
  EXPECT_EQ(Eval("$TLEVEL"), "0");
  EXPECT_EQ(job_->transactionStamp, 0u);
  EXPECT_EQ(PublishedJobTransactionLevel(), 0u);
  // What was set before the transaction and after it stays.
  Run("S ^B=3 TSTART  S ^B(1)=4 TCOMMIT  TROLLBACK");
  EXPECT_EQ(Var("^B"), "3");
  EXPECT_EQ(Var("^B(1)"), "4");
}

TEST_F(TransactionTest, NestedLevelsCountAndJournalTheirBrackets) {
  Run("TSTART  TSTART  TSTART");
  EXPECT_EQ(Eval("$TLEVEL"), "3");
  EXPECT_EQ(PublishedJobTransactionLevel(), 3u);
  const uint64_t stamp = job_->transactionStamp;
  EXPECT_NE(stamp, 0u);
  Run("TCOMMIT  TCOMMIT");
  EXPECT_EQ(Eval("$TLEVEL"), "1");
  EXPECT_EQ(job_->transactionStamp, stamp) << "an inner commit keeps the transaction";
  Run("TCOMMIT");
  EXPECT_EQ(Eval("$TLEVEL"), "0");
  EXPECT_EQ(PublishedJobTransactionLevel(), 0u);
  EXPECT_EQ(job_->transactionStamp, stamp) << "the stamp outlives its transaction";

  const std::vector<Seen> b = Brackets();
  ASSERT_EQ(b.size(), 6u);
  const uint32_t types[] = {1, 2, 2, 6, 6, 6};
  const uint32_t levels[] = {0, 1, 2, 3, 2, 1};
  for (size_t i = 0; i < b.size(); ++i) {
    EXPECT_EQ(b[i].type, types[i]) << i;
    EXPECT_EQ(b[i].stamp, stamp) << i;
    EXPECT_EQ(b[i].level, levels[i]) << i;
  }
  // A new outermost transaction takes a new stamp.
  Run("TSTART");
  EXPECT_GT(job_->transactionStamp, stamp);
  Run("TCOMMIT");
}

TEST_F(TransactionTest, TheLevelLimitRefusesOneMoreStart) {
  GetSystemArea(nullptr)->transactLevelLimit = 3;
  Run("TSTART  TSTART  TSTART");
  const size_t before = appended_.size();
  EXPECT_TRUE(RunRaises("TSTART", ZErrorCode::TLevel, "rt_transact*91"));
  EXPECT_EQ(Eval("$TLEVEL"), "3");
  EXPECT_EQ(appended_.size(), before) << "a refused TSTART journals nothing";
  Run("TCOMMIT  TCOMMIT  TCOMMIT");
  GetSystemArea(nullptr)->transactLevelLimit = 255;
}

TEST_F(TransactionTest, CommitOutsideATransactionIsCommand) {
  EXPECT_TRUE(RunRaises("TCOMMIT", ZErrorCode::Command, "rt_transact*108"));
  EXPECT_EQ(Eval("$TLEVEL"), "0");
  EXPECT_TRUE(appended_.empty());
}

TEST_F(TransactionTest, SetsInsideATransactionAreJournaledBetweenItsBrackets) {
  Run("S ^C=0 TSTART  S ^C=1,^D(1)=2 TCOMMIT  S ^C=3");
  const std::vector<uint32_t> types = Types();
  // Outside the transaction nothing is journaled; inside: a replace and a
  // new node.
  std::vector<uint32_t> data;
  for (uint32_t t : types) {
    if (t != 14) data.push_back(t);  // the "no transaction open" marker may come first
  }
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0], 1u);
  EXPECT_EQ(data[1], 4u);
  EXPECT_EQ(data[2], 11u);
  EXPECT_EQ(data[3], 6u);
}

TEST_F(TransactionTest, TheJournalViewReadsTheTransactionsRecordsBack) {
  Run("TSTART  S ^V(1)=\"one\",^V(2)=\"two\"");
  FlushJournal();
  StringStackGuard guard;
  const std::string path = CurrentJournalPath();
  ASSERT_FALSE(path.empty());
  const std::string span = TextOf(OpenJournalView(Str(path), MarkStringStack()));
  ASSERT_EQ(span.substr(0, 5), "4096,") << span;

  // Every record from the first on, each read into the local R.
  std::vector<std::string> seen;
  std::string at = "4096";
  for (int guardCount = 0; guardCount < 100 && !at.empty(); ++guardCount) {
    const std::string links = TextOf(ReadJournalViewRecord(Str(at), Str("R"), MarkStringStack()));
    ASSERT_NE(links, ",") << "position " << at;
    const std::string type = Var("R(1)");
    if (type == "11") seen.push_back("11:" + Var("R(4)") + "=" + Var("R(5)"));
    // (The journal names the database the global lives in.)
    if (type == "1") seen.push_back("1");
    Run("K R");
    at = links.substr(links.find(',') + 1);
  }
  CloseJournalView();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "11:^|\"%SYS\"|V(1)=one", "11:^|\"%SYS\"|V(2)=two"}));
  // A position inside a record frames nothing.
  {
    StringStackGuard inner;
    EXPECT_EQ(TextOf(OpenJournalView(Str(path), MarkStringStack())).substr(0, 5), "4096,");
    EXPECT_EQ(TextOf(ReadJournalViewRecord(Str("4097"), Str("R"), MarkStringStack())), ",");
    CloseJournalView();
  }
  Run("TCOMMIT");
}

TEST_F(TransactionTest, ZSyncAsksBothDaemonsToFlush) {
  EventSlotAt(EventTable::WriteFlush)->signalled.store(0);
  Run("ZSYNC");
  EXPECT_EQ(EventSlotAt(EventTable::WriteFlush)->signalled.load(), 1u);
}

TEST_F(TransactionTest, TheJobSlotFollowsTheTransaction) {
  JobSlot slot;
  auto readOwn = [&] {
    for (int32_t i = 0; ReadJobSlot(i, &slot); ++i) {
      if (slot.jobNumber == job_->jobNumber) return true;
    }
    return false;
  };
  Run("TSTART  TSTART");
  ASSERT_TRUE(readOwn());
  uint32_t inTransaction = slot.inTransaction;
  uint32_t level = slot.level;
  uint64_t stamp = slot.transactionStamp;
  EXPECT_EQ(inTransaction, 1u);
  EXPECT_EQ(level, 2u);
  EXPECT_EQ(stamp, job_->transactionStamp);
  Run("TCOMMIT  TCOMMIT");
  ASSERT_TRUE(readOwn());
  inTransaction = slot.inTransaction;
  level = slot.level;
  stamp = slot.transactionStamp;
  EXPECT_EQ(inTransaction, 0u);
  EXPECT_EQ(level, 0u);
  EXPECT_EQ(stamp, 0u);
}

TEST_F(TransactionTest, TheOutermostCommitReleasesTheLocksTakenInside) {
  const auto held = [] {
    std::vector<std::string> names;
    ForEachLockEntry([&](const LockEntryView& e) {
      names.push_back(TextOf(FormatLinearName(e.node)) + ":" + std::to_string(e.count));
    });
    return names;
  };
  // Global lock names carry the namespace (the job's current one).
  const auto g = [](const std::string& name) { return "^|\"%SYS\"|" + name; };
  Run("L +^OUT");
  Run("TSTART  L +^IN,+LOC  TSTART  L +^IN2,-LOC  TCOMMIT");
  EXPECT_EQ(held(), (std::vector<std::string>{"LOC:0", g("IN:1"), g("IN2:1"), g("OUT:1")}))
      << "an inner commit keeps them; a decrement to 0 inside keeps the entry";
  Run("TCOMMIT");
  EXPECT_EQ(held(), (std::vector<std::string>{g("OUT:1")})) << "what was locked before the transaction stays";
  Run("TSTART  L +^R  TROLLBACK");
  EXPECT_EQ(held(), (std::vector<std::string>{g("OUT:1")})) << "a rollback releases them too";
  Run("L");
  EXPECT_TRUE(held().empty());
}

// Without a journal daemon nothing is journaled, so nothing can be undone.
class TransactionWithoutJournalTest : public test::RunCodeTest {};

TEST_F(TransactionWithoutJournalTest, RollbackInsideATransactionIsRefused) {
  Run("TSTART");
  EXPECT_TRUE(RunRaises("TROLLBACK", ZErrorCode::Command, "rt_transact*140"));
  EXPECT_EQ(ZError().find("NO JOURNAL") != std::string::npos, true) << ZError();
  EXPECT_EQ(Eval("$TLEVEL"), "1") << "the transaction stays open as it was";
  Run("TCOMMIT");
  EXPECT_EQ(Eval("$TLEVEL"), "0");
  // Outside a transaction there is nothing to refuse.
  Run("TROLLBACK");
}

}  // namespace
}  // namespace orx
