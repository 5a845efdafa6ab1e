// spinlock_test.cpp - the spin-lock table: recursion, guards, time-outs,
// mutual exclusion, the hand-over to the waiter next in line (fairness) and
// the break test of a waiting job thread.
//
// Every helper thread is a std::jthread declared before whatever it waits
// for, so that the lock or signal it needs is given up first and the thread
// is joined on every way out of a test. Waits for another thread are polls
// with a generous upper bound, never an assertion on elapsed time.
#include "core/rt_spinlock.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/value_test_support.h"
#include "core/rt_dev_con.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::RaisesAt;

// Polls pred every millisecond, at most about 20 s; the final value of pred.
bool WaitUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 20000; ++i) {
    if (pred()) return true;
    platform::SleepMs(1);
  }
  return pred();
}

// A thread of the VM as the daemons set one up: its own context (not
// interruptible unless asked) and its owner id recorded.
class ThreadSetup {
 public:
  explicit ThreadSetup(bool interruptible = false) {
    CreateThreadContext()->interruptible = interruptible ? 1 : 0;
    InitSpinLockTable();
  }
  ~ThreadSetup() {
    ReleaseThreadSpinLocks(CurrentLockOwnerId());
    FreeThreadContext();
  }
};

class SpinLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBreakFlag(0);
    SetShuttingDown(false);
    context_ = CreateThreadContext();
    InitSpinLockTable();
    me_ = CurrentLockOwnerId();
  }
  void TearDown() override {
    ReleaseThreadSpinLocks(me_);
    SetBreakFlag(0);
    SetShuttingDown(false);
    FreeThreadContext();
  }

  // Holds a lock of the table on a thread of its own until Release().
  class Holder {
   public:
    explicit Holder(int32_t slot)
        : thread_([this, slot] {
            ThreadSetup setup;
            SpinLockAcquire(*SpinLockAt(slot));
            id_.store(CurrentLockOwnerId());
            WaitUntil([this] { return release_.load(); });
            SpinLockReleaseIndex(slot);
          }) {
      EXPECT_TRUE(WaitUntil([this] { return id_.load() != 0; })) << "the holder never took the lock";
    }
    ~Holder() { Release(); }
    void Release() {
      release_.store(true);
      if (thread_.joinable()) thread_.join();
    }
    uint32_t id() const { return id_.load(); }

   private:
    std::atomic<uint32_t> id_{0};
    std::atomic<bool> release_{false};
    std::jthread thread_;
  };

  ThreadContext* context_ = nullptr;
  uint32_t me_ = 0;
};

// One try with a limit of 0 ms, made on another thread: 1 when it took the
// lock (and gave it back), 0 when not.
int32_t TryFromAnotherThread(SpinLock& lock) {
  int32_t result = -1;
  std::jthread other([&] {
    ThreadSetup setup;
    result = SpinLockAcquireTimeout(lock, 0);
    if (result == 1) SpinLockRelease(lock);
  });
  other.join();
  return result;
}

TEST_F(SpinLockTest, TableHasTenNamedSlots) {
  const char* const names[] = {"mutex_lock",   "mutex_routine_writer", "mutex_routine_common",
                               "mutex_routine_lru", "mutex_job",       "mutex_journal",
                               "mutex_journal_file", "mutex_cache",    "mutex_info",
                               "mutex_tsn"};
  static_assert(sizeof names / sizeof names[0] == kSpinLockCount);
  for (int32_t slot = 0; slot < kSpinLockCount; ++slot) {
    EXPECT_STREQ(SpinLockName(slot), names[slot]) << "slot " << slot;
    ASSERT_NE(SpinLockAt(slot), nullptr);
    EXPECT_EQ(SpinLockAt(slot)->owner.load(), 0u) << "slot " << slot << " not free at start";
  }
  EXPECT_EQ(kMutexJob, 4);
  EXPECT_EQ(kMutexJournal, 5);
  EXPECT_EQ(kMutexCache, 7);
  EXPECT_EQ(kMutexTsn, 9);
  for (int32_t bad : {-1, 10, 11}) {
    EXPECT_STREQ(SpinLockName(bad), "") << bad;
    EXPECT_EQ(SpinLockAt(bad), nullptr) << bad;
  }
}

TEST_F(SpinLockTest, InitRecordsTheThreadIdInTheContext) {
  EXPECT_EQ(context_->threadId, platform::CurrentThreadId());
  EXPECT_EQ(me_, platform::CurrentThreadId());
  uint32_t otherId = 0;
  uint32_t otherRecorded = 0;
  std::jthread other([&] {
    ThreadSetup setup;
    otherId = platform::CurrentThreadId();
    otherRecorded = CurrentThreadContext()->threadId;
  });
  other.join();
  EXPECT_EQ(otherRecorded, otherId);
  EXPECT_NE(otherId, me_);
}

TEST_F(SpinLockTest, TakenThreeTimesIsFreeOnlyAfterThreeReleases) {
  SpinLock& lock = *SpinLockAt(kMutexCache);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(SpinLockAcquire(lock), 1);
    EXPECT_EQ(lock.owner.load(), me_);
    EXPECT_EQ(lock.count.load(), i);
  }
  for (int left = 2; left >= 1; --left) {
    SpinLockRelease(lock);
    EXPECT_EQ(lock.owner.load(), me_) << left << " entries left";
    EXPECT_EQ(lock.count.load(), left);
    EXPECT_EQ(TryFromAnotherThread(lock), 0) << "taken by another thread with " << left << " left";
  }
  SpinLockRelease(lock);
  EXPECT_EQ(lock.owner.load(), 0u);
  EXPECT_EQ(lock.count.load(), 0);
  EXPECT_EQ(TryFromAnotherThread(lock), 1);
}

TEST_F(SpinLockTest, ReleaseByANonOwnerReleasesNothing) {
  SpinLock& lock = *SpinLockAt(kMutexRoutineLru);
  Holder holder(kMutexRoutineLru);
  SpinLockRelease(lock);
  SpinLockReleaseIndex(kMutexRoutineLru);
  EXPECT_EQ(lock.owner.load(), holder.id());
  EXPECT_EQ(lock.count.load(), 1);
  SpinLockReleaseIndex(-1);  // out of range: nothing
  SpinLockReleaseIndex(10);
}

TEST_F(SpinLockTest, GuardsHoldForTheirScope) {
  SpinLock& lock = *SpinLockAt(kMutexJob);
  {
    SpinLockGuard outer(kMutexJob);
    EXPECT_EQ(outer.index(), kMutexJob);
    EXPECT_EQ(lock.owner.load(), me_);
    {
      SpinLockGuard inner(kMutexJob);
      EXPECT_EQ(lock.count.load(), 2);
    }
    EXPECT_EQ(lock.count.load(), 1);
    EXPECT_EQ(lock.owner.load(), me_);
  }
  EXPECT_EQ(lock.owner.load(), 0u);

  // An error unwinding through the scope releases the lock.
  try {
    SpinLockGuard guard(kMutexJob);
    throw mexception{};
  } catch (const mexception&) {
  }
  EXPECT_EQ(lock.owner.load(), 0u);
  EXPECT_EQ(lock.count.load(), 0);

  // An explicit release leaves the guard holding nothing.
  SpinLockGuard guard(kMutexJob);
  SpinLockRelease(guard);
  EXPECT_EQ(guard.index(), kNoSpinLock);
  EXPECT_EQ(lock.owner.load(), 0u);
  SpinLockRelease(guard);  // a second release does nothing
  EXPECT_EQ(lock.owner.load(), 0u);

  // Re-acquiring through a guard gives up what it held first.
  SpinLockGuardAcquire(guard, kMutexTsn);
  SpinLockGuardAcquire(guard, kMutexInfo);
  EXPECT_EQ(guard.index(), kMutexInfo);
  EXPECT_EQ(SpinLockAt(kMutexTsn)->owner.load(), 0u);
  EXPECT_EQ(SpinLockAt(kMutexInfo)->owner.load(), me_);
}

TEST_F(SpinLockTest, AGuardWithIndexTenReleasesNothing) {
  SpinLock& lock = *SpinLockAt(kMutexCache);
  SpinLockAcquire(lock);
  {
    SpinLockGuard empty;
    EXPECT_EQ(empty.index(), kNoSpinLock);
    SpinLockRelease(empty);
  }
  EXPECT_EQ(lock.owner.load(), me_);
  EXPECT_EQ(lock.count.load(), 1);
  SpinLockRelease(lock);
}

TEST_F(SpinLockTest, TimedAcquireGivesUpOnAHeldLock) {
  SpinLock& lock = *SpinLockAt(kMutexJournal);
  Holder holder(kMutexJournal);
  for (int64_t ms : {int64_t{-5}, int64_t{0}, int64_t{3}}) {
    EXPECT_EQ(SpinLockAcquireTimeout(lock, ms), 0) << ms << " ms";
    EXPECT_EQ(lock.owner.load(), holder.id()) << ms << " ms";
    EXPECT_EQ(SpinLockNextInLine(lock), 0u) << "a wait that gave up is still in line";
  }
  SpinLockGuard guard;
  EXPECT_FALSE(SpinLockGuardAcquireTimeout(guard, kMutexJournal, 0));
  EXPECT_EQ(guard.index(), kNoSpinLock);
  holder.Release();
  EXPECT_TRUE(SpinLockGuardAcquireTimeout(guard, kMutexJournal, 0));
  EXPECT_EQ(guard.index(), kMutexJournal);
  EXPECT_EQ(lock.owner.load(), me_);
}

TEST_F(SpinLockTest, ReleaseThreadSpinLocksFreesEveryLockOfThatThread) {
  SpinLockAcquire(*SpinLockAt(kMutexRoutineLru));
  SpinLockAcquire(*SpinLockAt(kMutexJournal));
  SpinLockAcquire(*SpinLockAt(kMutexJournal));
  Holder holder(kMutexCache);
  ReleaseThreadSpinLocks(me_);
  EXPECT_EQ(SpinLockAt(kMutexRoutineLru)->owner.load(), 0u);
  EXPECT_EQ(SpinLockAt(kMutexJournal)->owner.load(), 0u);
  EXPECT_EQ(SpinLockAt(kMutexJournal)->count.load(), 0);
  EXPECT_EQ(SpinLockAt(kMutexCache)->owner.load(), holder.id()) << "another thread's lock freed";
}

TEST_F(SpinLockTest, TwoThreadsCountWithoutLoss) {
  constexpr int kRounds = 100000;
  int64_t counter = 0;  // deliberately not atomic: the lock is what protects it
  auto work = [&counter] {
    ThreadSetup setup;
    for (int i = 0; i < kRounds; ++i) {
      SpinLockGuard guard(kMutexCache);
      counter = counter + 1;
    }
  };
  {
    std::jthread a(work);
    std::jthread b(work);
  }
  EXPECT_EQ(counter, 2 * kRounds);
  EXPECT_EQ(SpinLockAt(kMutexCache)->owner.load(), 0u);
}

TEST_F(SpinLockTest, ReleaseHandsTheLockToTheWaiterNextInLine) {
  SpinLock& lock = *SpinLockAt(kMutexRoutineCommon);
  std::atomic<uint32_t> waiterId{0};
  std::atomic<bool> waiterGotIt{false};
  std::atomic<bool> waiterMayRelease{false};
  SpinLockAcquire(lock);
  {
    std::jthread waiter([&] {
      ThreadSetup setup;
      waiterId.store(CurrentLockOwnerId());
      // Bounded: the test thread releases the lock on every path.
      if (SpinLockAcquireTimeout(lock, 20000) == 1) {
        waiterGotIt.store(true);
        WaitUntil([&] { return waiterMayRelease.load(); });
        SpinLockRelease(lock);
      }
    });
    const bool inLine =
        WaitUntil([&] { return waiterId.load() != 0 && SpinLockNextInLine(lock) == waiterId.load(); });
    EXPECT_TRUE(inLine) << "the waiter never became next in line";
    SpinLockRelease(lock);
    if (inLine) {
      // Handed over: the owner word names the waiter at once, it never
      // reads free in between, and the releasing thread cannot retake it.
      EXPECT_EQ(lock.owner.load(), waiterId.load());
      EXPECT_EQ(SpinLockAcquireTimeout(lock, 0), 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return waiterGotIt.load(); }));
    EXPECT_EQ(SpinLockNextInLine(lock), 0u);
    waiterMayRelease.store(true);
  }
  EXPECT_EQ(lock.owner.load(), 0u);
}

// The pattern that starves a waiter on a lock taken by compare-and-swap
// alone: the owner holds the lock for a while, releases it and takes it back
// at once, so a waiter that polls once a millisecond always finds it held.
// Here the waiter must get the lock within a few of the owner's passes.
TEST_F(SpinLockTest, AnOwnerThatRetakesAtOnceCannotStarveAWaiter) {
  constexpr int kWaits = 5;
  constexpr int64_t kPassesPerWait = 100;   // expected: 1 or 2
  constexpr int64_t kOwnerBudget = 1000;    // ends the test when starving
  SpinLock& lock = *SpinLockAt(kMutexCache);
  std::atomic<bool> stop{false};
  std::atomic<bool> ownerDone{false};
  std::atomic<int64_t> passes{0};
  std::atomic<int64_t> longestWait{0};
  std::atomic<int> waits{0};
  {
    std::jthread owner([&] {
      ThreadSetup setup;
      for (int64_t i = 0; i < kOwnerBudget && !stop.load(); ++i) {
        SpinLockAcquire(lock);
        platform::SleepMs(2);  // holds the lock for the waiter's polls to find it held
        SpinLockRelease(lock);
        passes.fetch_add(1);
      }
      ownerDone.store(true);
    });
    std::jthread waiter([&] {
      ThreadSetup setup;
      for (int i = 0; i < kWaits; ++i) {
        // Start each wait with the owner inside its pass.
        const int64_t seen = passes.load();
        WaitUntil([&] { return passes.load() > seen || ownerDone.load(); });
        const int64_t start = passes.load();
        SpinLockAcquire(lock);
        const int64_t waited = passes.load() - start;
        if (waited > longestWait.load()) longestWait.store(waited);
        waits.fetch_add(1);
        SpinLockRelease(lock);
      }
      stop.store(true);
    });
  }
  EXPECT_EQ(waits.load(), kWaits);
  EXPECT_LE(longestWait.load(), kPassesPerWait)
      << "the waiter waited through " << longestWait.load() << " passes of the owner";
  EXPECT_EQ(lock.owner.load(), 0u);
}

// A thread that takes and releases the lock in a tight loop cannot keep a
// waiter out: once the waiter is next in line, the hammering thread's next
// release is the waiter's turn. So the hammer can finish at most one pass
// per wait of the waiter while the waiter is next in line; an unfair lock
// would let it run its whole budget first.
TEST_F(SpinLockTest, AHammeringThreadCannotStarveAWaiter) {
  constexpr int kWaits = 20;
  constexpr int64_t kHammerBudget = 20000000;  // ends the test even when starving
  SpinLock& lock = *SpinLockAt(kMutexCache);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> hammerPasses{0};
  std::atomic<int64_t> passesWithWaiterInLine{0};
  std::atomic<int> waits{0};
  {
    std::jthread hammer([&] {
      ThreadSetup setup;
      volatile uint64_t work = 0;
      for (int64_t i = 0; i < kHammerBudget && !stop.load(std::memory_order_relaxed); ++i) {
        SpinLockAcquire(lock);
        for (int k = 0; k < 64; ++k) work = work + k;
        if (SpinLockNextInLine(lock) != 0) passesWithWaiterInLine.fetch_add(1);
        SpinLockRelease(lock);
        hammerPasses.fetch_add(1, std::memory_order_relaxed);
      }
    });
    std::jthread waiter([&] {
      ThreadSetup setup;
      WaitUntil([&] { return hammerPasses.load() > 1000; });  // the hammer is running
      for (int i = 0; i < kWaits; ++i) {
        SpinLockAcquire(lock);
        waits.fetch_add(1);
        SpinLockRelease(lock);
        platform::SleepMs(1);
      }
      stop.store(true);
    });
  }
  EXPECT_EQ(waits.load(), kWaits);
  EXPECT_LT(hammerPasses.load(), kHammerBudget) << "the waiter was held off for the whole budget";
  EXPECT_LE(passesWithWaiterInLine.load(), kWaits)
      << "the hammer went on taking the lock while a waiter was next in line";
  EXPECT_EQ(lock.owner.load(), 0u);
  EXPECT_EQ(SpinLockNextInLine(lock), 0u);
}

// With two hammering threads handing the lock back and forth, a third
// thread still gets its turns, and the lock ends free. (Each wait of the
// third thread is bounded only so that a broken lock fails the test instead
// of hanging it.)
TEST_F(SpinLockTest, TwoHammersAndAWaiterAllGetTheirTurns) {
  constexpr int kWaits = 5;
  SpinLock& lock = *SpinLockAt(kMutexCache);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> passes[2] = {0, 0};
  std::atomic<int> waits{0};
  auto hammer = [&](int which) {
    ThreadSetup setup;
    while (!stop.load(std::memory_order_relaxed)) {
      SpinLockAcquire(lock);
      SpinLockRelease(lock);
      passes[which].fetch_add(1, std::memory_order_relaxed);
    }
  };
  {
    std::jthread first(hammer, 0);
    std::jthread second(hammer, 1);
    std::jthread waiter([&] {
      ThreadSetup setup;
      WaitUntil([&] { return passes[0].load() > 10 && passes[1].load() > 10; });
      for (int i = 0; i < kWaits; ++i) {
        if (SpinLockAcquireTimeout(lock, 20000) != 1) break;
        waits.fetch_add(1);
        SpinLockRelease(lock);
      }
      stop.store(true);
    });
  }
  EXPECT_EQ(waits.load(), kWaits);
  EXPECT_GT(passes[0].load(), 10);
  EXPECT_GT(passes[1].load(), 10);
  EXPECT_EQ(lock.owner.load(), 0u);
  EXPECT_EQ(SpinLockNextInLine(lock), 0u);
}

// The break test of a waiting job thread: INTERRUPT at the poll's place, the
// flag taken, the lock not taken and the wait out of line.
TEST_F(SpinLockTest, BreakEndsTheWaitOfTheJobThread) {
  struct Case {
    const char* what;
    bool timed;
    bool shuttingDown;
    const char* place;
  };
  const Case cases[] = {
      {"untimed wait", false, false, "rt_dev_con*196"},
      {"timed wait", true, false, "rt_dev_con*196"},
      {"wait while the VM is released", false, true, "rt_dev_con*199"},
  };
  SpinLock& lock = *SpinLockAt(kMutexLock);
  Holder holder(kMutexLock);
  context_->interruptible = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetShuttingDown(c.shuttingDown);
    SetBreakFlag(1);
    EXPECT_TRUE(RaisesAt(
        [&] {
          if (c.timed) {
            SpinLockAcquireTimeout(lock, 20000);
          } else {
            SpinLockAcquire(lock);
          }
        },
        ZErrorCode::Interrupt, c.place));
    EXPECT_STREQ(GetErrorState().name, "<INTERRUPT>");
    EXPECT_EQ(BreakFlagValue(), 0u) << "the break was not taken";
    EXPECT_EQ(lock.owner.load(), holder.id()) << "the lock changed hands";
    EXPECT_EQ(lock.count.load(), 1);
    EXPECT_EQ(SpinLockNextInLine(lock), 0u) << "the interrupted wait is still in line";
  }
  SetShuttingDown(false);

  // Through a guard: the guard is left holding nothing.
  SetBreakFlag(1);
  SpinLockGuard guard;
  EXPECT_TRUE(RaisesAt([&] { SpinLockGuardAcquire(guard, kMutexLock); }, ZErrorCode::Interrupt,
                       "rt_dev_con*196"));
  EXPECT_EQ(guard.index(), kNoSpinLock);
  EXPECT_EQ(lock.owner.load(), holder.id());
}

TEST_F(SpinLockTest, BreakDoesNotStopAFreeLockNorAnotherThread) {
  // A free lock is taken before any wait: the break stays pending.
  context_->interruptible = 1;
  SetBreakFlag(1);
  SpinLock& lock = *SpinLockAt(kMutexLock);
  EXPECT_EQ(SpinLockAcquire(lock), 1);
  EXPECT_EQ(BreakFlagValue(), 1u);
  SpinLockRelease(lock);

  // A thread that is not interruptible waits on and leaves the flag alone.
  Holder holder(kMutexLock);
  int32_t result = -1;
  std::jthread daemon([&] {
    ThreadSetup setup(false);
    result = SpinLockAcquireTimeout(lock, 5);
  });
  daemon.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(BreakFlagValue(), 1u);
}

// A waiter next in line that is interrupted while the owner releases: in
// every interleaving the lock ends free, never owned by a thread that left.
TEST_F(SpinLockTest, AnInterruptedHeirNeverKeepsTheLock) {
  SpinLock& lock = *SpinLockAt(kMutexRoutineWriter);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::atomic<uint32_t> waiterId{0};
    std::atomic<int> outcome{0};  // 1 took the lock, 2 interrupted
    bool inLine = false;
    SpinLockAcquire(lock);
    {
      std::jthread waiter([&] {
        ThreadSetup setup(true);
        waiterId.store(CurrentLockOwnerId());
        try {
          if (SpinLockAcquireTimeout(lock, 20000) == 1) {
            outcome.store(1);
            SpinLockRelease(lock);
          }
        } catch (const mexception&) {
          outcome.store(2);
        }
      });
      inLine = WaitUntil(
          [&] { return waiterId.load() != 0 && SpinLockNextInLine(lock) == waiterId.load(); });
      EXPECT_TRUE(inLine) << "the waiter never became next in line";
      SetBreakFlag(1);
      SpinLockRelease(lock);
    }
    EXPECT_NE(outcome.load(), 0);
    EXPECT_EQ(lock.owner.load(), 0u);
    EXPECT_EQ(lock.count.load(), 0);
    EXPECT_EQ(SpinLockNextInLine(lock), 0u);
    SetBreakFlag(0);
    if (!inLine) break;
  }
}

}  // namespace
}  // namespace orx
