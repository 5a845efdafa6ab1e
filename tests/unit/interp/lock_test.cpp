// lock_test.cpp - LOCK, LOCK +, LOCK -, the argumentless LOCK and the lock
// table: counts, releases, the conflict rule against another owner, time-outs
// and $TEST, transactions, the pool running full (waiting while room can
// come, the lock area's error when none can), breaks and the count limit.
//
// Another owner is a second thread: its entries carry its own thread id. It
// runs while the job's thread waits for it, so the two never share the
// string stack at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_name_tree.h"
#include "core/rt_spinlock.h"
#include "core/rt_storage.h"
#include "core/rt_dev_con.h"
#include "core/rt_log.h"
#include "interp/rt_lock_util.h"
#include "platform/test_tmp.h"
#include "run_code_test_support.h"

namespace orx::test {
namespace {

class LockTest : public RunCodeTest {
 protected:
  void SetUp() override {
    RunCodeTest::SetUp();
    if (HasFatalFailure()) return;
    FreeLockPool();
    context_ = CreateThreadContext();
    context_->interruptible = 1;
    SetBreakFlag(0);
  }
  void TearDown() override {
    SetBreakFlag(0);
    FreeLockPool();
    FreeThreadContext();
    RunCodeTest::TearDown();
  }

  // The table as "name=count" items in key order; another owner's entries
  // get a "*" before their name.
  std::string Table() {
    StringStackGuard guard;
    std::string out;
    const uint32_t me = CurrentLockOwnerId();
    ForEachLockEntry([&](const LockEntryView& e) {
      if (!out.empty()) out += ' ';
      if (e.job != me) out += '*';
      out += TextOf(FormatLinearName(e.node));
      out += '=' + std::to_string(e.count);
    });
    return out;
  }

  // Bytes in use in the pool (0 while none exists).
  uint64_t PoolBytes() {
    LockPool* pool = CurrentLockPool();
    return pool == nullptr ? 0 : StorageBytesInUse(pool);
  }

  // LOCK of one name, called directly.
  void LockName(const std::string& name, int32_t mode, const ORXValue* timeout = nullptr) {
    StringStackGuard guard;
    ORXValue* ref = ParseNameText(Str(name));
    LockCommand(&ref, 1, mode, timeout);
  }

  // LOCK + of the names by a second thread, which then ends: the entries
  // stay, owned by that thread's id. Returns that id.
  uint32_t LockByOtherOwner(const std::vector<std::string>& names) {
    std::atomic<uint32_t> id{0};
    std::atomic<bool> failed{false};
    std::thread other([&] {
      try {
        id = CurrentLockOwnerId();
        for (const std::string& name : names) LockName(name, kLockIncrement);
      } catch (...) {
        failed = true;
      }
    });
    other.join();
    EXPECT_FALSE(failed.load());
    return id.load();
  }

  // Sets the count of the entry whose text is `name`.
  void SetCount(const std::string& name, uint16_t count) {
    StringStackGuard guard;
    bool found = false;
    ForEachLockEntry([&](const LockEntryView& e) {
      if (TextOf(FormatLinearName(e.node)) != name) return;
      std::memcpy(e.owner + lock_owner::kCount, &count, 2);
      found = true;
    });
    ASSERT_TRUE(found) << name;
  }

  // Fills the pool with the smallest blocks until nothing fits; returns them.
  std::vector<uint8_t*> FillPool() {
    LockPool* pool = GetLockPool();
    std::vector<uint8_t*> blocks;
    for (uint8_t* p; (p = StorageAlloc(pool, storage::kMinBlock)) != nullptr;) blocks.push_back(p);
    return blocks;
  }

  // Fills the pool, then frees room for two nodes of a one-letter local
  // (two merged neighbours each) and for one owner record (one lone block),
  // not for two.
  void LeaveRoomForTwoNodesAndOneOwner() {
    std::vector<uint8_t*> blocks = FillPool();
    ASSERT_GT(blocks.size(), 100u);
    for (int i : {10, 11, 20, 21, 30}) StorageFree(CurrentLockPool(), blocks[i]);
  }

  ThreadContext* context_ = nullptr;
};

constexpr uint8_t kOpLockPlain = 0x66;
constexpr uint8_t kOpLockListMark = 0x69;
constexpr uint8_t kOpLockRefMark = 0x6F;
constexpr uint8_t kOpPushNull = 0x6B;
constexpr uint8_t kOpPushNakedRef = 0x9F;
constexpr uint8_t kOpPushSsvnInline = 0xE4;

// ---------------------------------------------------------------------------
// Counts and releases by the job itself.

TEST_F(LockTest, StepsChangeCountsAndEntries) {
  struct Step {
    const char* line;
    const char* table;
  };
  const Step steps[] = {
      {"L ^A(1)", "^|\"%SYS\"|A(1)=1"},
      {"L +^A(1)", "^|\"%SYS\"|A(1)=2"},
      {"L -^A(1)", "^|\"%SYS\"|A(1)=1"},
      {"L -^A(1)", ""},
      {"L -^A(1)", ""},  // nothing to lower
      {"L +X(\"1\"),+X(1)", "X(1)=2"},  // a canonic string subscript is the number
      {"L +X(\"01\")", "X(1)=2 X(\"01\")=1"},
      {"L +(A,B,A)", "A=2 B=1 X(1)=2 X(\"01\")=1"},
      {"L -(A,X(1))", "A=1 B=1 X(1)=1 X(\"01\")=1"},
      {"L ^B", "^|\"%SYS\"|B=1"},  // plain LOCK releases what came before
      {"L +^|\"%SYS\"|B", "^|\"%SYS\"|B=2"},  // the current namespace named
      {"L +^|\"USER\"|B", "^|\"%SYS\"|B=2 ^|\"USER\"|B=1"},
      {"L", ""},
      {"L (C,D(2,3)) L +E", "C=1 D(2,3)=1 E=1"},
  };
  for (const Step& step : steps) {
    Run(step.line);
    EXPECT_EQ(Table(), step.table) << step.line;
  }
}

TEST_F(LockTest, OwnAncestorsAndDescendantsDoNotConflict) {
  Run("L ^A");
  Run("L +^A(1,2):0");
  EXPECT_EQ(Eval("$T"), "1");
  Run("L +^X(1,2) L +^X:0");
  EXPECT_EQ(Eval("$T"), "1");
  EXPECT_EQ(Table(), "^|\"%SYS\"|A=1 ^|\"%SYS\"|A(1,2)=1 ^|\"%SYS\"|X=1 ^|\"%SYS\"|X(1,2)=1");
}

TEST_F(LockTest, ArgumentlessLockWithoutPoolBuildsNothingHarmful) {
  Run("L");
  EXPECT_EQ(Table(), "");
  ReleaseJobLocks(7);
  ReleaseThreadLocks();
  Run("L +A");
  EXPECT_EQ(Table(), "A=1");
  FreeLockPool();
  EXPECT_EQ(CurrentLockPool(), nullptr);
  Run("L +B");  // a new pool
  EXPECT_EQ(Table(), "B=1");
}

// ---------------------------------------------------------------------------
// Transactions.

TEST_F(LockTest, EntriesOfTheOpenTransactionStayAtCountZero) {
  job_->transactionStamp = 0x1111;
  Run("L +^OLD");  // taken before the transaction, under an older stamp
  job_->transactionStamp = 0x2222;
  job_->tlevel = 1;
  Run("L +^C,+^C2 L -^C,-^OLD");
  EXPECT_EQ(Table(), "^|\"%SYS\"|C=0 ^|\"%SYS\"|C2=1") << "^OLD goes, ^C stays at 0";
  Run("L +^C");
  EXPECT_EQ(Table(), "^|\"%SYS\"|C=1 ^|\"%SYS\"|C2=1");
  Run("L -^C L -^C");
  EXPECT_EQ(Table(), "^|\"%SYS\"|C=0 ^|\"%SYS\"|C2=1") << "a count of 0 stays 0";

  job_->tlevel = 0;
  ReleaseJobLocks(0x1111);  // another stamp: nothing
  EXPECT_EQ(Table(), "^|\"%SYS\"|C=0 ^|\"%SYS\"|C2=1");
  ReleaseJobLocks(0x2222);
  EXPECT_EQ(Table(), "");

  // Outside a transaction a decrement to 0 removes the entry at once.
  Run("L +^D L -^D");
  EXPECT_EQ(Table(), "");
}

TEST_F(LockTest, ArgumentlessLockReleasesTransactionEntriesToo) {
  job_->transactionStamp = 0x3333;
  job_->tlevel = 2;
  Run("L +^C L -^C L +^E");
  EXPECT_EQ(Table(), "^|\"%SYS\"|C=0 ^|\"%SYS\"|E=1");
  Run("L");
  EXPECT_EQ(Table(), "");
  job_->tlevel = 0;
}

TEST_F(LockTest, ReleaseJobLocksLeavesOtherStampsAndOwners) {
  job_->transactionStamp = 5;
  Run("L +^A");
  job_->transactionStamp = 6;
  Run("L +^B");
  LockByOtherOwner({"^O"});  // the other thread's job record stamp is 6 too
  ReleaseJobLocks(5);
  EXPECT_EQ(Table(), "^|\"%SYS\"|B=1 *^|\"%SYS\"|O=1");
  ReleaseThreadLocks();
  EXPECT_EQ(Table(), "*^|\"%SYS\"|O=1");
  ReleaseJobLocks(6);
  EXPECT_EQ(Table(), "");
}

// ---------------------------------------------------------------------------
// Time-outs and $TEST.

TEST_F(LockTest, TimeoutsSetTestAndNegativeOnesMakeNoAttempt) {
  struct Case {
    int testBefore;
    const char* line;
    const char* test;
    const char* table;
  };
  const Case cases[] = {
      {0, "L +^D:5", "1", "^|\"%SYS\"|D=1"},
      {0, "L +^D:0", "1", "^|\"%SYS\"|D=1"},
      {1, "L +^E:-1", "0", ""},  // free, but no attempt is made
      {1, "L ^E:-1", "0", ""},
      {1, "L -^E:-1", "0", ""},
      {0, "L +^F", "0", "^|\"%SYS\"|F=1"},  // no time-out: $TEST left alone
      {1, "L +^F", "1", "^|\"%SYS\"|F=1"},
      {0, "L +^G:1E300", "1", "^|\"%SYS\"|G=1"},  // saturates, no overflow
      {1, "L +^G:-1E300", "0", ""},
      {0, "L +^G:99999999999", "1", "^|\"%SYS\"|G=1"},
      {1, "L +^G:-99999999999", "0", ""},
      {0, "L +^H:\"abc\"", "1", "^|\"%SYS\"|H=1"},  // reads as 0: one attempt
      {0, "L +^H:.0004", "1", "^|\"%SYS\"|H=1"},
      {1, "L +^H:-.0004", "1", "^|\"%SYS\"|H=1"},  // truncates to 0 ms: one attempt
      {0, "L +^H:0 L:0", "1", "^|\"%SYS\"|H=1"},  // a postcondition, not a time-out
  };
  for (const Case& c : cases) {
    Run("L");
    Run(c.testBefore != 0 ? "I 1" : "I 0");
    Run(c.line);
    EXPECT_EQ(Eval("$T"), c.test) << c.line;
    EXPECT_EQ(Table(), c.table) << c.line;
  }
}

TEST_F(LockTest, DirectCallsTakeTheTimeoutAsAnyValue) {
  const ORXValue* minusOne = PushInt32(-1);
  LockName("A", kLockIncrement, minusOne);
  EXPECT_EQ(Eval("$T"), "0");
  LockName("A", kLockIncrement, MakeDoubleValue(1e-9));
  EXPECT_EQ(Eval("$T"), "1");
  LockName("A", kLockIncrement, PushInt64(INT64_MAX));
  EXPECT_EQ(Eval("$T"), "1");
  EXPECT_EQ(Table(), "A=2");
}

// ---------------------------------------------------------------------------
// Refusals.

TEST_F(LockTest, StructuredSystemVariableIsRefusedAndNothingIsKept) {
  Run("L +^A");
  const uint64_t before = PoolBytes();
  EXPECT_TRUE(RaisesAt(
      [&] {
        StringStackGuard guard;
        ORXValue* refs[3] = {ParseNameText(Str("^B")), ParseNameText(Str("C(1)")),
                             ParseNameText(Str("^$JOB(1)"))};
        LockCommandEntry(refs, 3, kLockIncrement, nullptr);
      },
      ZErrorCode::Command, "rt_lock_util*946"));
  EXPECT_EQ(PoolBytes(), before) << "the nodes built before it went back";
  EXPECT_EQ(Table(), "^|\"%SYS\"|A=1");
  EXPECT_EQ(SpinLockAt(kMutexLock)->owner.load(), 0u);
}

TEST_F(LockTest, StructuredSystemVariableInByteCode) {
  // The compiler refuses ^$ in LOCK; byte code that names one anyway is
  // refused by the table.
  const std::vector<uint8_t> bytes = {kOpLockListMark, kOpPushSsvnInline, 3, 0, 'J', 'O', 'B',
                                      kOpLockRefMark, kOpPushNull, kOpLockPlain};
  const uint64_t empty = StorageBytesInUse(GetLockPool());
  EXPECT_TRUE(RaisesAt([&] { RunBytes(bytes); }, ZErrorCode::Command, "rt_lock_util*946"));
  EXPECT_EQ(Table(), "");
  EXPECT_EQ(PoolBytes(), empty);
}

TEST_F(LockTest, BadSubscriptGivesNodesBack) {
  Run("L +A");
  const uint64_t before = PoolBytes();
  // A subscript past the longest encoding a key holds.
  try {
    Run("L +(B,C(\"" + std::string(300, 'x') + "\"))");
    ADD_FAILURE() << "nothing raised";
  } catch (const mexception&) {
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Subscript));
  }
  EXPECT_EQ(PoolBytes(), before);
  EXPECT_EQ(Table(), "A=1");
}

TEST_F(LockTest, ByteCodeOutOfStep) {
  struct Case {
    std::vector<uint8_t> bytes;
    ZErrorCode code;
    const char* place;
  };
  const Case cases[] = {
      {{kOpLockPlain}, ZErrorCode::ByteCode, "orx_runtime*3410"},
      {{kOpPushNull, kOpLockPlain}, ZErrorCode::ByteCode, "orx_runtime*3410"},
      {{kOpLockListMark, kOpPushNakedRef, kOpLockRefMark, kOpPushNull, kOpLockPlain},
       ZErrorCode::Syntax, "orx_runtime*3400"},
      {{kOpLockListMark, kOpPushNull, kOpLockRefMark, kOpPushNull, kOpLockPlain},
       ZErrorCode::ByteCode, "orx_runtime*3405"},
      {{kOpLockListMark, kOpLockRefMark, kOpPushNull, kOpLockPlain}, ZErrorCode::ByteCode,
       "orx_runtime*3410"},
  };
  for (const Case& c : cases) {
    ResetOperandStack(0);
    EXPECT_TRUE(RaisesAt([&] { RunBytes(c.bytes); }, c.code, c.place));
  }
  EXPECT_EQ(Table(), "");
}

TEST_F(LockTest, ArgumentListLimit) {
  std::string line = "L +(";
  for (int i = 1; i <= kMaxLockReferences; ++i) line += (i > 1 ? ",A" : "A") + std::to_string(i);
  Run(line + ")");
  int entries = 0;
  ForEachLockEntry([&](const LockEntryView&) { ++entries; });
  EXPECT_EQ(entries, kMaxLockReferences);
  EXPECT_TRUE(RunRaises("L " + line.substr(2) + ",B)", ZErrorCode::Command, "orx_runtime*3415"));
  EXPECT_TRUE(RaisesAt([] { LockCommand(nullptr, kMaxLockReferences + 1, kLockPlain, nullptr); },
                       ZErrorCode::Command, "rt_lock_util*880"));
  EXPECT_TRUE(RaisesAt([] { LockCommand(nullptr, 0, 3, nullptr); }, ZErrorCode::Command,
                       "rt_lock_util*880"));
}

// ---------------------------------------------------------------------------
// The count limit.

TEST_F(LockTest, CountStopsAtItsLimitWithNothingGranted) {
  Run("L +^K");
  SetCount("^|\"%SYS\"|K", kMaxLockCount);
  EXPECT_TRUE(RunRaises("L +^K", ZErrorCode::Command, "rt_lock_util*1086"));
  EXPECT_TRUE(RunRaises("L +(^N,^K):5", ZErrorCode::Command, "rt_lock_util*1086"));
  EXPECT_EQ(Table(), "^|\"%SYS\"|K=65535");
  SetCount("^|\"%SYS\"|K", kMaxLockCount - 1);
  EXPECT_TRUE(RunRaises("L +(^N,^K,^K)", ZErrorCode::Command, "rt_lock_util*1086"));
  EXPECT_EQ(Table(), "^|\"%SYS\"|K=65534");
  Run("L +^K");
  EXPECT_EQ(Table(), "^|\"%SYS\"|K=65535");
  EXPECT_EQ(SpinLockAt(kMutexLock)->owner.load(), 0u);
}

// ---------------------------------------------------------------------------
// Another owner.

TEST_F(LockTest, AnotherOwnersEntriesConflict) {
  const uint32_t other = LockByOtherOwner({"^X(1)", "^Z(1,2)"});
  ASSERT_NE(other, CurrentLockOwnerId());
  Run("L +^Z(1,1)");
  struct Case {
    const char* line;
    const char* test;
  };
  const Case cases[] = {
      {"L +^X(1):0", "0"},
      {"L +^X:0", "0"},       // a descendant is held
      {"L +^X(1,2):0", "0"},  // an ancestor is held
      {"L +^Z(1):0", "0"},    // our ^Z(1,1) comes first, their ^Z(1,2) after it
      {"L +(^Y,^X(1)):.05", "0"},  // several attempts, none granted
      {"L +^X(2):0", "1"},
      {"L +^|\"%SYS\"|X(1,\"a\"):0", "0"},
  };
  for (const Case& c : cases) {
    Run(c.line);
    EXPECT_EQ(Eval("$T"), c.test) << c.line;
  }
  Run("L -^X(1),-^Z(1,2)");  // not ours: nothing changes
  EXPECT_EQ(Table(), "*^|\"%SYS\"|X(1)=1 ^|\"%SYS\"|X(2)=1 ^|\"%SYS\"|Z(1,1)=1 *^|\"%SYS\"|Z(1,2)=1");
  Run("L");
  EXPECT_EQ(Table(), "*^|\"%SYS\"|X(1)=1 *^|\"%SYS\"|Z(1,2)=1");
  // A plain LOCK gives up the job's own names in its first attempt, also
  // when the new ones are not granted.
  Run("L +A");
  Run("L ^X(1):0");
  EXPECT_EQ(Eval("$T"), "0");
  EXPECT_EQ(Table(), "*^|\"%SYS\"|X(1)=1 *^|\"%SYS\"|Z(1,2)=1");
}

TEST_F(LockTest, UntimedLockWaitsUntilABreak) {
  LockByOtherOwner({"^X(1)"});
  Run("L +^A");
  const uint64_t before = PoolBytes();
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetBreakFlag(1);
  });
  const bool raised = RunRaises("L +(^B,^X(1),^C)", ZErrorCode::Interrupt, "rt_dev_con*196");
  breaker.join();
  EXPECT_TRUE(raised);
  EXPECT_EQ(BreakFlagValue(), 0u) << "the break was taken";
  EXPECT_EQ(PoolBytes(), before) << "the nodes went back to the pool";
  EXPECT_EQ(Table(), "^|\"%SYS\"|A=1 *^|\"%SYS\"|X(1)=1");
  EXPECT_EQ(SpinLockAt(kMutexLock)->owner.load(), 0u);
}

TEST_F(LockTest, PendingBreakEndsLockBeforeTheFirstAttempt) {
  Run("L +^A");
  const uint64_t before = PoolBytes();
  SetBreakFlag(1);
  EXPECT_TRUE(RaisesAt([&] { LockName("^B", kLockIncrement, PushInt32(10)); },
                       ZErrorCode::Interrupt, "rt_dev_con*196"));
  EXPECT_EQ(Table(), "^|\"%SYS\"|A=1");
  EXPECT_EQ(PoolBytes(), before);
  // While the VM is being released the break reports its other place.
  SetShuttingDown(true);
  SetBreakFlag(1);
  const bool raised = RaisesAt([&] { LockName("^B", kLockIncrement, nullptr); },
                               ZErrorCode::Interrupt, "rt_dev_con*199");
  SetShuttingDown(false);
  EXPECT_TRUE(raised);
  EXPECT_EQ(PoolBytes(), before);
}

// ---------------------------------------------------------------------------
// The pool running full.

TEST_F(LockTest, FullPoolGrantsNothing) {
  Run("L +^P");
  ASSERT_NO_FATAL_FAILURE(LeaveRoomForTwoNodesAndOneOwner());
  const uint64_t before = PoolBytes();
  Run("L +(A,B):0");
  EXPECT_EQ(Eval("$T"), "0");
  EXPECT_EQ(Table(), "^|\"%SYS\"|P=1") << "neither name was granted";
  EXPECT_EQ(PoolBytes(), before);
  // A raise of an existing entry needs no room.
  Run("L +^P:0");
  EXPECT_EQ(Eval("$T"), "1");
  EXPECT_EQ(Table(), "^|\"%SYS\"|P=2");
  // One new name fits.
  Run("L +A:0");
  EXPECT_EQ(Eval("$T"), "1");
  EXPECT_EQ(Table(), "A=1 ^|\"%SYS\"|P=2");
  // With no room for even a node, a timed LOCK ends at its deadline.
  Run("L +(B,C,D,E,F,G,H):0");
  EXPECT_EQ(Eval("$T"), "0");
  EXPECT_EQ(Table(), "A=1 ^|\"%SYS\"|P=2");
}

TEST_F(LockTest, FullPoolWaitIsEndedByABreak) {
  // Another job's entry could make room, so the untimed LOCK waits.
  LockByOtherOwner({"^O"});
  std::vector<uint8_t*> blocks = FillPool();
  ASSERT_FALSE(blocks.empty());
  StorageFree(CurrentLockPool(), blocks[10]);
  StorageFree(CurrentLockPool(), blocks[11]);
  const uint64_t before = PoolBytes();
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetBreakFlag(1);
  });
  const bool raised = RunRaises("L +(A,B)", ZErrorCode::Interrupt, "rt_dev_con*196");
  breaker.join();
  EXPECT_TRUE(raised);
  EXPECT_EQ(PoolBytes(), before) << "the node built for A went back";
  EXPECT_EQ(Table(), "*^|\"%SYS\"|O=1");
  EXPECT_EQ(CurrentLockPool()->pendingNodes, 0u);
  EXPECT_EQ(CurrentLockPool()->stalledNodes, 0u);
}

// ---------------------------------------------------------------------------
// A full pool that nothing but the job itself could empty.

// The entries of the table: how many, and whether each is the job's own
// with a count of 1.
struct EntryTally {
  int64_t entries = 0;
  bool allOwnOnes = true;
};

TEST_F(LockTest, UntimedLockInAnAreaFullOfItsOwnEntriesEndsWithStore) {
  platform::testing::TempDir dir;
  const std::string log = dir.File("orvexlet.log");
  const std::string oldLog = LogFilePath();
  SetLogFilePath(log.c_str(), static_cast<int>(log.size()));
  const uint64_t empty = StorageBytesInUse(GetLockPool());
  const bool raised = RunRaises("F i=1:1:12000 L +a(i)", ZErrorCode::Store, "rt_lock_util*1010");
  SetLogFilePath(oldLog.c_str(), static_cast<int>(oldLog.size()));
  ASSERT_TRUE(raised) << "the line must end with the lock area's error, not wait";

  // The LOCK that failed granted nothing; every earlier one still holds its
  // name (a LOCK + entry lives until the job releases it).
  const int64_t failed = std::stoll(Var("i"));
  ASSERT_GT(failed, 1000);
  ASSERT_LT(failed, 12000);
  const uint32_t me = CurrentLockOwnerId();
  EntryTally tally;
  ForEachLockEntry([&](const LockEntryView& e) {
    ++tally.entries;
    tally.allOwnOnes = tally.allOwnOnes && e.job == me && e.count == 1;
  });
  EXPECT_EQ(tally.entries, failed - 1);
  EXPECT_TRUE(tally.allOwnOnes);
  EXPECT_EQ(ZError(), "<STORE> *a(" + std::to_string(failed) + ")");
  LockPool* pool = CurrentLockPool();
  EXPECT_EQ(pool->pendingNodes, 0u);
  EXPECT_EQ(pool->stalledNodes, 0u);
  EXPECT_EQ(SpinLockAt(kMutexLock)->owner.load(), 0u);

  // One log line says what was full, whose entries filled it, and which
  // name could not be placed.
  const std::string text = platform::testing::ReadTextFile(log);
  const std::string want = ": Error 14. Failed to access locking memory: the lock area (1 MB) is full, ";
  EXPECT_NE(text.find(want), std::string::npos) << text;
  EXPECT_NE(text.find(" bytes in use, " + std::to_string(failed - 1) + " entries, all of job " +
                      std::to_string(me) + "; LOCK of a(" + std::to_string(failed) +
                      ") cannot be granted and ends with <STORE>\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

  // The job goes on with what it holds: a raise needs no room; a timed LOCK
  // of a new name waits out its time; a plain LOCK gives up the job's
  // entries first and so finds room; the argumentless LOCK empties the pool.
  Run("L +a(1)");
  ForEachLockEntry([&](const LockEntryView& e) {
    if (TextOf(FormatLinearName(e.node)) == "a(1)") {
      EXPECT_EQ(e.count, 2);
    }
  });
  Run("I 1 L +b:0");
  EXPECT_EQ(Eval("$T"), "0");
  Run("L b");
  EXPECT_EQ(Table(), "b=1");
  Run("L");
  EXPECT_EQ(PoolBytes(), empty);
}

TEST_F(LockTest, UntimedLockWithoutRoomForItsOwnerRecordsEndsWithStore) {
  Run("L +^P");
  // The nodes of A and B are built; the grant lacks B's owner record.
  ASSERT_NO_FATAL_FAILURE(LeaveRoomForTwoNodesAndOneOwner());
  LockPool* pool = CurrentLockPool();
  const uint64_t before = PoolBytes();
  EXPECT_TRUE(RunRaises("L +(A,B)", ZErrorCode::Store, "rt_lock_util*1010"));
  EXPECT_EQ(ZError(), "<STORE> *B") << "the name without an owner record";
  EXPECT_EQ(Table(), "^|\"%SYS\"|P=1") << "neither name was granted";
  EXPECT_EQ(PoolBytes(), before);
  EXPECT_EQ(pool->pendingNodes, 0u);
  EXPECT_EQ(pool->stalledNodes, 0u);
}

TEST_F(LockTest, UntimedLockOnAFullPoolWaitsOnlyWhileRoomCanCome) {
  // Another LOCK in progress is shown by the pool's counts: nodes it built,
  // and whether it too waits for room without end.
  struct Case {
    const char* what;
    uint64_t otherPending;
    uint64_t otherStalled;
    bool otherEntry;
    const char* outcome;  // "threw 51": STORE at once; "threw 28": waited until the break
  };
  const Case cases[] = {
      {"nothing else in the pool", 0, 0, false, "threw 51"},
      {"another LOCK building its nodes", 2, 0, false, "threw 28"},
      {"another LOCK that also waits for room without end", 2, 2, false, "threw 51"},
      {"another job holds an entry", 0, 0, true, "threw 28"},
  };
  for (const Case& c : cases) {
    FreeLockPool();
    if (c.otherEntry) LockByOtherOwner({"^O"});
    Run("L +(X,Y)");
    const std::string before = Table();
    std::vector<uint8_t*> blocks = FillPool();
    LockPool* pool = CurrentLockPool();
    pool->pendingNodes += c.otherPending;
    pool->stalledNodes += c.otherStalled;
    const uint64_t bytes = PoolBytes();
    std::thread breaker([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      SetBreakFlag(1);
    });
    EXPECT_EQ(Outcome("L +(A,Y,B)"), c.outcome) << c.what;
    breaker.join();
    SetBreakFlag(0);
    EXPECT_EQ(Table(), before) << c.what;
    EXPECT_EQ(PoolBytes(), bytes) << c.what;
    EXPECT_EQ(pool->pendingNodes, c.otherPending) << c.what;
    EXPECT_EQ(pool->stalledNodes, c.otherStalled) << c.what;
  }
}

TEST_F(LockTest, FullPoolWaitEndsWhenAnotherJobReleases) {
  // The other job takes ^O, then waits until told to release it.
  std::atomic<int> step{0};
  std::atomic<bool> failed{false};
  std::thread other([&] {
    try {
      LockName("^O", kLockIncrement);
    } catch (...) {
      failed = true;
    }
    step = 1;
    while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ReleaseThreadLocks();
  });
  while (step.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(failed.load());
  std::vector<uint8_t*> blocks = FillPool();
  step = 2;
  const std::string outcome = Outcome("L +A");
  other.join();
  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(Table(), "A=1");
}

// A LOCK that meets another job's entry sleeps until the pool changes: the
// other job's release, not a time-out or a break, ends the wait, whether
// the LOCK is timed or not, and whether the release is a decrement or the
// job's whole release.
TEST_F(LockTest, ConflictWaitEndsWhenTheOwnerReleases) {
  struct Case {
    const char* line;
    bool wholeRelease;
  };
  const Case cases[] = {
      {"L +^O", true},
      {"L +^O", false},
      {"L +^O:600", true},
      {"L +(^P,^O(1)):600", false},
  };
  for (const Case& c : cases) {
    std::atomic<int> step{0};
    std::atomic<bool> failed{false};
    std::thread other([&] {
      try {
        LockName("^O", kLockIncrement);
        step = 1;
        while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Long enough for the LOCK to be asleep in its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (c.wholeRelease) {
          ReleaseThreadLocks();
        } else {
          LockName("^O", kLockDecrement);
        }
      } catch (...) {
        failed = true;
        step = 1;
      }
    });
    while (step.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    step = 2;
    const std::string outcome = Outcome(c.line);
    other.join();
    ASSERT_FALSE(failed.load()) << c.line;
    EXPECT_EQ(outcome, "ok") << c.line;
    // Only a timed LOCK sets $T.
    if (std::string(c.line).find(':') != std::string::npos) {
      EXPECT_EQ(Eval("$T"), "1") << c.line;
    }
    EXPECT_NE(Table().find("^|\"%SYS\"|O"), std::string::npos) << c.line << ": " << Table();
    EXPECT_EQ(Table().find('*'), std::string::npos) << c.line << ": " << Table();
    Run("L");
  }
  EXPECT_EQ(Table(), "");
}

// ---------------------------------------------------------------------------
// The pool's lock.

TEST_F(LockTest, TryLockPoolNestsForItsHolderAndTimesOutForOthers) {
  LockPool* pool = GetLockPool();
  ASSERT_EQ(TryLockPool(pool), 1);
  EXPECT_EQ(TryLockPool(pool), 1) << "the holder passes at once";
  // A release run while this thread holds the pool does not take it twice.
  Run("L +A");
  Run("L");
  EXPECT_EQ(Table(), "");
  std::atomic<int32_t> otherResult{-1};
  std::thread other([&] { otherResult = TryLockPool(pool); });
  other.join();
  EXPECT_EQ(otherResult.load(), 0);
  UnlockPool(pool);
  EXPECT_EQ(SpinLockAt(kMutexLock)->owner.load(), 0u);
  std::thread again([&] {
    otherResult = TryLockPool(pool);
    if (otherResult == 1) UnlockPool(pool);
  });
  again.join();
  EXPECT_EQ(otherResult.load(), 1);
}

TEST_F(LockTest, RemoveLocksWhereTakesAnyPredicate) {
  Run("L +(A,B(1),C,D(2))");
  LockPool* pool = GetLockPool();
  RemoveLocksWhere(pool, pool->RootLink(), [](const uint8_t* owner) {
    uint16_t count;
    std::memcpy(&count, owner + lock_owner::kCount, 2);
    return count == 1;
  });
  EXPECT_EQ(Table(), "");
  Run("L +(A,A,B)");
  RemoveLocksWhere(pool, pool->RootLink(), [](const uint8_t* owner) {
    uint16_t count;
    std::memcpy(&count, owner + lock_owner::kCount, 2);
    return count == 2;
  });
  EXPECT_EQ(Table(), "B=1");
}

}  // namespace
}  // namespace orx::test
