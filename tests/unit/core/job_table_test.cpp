// job_table_test.cpp - the job table over the library's capacity 0 and over
// a table of three slots; $ZPARENT and $ZCHILD; the job-start freeze.
#include "core/rt_job_table.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "core/value_test_support.h"
#include "core/rt_dev_con.h"
#include "orvexlet.h"
#include "platform/test_tmp.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Describe;
using test::RaisesAt;

// Gives up with false after about 20 s. Helper threads use it too, so one whose release never
// comes still ends and can be joined.
bool WaitUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 20000; ++i) {
    if (pred()) return true;
    platform::SleepMs(1);
  }
  return pred();
}

// Gives each test a thread context and the spin lock table, but no job table: the tests build that
// themselves with the capacity they need.
class JobTableTest : public test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    SetBreakFlag(0);
    context_ = CreateThreadContext();
    InitSpinLockTable();
  }
  void TearDown() override {
    ReleaseJobTable();
    // Gives back locks that a failed test may still hold on this thread, so they do not carry over
    // into the next one.
    ReleaseThreadSpinLocks(CurrentLockOwnerId());
    SetBreakFlag(0);
    FreeThreadContext();
    ValueTest::TearDown();
  }

  // The job numbers of the slots in order, "free" for a free slot.
  static std::string SlotList() {
    std::string out;
    JobSlot slot;
    // ReadJobSlot answers false past the last slot, which ends the loop. Three slots holding jobs
    // 30 and 10 read "10,30,free"; a table without slots reads as an empty string.
    for (int32_t i = 0; ReadJobSlot(i, &slot); ++i) {
      if (!out.empty()) out += ",";
      out += slot.jobNumber == kFreeJobNumber ? "free" : std::to_string(slot.jobNumber);
    }
    return out;
  }

  ThreadContext* context_ = nullptr;
};

TEST_F(JobTableTest, TheLibrarysTableHasNoSlot) {
  InitJobTable();
  EXPECT_TRUE(IsJobTableInitialised());
  // A table with no room answers 0 instead of raising, so 0 can never stand for a registered job.
  EXPECT_EQ(RegisterJob(platform::CurrentThreadId()), 0u);
  EXPECT_EQ(RegisterJob(1234), 0u);
  EXPECT_EQ(Describe(CountJobs()), "int32:0");
  EXPECT_EQ(Describe(GetMaxJobs()), "int32:0");
  EXPECT_EQ(CountJobsInTransaction(), 0);
  for (uint32_t job : {0u, 1u, 1234u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    EXPECT_EQ(NextJob(job), 0u) << job;
  }
  // No slot had its flag set: every call is a first transaction.
  EXPECT_EQ(MarkJobInTransaction(1234), 0u);
  EXPECT_EQ(MarkJobInTransaction(1234), 0u);
  EXPECT_EQ(CountJobsInTransaction(), 0);
  JobSlot slot;
  EXPECT_FALSE(ReadJobSlot(0, &slot));
  EXPECT_EQ(SlotList(), "");
  SyncJobTable();
  // An owner of 0 means that nobody holds the lock.
  EXPECT_EQ(SpinLockAt(kMutexJob)->owner.load(), 0u) << "an operation kept the table's lock";
}

TEST_F(JobTableTest, ThreeSlotsKeepJobsSortedAndFreeSlotsLast) {
  InitJobTableWithCapacity(3);
  EXPECT_EQ(SlotList(), "free,free,free");
  // Registered out of order on purpose: job 10 must move ahead of 30, which shifts to the second
  // slot.
  EXPECT_EQ(RegisterJob(30), 30u);
  EXPECT_EQ(RegisterJob(10), 10u);
  EXPECT_EQ(SlotList(), "10,30,free");
  EXPECT_EQ(Describe(CountJobs()), "int32:2");
  EXPECT_EQ(Describe(GetMaxJobs()), "int32:3");

  JobSlot slot;
  ASSERT_TRUE(ReadJobSlot(0, &slot));
  EXPECT_EQ(slot.inTransaction, 0u) << "a new job starts outside any transaction";
  ASSERT_TRUE(ReadJobSlot(2, &slot));
  uint8_t bytes[sizeof(JobSlot)];
  std::memcpy(bytes, &slot, sizeof bytes);
  // A free slot is all ones, so its job number is 0xFFFFFFFF, the highest unsigned value. That is
  // why an ascending order puts free slots last.
  for (size_t i = 0; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0xFF) << "free slot byte " << i;
  EXPECT_FALSE(ReadJobSlot(3, &slot));
  EXPECT_FALSE(ReadJobSlot(-1, &slot));

  struct Case {
    uint32_t after;
    uint32_t next;
  };
  // NextJob gives the lowest registered number above its argument, which need not be registered
  // itself: 15 gives 30. A walk starts with 0 and ends when 0 comes back. The free slot's number
  // also lies above 0xFFFFFFFE but must not be returned as a job.
  const Case cases[] = {{0, 10}, {5, 10}, {10, 30}, {15, 30}, {30, 0}, {0xFFFFFFFEu, 0}};
  for (const Case& c : cases) EXPECT_EQ(NextJob(c.after), c.next) << "after " << c.after;
}

TEST_F(JobTableTest, AFullTableRefusesTheNextJob) {
  InitJobTableWithCapacity(3);
  EXPECT_EQ(RegisterJob(50), 50u);
  EXPECT_EQ(RegisterJob(20), 20u);
  // Read as a signed 32-bit number this would be negative and sort first; it must come last, as
  // 2147483648.
  EXPECT_EQ(RegisterJob(0x80000000u), 0x80000000u);
  EXPECT_EQ(RegisterJob(40), 0u);
  EXPECT_EQ(SlotList(), "20,50,2147483648") << "job numbers sort as unsigned numbers";
  EXPECT_EQ(Describe(CountJobs()), "int32:3");
  EXPECT_EQ(NextJob(50), 0x80000000u);
}

TEST_F(JobTableTest, TheFirstJobInATransactionMarksTheJournal) {
  InitJobTableWithCapacity(3);
  RegisterJob(30);
  RegisterJob(10);
  // The result tells whether some job was in a transaction before this call: 0 for the first one,
  // 1 from then on.
  EXPECT_EQ(MarkJobInTransaction(30), 0u) << "no job was in a transaction before";
  EXPECT_EQ(CountJobsInTransaction(), 1);
  EXPECT_EQ(MarkJobInTransaction(10), 1u);
  EXPECT_EQ(CountJobsInTransaction(), 2);
  EXPECT_EQ(MarkJobInTransaction(99), 1u) << "a job not in the table still sees the others";
  EXPECT_EQ(CountJobsInTransaction(), 2);
  JobSlot slot;
  // Job 30 is in slot 1 because job 10, registered later, sorts ahead of it.
  ASSERT_TRUE(ReadJobSlot(1, &slot));
  EXPECT_EQ(slot.jobNumber, 30u);
  EXPECT_EQ(slot.inTransaction, 1u);
}

TEST_F(JobTableTest, ClearJobTransactionEndsOnlyThatJobsTransaction) {
  InitJobTableWithCapacity(3);
  RegisterJob(30);
  RegisterJob(10);
  MarkJobInTransaction(30);
  MarkJobInTransaction(10);
  ASSERT_EQ(CountJobsInTransaction(), 2);

  ClearJobTransaction(10);
  EXPECT_EQ(CountJobsInTransaction(), 1);
  JobSlot slot;
  ASSERT_TRUE(ReadJobSlot(0, &slot));
  EXPECT_EQ(slot.jobNumber, 10u);
  EXPECT_EQ(slot.inTransaction, 0u);
  EXPECT_EQ(uint64_t{slot.transactionStamp}, 0u) << "the stamp of the ended transaction stays behind";
  ASSERT_TRUE(ReadJobSlot(1, &slot));
  EXPECT_EQ(slot.jobNumber, 30u);
  EXPECT_EQ(slot.inTransaction, 1u) << "another job's transaction was ended";
  // All ones is what a marked job's stamp reads here, so the 0 found in job 10's slot was written
  // by the clear.
  EXPECT_EQ(uint64_t{slot.transactionStamp}, ~uint64_t{0}) << "another job's stamp was touched";

  // A job not in the table, and the free slot's number, change nothing.
  ClearJobTransaction(99);
  // A plain search for this number would match the free third slot, so the call has to leave that
  // slot's bytes at 0xFF.
  ClearJobTransaction(kFreeJobNumber);
  EXPECT_EQ(CountJobsInTransaction(), 1);
  ASSERT_TRUE(ReadJobSlot(2, &slot));
  uint8_t bytes[sizeof(JobSlot)];
  std::memcpy(bytes, &slot, sizeof bytes);
  for (size_t i = 0; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0xFF) << "free slot byte " << i;
  EXPECT_EQ(SpinLockAt(kMutexJob)->owner.load(), 0u) << "the table's lock was kept";

  // Over the library's table of no slot it does nothing at all.
  InitJobTable();
  ClearJobTransaction(10);
  EXPECT_EQ(CountJobsInTransaction(), 0);
}

TEST_F(JobTableTest, CompareJobSlotsOrdersUnsigned) {
  struct Case {
    uint32_t a, b;
    int expected;
  };
  // The pairs with high numbers rule out comparing by subtraction or as signed values: 0 -
  // 0xFFFFFFFF wraps to 1, which looks greater although 0 is the lower number.
  const Case cases[] = {
      {1, 2, -1}, {2, 1, 1}, {5, 5, 0}, {0x80000000u, 1, 1}, {1, 0xFFFFFFFFu, -1}, {0, 0xFFFFFFFFu, -1},
  };
  for (const Case& c : cases) {
    JobSlot a;
    JobSlot b;
    // Only the job number is filled in, so the comparison must not depend on the other fields.
    a.jobNumber = c.a;
    b.jobNumber = c.b;
    EXPECT_EQ(CompareJobSlots(a, b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST_F(JobTableTest, ZParentAndZChildAreZero) {
  EXPECT_EQ(Describe(GetZParent()), "int64:0");
  EXPECT_EQ(Describe(GetZChild()), "int64:0");
  // Above the int32 maximum of 2147483647: the value must be widened as unsigned, as a signed
  // 32-bit reading would give -294967296.
  SetZParent(4000000000u);
  EXPECT_EQ(Describe(GetZParent()), "int64:4000000000");
  SetZParent(0);
  EXPECT_EQ(Describe(GetZParent()), "int64:0");
}

TEST_F(JobTableTest, ATableThatCannotBeHadRaisesJob) {
  InitJobTableWithCapacity(3);
  RegisterJob(7);
  // The build must fail before the old table is given up, and must let go of the lock although it
  // leaves by raising; the two checks below cover both.
  EXPECT_TRUE(RaisesAt([] { InitJobTableWithCapacity(-1); }, ZErrorCode::Job, "rt_job*1551"));
  EXPECT_EQ(SlotList(), "7,free,free") << "a failed build changed the table";
  EXPECT_EQ(SpinLockAt(kMutexJob)->owner.load(), 0u);
}

TEST_F(JobTableTest, ReleaseLeavesATableOfNoSlot) {
  InitJobTableWithCapacity(3);
  RegisterJob(7);
  ReleaseJobTable();
  EXPECT_FALSE(IsJobTableInitialised());
  EXPECT_EQ(Describe(GetMaxJobs()), "int32:0");
  // Once released, the table answers like one of capacity 0, so a late call gets 0 instead of
  // touching freed slots.
  EXPECT_EQ(RegisterJob(8), 0u);
  EXPECT_EQ(NextJob(0), 0u);
}

TEST_F(JobTableTest, SyncJobTableWaitsForTheThreadInside) {
  InitJobTableWithCapacity(3);
  std::atomic<bool> holding{false};
  std::atomic<bool> mayLeave{false};
  std::atomic<bool> synced{false};
  {
    std::jthread inside([&] {
      // The helper makes its own thread context before it takes the lock. The inner braces end the
      // guard, and so give the lock back, before that context is freed.
      CreateThreadContext();
      InitSpinLockTable();
      {
        SpinLockGuard lock(kMutexJob);
        holding.store(true);
        WaitUntil([&] { return mayLeave.load(); });
      }
      FreeThreadContext();
    });
    ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
    std::jthread syncer([&] {
      SyncJobTable();
      synced.store(true);
    });
    platform::SleepMs(20);  // room for a wrong early return to show
    // The helper still owns the lock here, so a sync that has finished did not wait for it.
    EXPECT_FALSE(synced.load()) << "SyncJobTable returned while another thread was inside";
    mayLeave.store(true);
    EXPECT_TRUE(WaitUntil([&] { return synced.load(); }));
  }
  EXPECT_TRUE(synced.load());
}

// The job-start freeze word of the system area holds registrations back; a
// break ends the wait of the job thread.
class JobStartFreezeTest : public JobTableTest {
 protected:
  void SetUp() override {
    JobTableTest::SetUp();
    // Null settings only ask for an area that already exists. If there is none, a small one is
    // built below, and built_ records that this fixture has to release it.
    area_ = GetSystemArea(nullptr);
    if (area_ == nullptr) {
      VMSettings settings{};
      // DataFile points into this string, so it must live until GetSystemArea has been called with
      // the settings.
      const std::string dataFile = dir_.File("freeze.dat");
      settings.DataFile = dataFile.c_str();
      settings.LockAreaSize = 1;
      settings.RoutineCacheSize = 1;
      settings.DBCacheSize = 1;
      settings.JournalCache = 1;
      settings.ProcessStorage = 1;
      settings.DeviceTableSize = 16;
      settings.DeviceNameSize = 400;
      settings.FrameCount = 1024;
      area_ = GetSystemArea(&settings);
      built_ = true;
    }
    ASSERT_NE(area_, nullptr);
  }
  void TearDown() override {
    // An area this fixture did not build outlives the test, and a freeze word left at 1 would hold
    // back later registrations.
    if (area_ != nullptr) area_->jobStartFreeze.store(0);
    if (built_) ReleaseSystemArea();
    JobTableTest::TearDown();
  }

  platform::testing::TempDir dir_;
  SystemArea* area_ = nullptr;
  bool built_ = false;
};

TEST_F(JobStartFreezeTest, ABreakEndsTheWaitOfTheJobThread) {
  InitJobTableWithCapacity(3);
  area_->jobStartFreeze.store(1);
  context_->interruptible = 1;
  // The break is raised before the call because this is the only thread: once RegisterJob waits on
  // the freeze, nobody else could end it.
  SetBreakFlag(1);
  EXPECT_TRUE(RaisesAt([] { RegisterJob(10); }, ZErrorCode::Interrupt, "rt_dev_con*196"));
  // Raising the interrupt uses up the break, so the flag is down again.
  EXPECT_EQ(BreakFlagValue(), 0u);
  EXPECT_EQ(SlotList(), "free,free,free");
  EXPECT_EQ(SpinLockAt(kMutexJob)->owner.load(), 0u);
}

TEST_F(JobStartFreezeTest, RegistrationWaitsUntilTheFreezeEnds) {
  InitJobTableWithCapacity(3);
  area_->jobStartFreeze.store(1);
  // Starts at 1, which RegisterJob(10) returns neither on success (10) nor on refusal (0), so the
  // final check cannot pass on the initial value.
  std::atomic<uint32_t> result{1};
  std::atomic<bool> done{false};
  {
    std::jthread job([&] {
      result.store(RegisterJob(10));
      done.store(true);
    });
    platform::SleepMs(20);  // room for a wrong early registration to show
    // These checks must not leave the scope early: the jthread would then be joined with the
    // freeze still set, and its wait would not end.
    EXPECT_FALSE(done.load()) << "registered while the freeze word was set";
    EXPECT_EQ(SlotList(), "free,free,free");
    area_->jobStartFreeze.store(0);
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
  }
  EXPECT_EQ(result.load(), 10u);
  EXPECT_EQ(SlotList(), "10,free,free");
}

}  // namespace
}  // namespace orx
