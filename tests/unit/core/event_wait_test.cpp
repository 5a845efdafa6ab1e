// event_wait_test.cpp - the sleeping event waits: WaitForCondition's limit
// and wake-ups, kind-0 commands passed back and forth without one being lost,
// pulses whose pulser waits for its waiters to leave, and a waiter for a
// pulse to go down.
//
// Every wait here either has a limit or is ended by a thread that is sure to
// run, so a lost wake-up shows as a failed check or a slow run, never a hang.
#include "core/rt_spinlock.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/time.h"

namespace orx {
namespace {

class EventWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseEventTable();
    ASSERT_TRUE(InitEventTable(1));
  }
  void TearDown() override { ReleaseEventTable(); }
};

TEST_F(EventWaitTest, WaitForConditionAnswersByItsConditionAndLimit) {
  struct Case {
    bool holds;
    int64_t limitMs;
    bool expected;
  };
  const Case cases[] = {
      {true, 0, true}, {true, -1, true}, {true, 50, true}, {false, 0, false}, {false, 30, false},
  };
  for (const Case& c : cases) {
    const int64_t start = platform::MonotonicMs();
    EXPECT_EQ(WaitForCondition([&] { return c.holds; }, c.limitMs), c.expected)
        << c.holds << " " << c.limitMs;
    // A wait that fails has waited out its whole limit.
    if (!c.expected) {
      EXPECT_GE(platform::MonotonicMs() - start, c.limitMs);
    }
  }
}

TEST_F(EventWaitTest, AWaiterWithoutLimitEndsWhenAnotherThreadChangesTheWord) {
  std::atomic<int> word{0};
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    ended = WaitForCondition([&] { return word.load() == 3; }, -1);
  });
  for (int v = 1; v <= 3; ++v) {
    word.store(v);
    WakeEventWaiters();
  }
  waiter.join();
  EXPECT_TRUE(ended.load());
}

// Two threads hand a turn to each other through two kind-0 slots: every
// command set is consumed by exactly one wait, none is lost or seen twice.
TEST_F(EventWaitTest, CommandsPassedBackAndForthAreNeitherLostNorSeenTwice) {
  constexpr int kRounds = 300;
  const int32_t ping = EventTable::JournalCheck;
  const int32_t pong = EventTable::WriteFlush;
  std::atomic<int> pongsSeen{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      const int32_t slots[] = {ping};
      if (WaitAnyEvent(1, slots, 60000) != ping) return;
      pongsSeen.fetch_add(1);
      SetEventSlot(pong);
    }
  });
  int pingsAnswered = 0;
  for (int i = 0; i < kRounds; ++i) {
    SetEventSlot(ping);
    const int32_t slots[] = {pong};
    if (WaitAnyEvent(1, slots, 60000) != pong) break;
    ++pingsAnswered;
  }
  other.join();
  EXPECT_EQ(pingsAnswered, kRounds);
  EXPECT_EQ(pongsSeen.load(), kRounds);
  EXPECT_EQ(EventSlotAt(ping)->signalled.load(), 0u);
  EXPECT_EQ(EventSlotAt(pong)->signalled.load(), 0u);
}

// Round after round, the pulser returns only once all its waiters saw the
// pulse and left, and a thread waiting for the pulse to go down ends.
TEST_F(EventWaitTest, EveryPulseOfManyRoundsReachesAllWaitersAndGoesDown) {
  constexpr int kRounds = 50;
  constexpr int kWaiters = 3;
  const int32_t slot = EventTable::WriteDone;
  EventSlot* s = EventSlotAt(slot);
  std::atomic<int> woken{0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&] {
        const int32_t slots[] = {slot};
        if (WaitAnyEvent(1, slots, 60000) == slot) woken.fetch_add(1);
      });
    }
    // Like a database extension's requester: registered, it sees the answer
    // up, leaves, then waits for the answer to go down.
    std::atomic<bool> sawUp{false};
    std::thread lowered([&] {
      s->waiters.fetch_add(1);
      sawUp = WaitForCondition([&] { return s->signalled.load() != 0; }, 60000);
      s->waiters.fetch_sub(1);
      WakeEventWaiters();
      WaitForCondition([&] { return s->signalled.load() == 0; }, -1);
    });
    // Registering wakes nobody: look for the registrations.
    for (int i = 0; i < 60000 && s->waiters.load() != kWaiters + 1; ++i) platform::SleepMs(1);
    ASSERT_EQ(s->waiters.load(), kWaiters + 1) << round;
    PulseEventSlot(slot);
    EXPECT_EQ(s->waiters.load(), 0);
    for (std::thread& t : waiters) t.join();
    lowered.join();
    EXPECT_TRUE(sawUp.load()) << round;
    EXPECT_EQ(woken.load(), (round + 1) * kWaiters);
  }
  EXPECT_EQ(s->signalled.load(), 0u);
}

}  // namespace
}  // namespace orx
