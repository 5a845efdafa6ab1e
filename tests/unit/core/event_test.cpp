// event_test.cpp - the event table: its layout for N databases, kind-0
// commands consumed by one waiter, kind-1 pulses seen by every registered
// waiter, WaitAnyEvent's order and time-out.
//
// Helper threads are std::jthreads; a waiter that might still be waiting when
// a check fails is released by raising its slot before the join (the
// ReleaseWaiters guards are declared after the threads, so they run first).
#include "core/rt_spinlock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/time.h"

namespace orx {
namespace {

// Polls pred about once a millisecond, up to 20000 times, and stops at the first true. A condition
// that stays false therefore gives false after some 20 s instead of hanging the run.
bool WaitUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 20000; ++i) {
    if (pred()) return true;
    platform::SleepMs(1);
  }
  // One last look after the final sleep, so a change made during it still counts.
  return pred();
}

// When the scope ends, keeps raising a slot's signal until `expected`
// waiters have finished (at most about 20 s), so that a waiter left behind by
// a failed check can end and be joined.
class ReleaseWaiters {
 public:
  // The counter is kept by reference, so it must be declared before the guard and outlive it.
  ReleaseWaiters(int32_t slot, const std::atomic<int>& finished, int expected)
      : slot_(slot), finished_(finished), expected_(expected) {}
  ~ReleaseWaiters() {
    // The signal is raised anew on each pass because a kind-0 waiter consumes it: with two waiters
    // left, a single store could free just one. If every waiter has finished already, the slot is
    // not touched.
    for (int i = 0; i < 20000 && finished_.load() < expected_; ++i) {
      if (EventSlot* s = EventSlotAt(slot_)) s->signalled.store(1);
      platform::SleepMs(1);
    }
  }

 private:
  int32_t slot_;
  const std::atomic<int>& finished_;
  int expected_;
};

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The release has to come first: InitEventTable keeps a table that exists, so an older one
    // would carry its size and signals into this test.
    ReleaseEventTable();
    ASSERT_TRUE(InitEventTable(1));
  }
  void TearDown() override { ReleaseEventTable(); }

  // Neither helper checks for null, so the slot must lie inside the current table.
  static uint32_t Signalled(int32_t slot) { return EventSlotAt(slot)->signalled.load(); }
  static int32_t Waiters(int32_t slot) { return EventSlotAt(slot)->waiters.load(); }
};

TEST_F(EventTest, TableHasSeventeenFixedSlotsAndThreePerDatabase) {
  // The index is the slot number: 8, 9, 15 and 16 are pulses, the other thirteen are consumed by
  // one waiter.
  const uint32_t fixedKinds[EventTable::kFixedSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                        1, 0, 0, 0, 0, 0, 1, 1};
  for (int32_t n : {0, 1, 3}) {
    SCOPED_TRACE(n);
    ReleaseEventTable();
    ASSERT_TRUE(InitEventTable(n));
    const EventTable* table = GetEventTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->databaseCount, n);
    // For n = 3 this is 17 + 9 = 26, so the valid slots are 0 to 25 and slot 26 must give null
    // below.
    EXPECT_EQ(table->slotCount, 17 + 3 * n);
    for (int32_t i = 0; i < EventTable::kFixedSlots; ++i) {
      EXPECT_EQ(EventSlotAt(i)->kind.load(), fixedKinds[i]) << "slot " << i;
    }
    for (int32_t db = 0; db < n; ++db) {
      EXPECT_EQ(EventSlotAt(table->ExtensionRequested(db))->kind.load(), kEventTaken);
      EXPECT_EQ(EventSlotAt(table->ExtensionDone(db))->kind.load(), kEventPulse);
      EXPECT_EQ(EventSlotAt(table->ExtensionFailed(db))->kind.load(), kEventPulse);
    }
    for (int32_t i = 0; i < table->slotCount; ++i) {
      EXPECT_EQ(Waiters(i), 0) << "slot " << i;
      EXPECT_EQ(Signalled(i), 0u) << "slot " << i;
    }
    EXPECT_EQ(EventSlotAt(table->slotCount), nullptr);
    EXPECT_EQ(EventSlotAt(-1), nullptr);
  }
}

TEST_F(EventTest, OneDatabaseHasItsSlotsAtSeventeenToNineteen) {
  const EventTable* table = GetEventTable();
  EXPECT_EQ(table->ExtensionRequested(0), 17);
  EXPECT_EQ(table->ExtensionDone(0), 18);
  EXPECT_EQ(table->ExtensionFailed(0), 19);
  EXPECT_EQ(EventSlotAt(17)->kind.load(), kEventTaken);
  EXPECT_EQ(EventSlotAt(18)->kind.load(), kEventPulse);
  EXPECT_EQ(EventSlotAt(19)->kind.load(), kEventPulse);
  EXPECT_EQ(EventSlotAt(20), nullptr);
}

TEST_F(EventTest, ASecondInitKeepsTheTable) {
  EventTable* first = GetEventTable();
  // Answers true although it builds nothing: the table still has 17 + 3 * 1 = 20 slots, not the 32
  // that five databases would need.
  EXPECT_TRUE(InitEventTable(5));
  EXPECT_EQ(GetEventTable(), first);
  EXPECT_EQ(GetEventTable()->slotCount, 20);
}

TEST_F(EventTest, WithoutATableNothingIsSignalledAndWaitsEnd) {
  ReleaseEventTable();
  EXPECT_EQ(GetEventTable(), nullptr);
  EXPECT_EQ(EventSlotAt(0), nullptr);
  SetEventSlot(EventTable::WriteCheck);
  PulseEventSlot(EventTable::WriteDone);
  // Must answer false rather than sleep, since without a slot no signal could ever end the wait.
  EXPECT_FALSE(WaitEventSlot(EventTable::WriteCheck));
  const int32_t slots[] = {EventTable::WriteCheck};
  EXPECT_EQ(WaitAnyEvent(1, slots, 0), -1);
}

TEST_F(EventTest, WaitAnyEventReturnsTheFirstSignalledInTheOrderGiven) {
  // expected is the slot the wait must return and clear; stillSet is the signalled slot behind it,
  // which must keep its signal.
  struct Case {
    std::vector<int32_t> order;
    int32_t expected;
    int32_t stillSet;
  };
  // Both cases raise the same two signals and differ only in the order asked, so the answer cannot
  // come from slot numbers. The first case also begins with an unsignalled slot that must be
  // passed over.
  const Case cases[] = {
      {{EventTable::WriteCheck, EventTable::WriteFlush, EventTable::WriteStop},
       EventTable::WriteFlush, EventTable::WriteStop},
      {{EventTable::WriteStop, EventTable::WriteFlush, EventTable::WriteCheck},
       EventTable::WriteStop, EventTable::WriteFlush},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SetEventSlot(EventTable::WriteFlush);
    SetEventSlot(EventTable::WriteStop);
    EXPECT_EQ(WaitAnyEvent(static_cast<int32_t>(c.order.size()), c.order.data(), 0), c.expected);
    EXPECT_EQ(Signalled(c.expected), 0u) << "a kind-0 signal was not consumed";
    EXPECT_EQ(Signalled(c.stillSet), 1u) << "the other signal was consumed too";
    EXPECT_EQ(Signalled(EventTable::WriteCheck), 0u);
    // Lowered by hand, or the leftover signal would still be up when the next case starts.
    EventSlotAt(c.stillSet)->signalled.store(0);
  }
}

TEST_F(EventTest, WaitAnyEventTimesOutOnUnsignalledSlots) {
  // One kind-0 slot, one pulse slot and two numbers outside the 20 slots of this table.
  const int32_t slots[] = {EventTable::WriteCheck, EventTable::WriteDone, 99, -3};
  // A negative limit ends this wait as 0 does; WaitForCondition, by contrast, takes -1 as no
  // limit.
  for (int64_t ms : {int64_t{-1}, int64_t{0}, int64_t{5}}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(WaitAnyEvent(4, slots, ms), -1);
    // A pulser waits until its waiters have left, so a registration forgotten by a timed-out wait
    // would hold up a later pulse.
    EXPECT_EQ(Waiters(EventTable::WriteDone), 0) << "the pulse waiter was not taken off";
  }
  EXPECT_EQ(WaitAnyEvent(0, slots, 0), -1);
  EXPECT_EQ(WaitAnyEvent(2, nullptr, 0), -1);

  // Slots that do not exist are passed over, not mistaken for signals.
  SetEventSlot(EventTable::WriteCheck);
  SetEventSlot(99);
  EXPECT_EQ(WaitAnyEvent(4, slots, 0), EventTable::WriteCheck);
}

TEST_F(EventTest, ASetKind0SlotIsConsumedByOneWait) {
  SetEventSlot(EventTable::JournalFlush);
  EXPECT_EQ(Signalled(EventTable::JournalFlush), 1u);
  EXPECT_TRUE(WaitEventSlot(EventTable::JournalFlush));
  EXPECT_EQ(Signalled(EventTable::JournalFlush), 0u);
  const int32_t slots[] = {EventTable::JournalFlush};
  EXPECT_EQ(WaitAnyEvent(1, slots, 0), -1);
  EXPECT_FALSE(WaitEventSlot(99));
}

TEST_F(EventTest, ASetKind0SlotWakesExactlyOneOfTwoWaiters) {
  const int32_t slot = EventTable::WriteCheck;
  std::atomic<int> woken{0};
  // Counted apart from woken, so the guard also sees a thread whose wait answered false.
  std::atomic<int> finished{0};
  {
    auto waiter = [&] {
      if (WaitEventSlot(slot)) woken.fetch_add(1);
      finished.fetch_add(1);
    };
    std::jthread a(waiter);
    std::jthread b(waiter);
    ReleaseWaiters release(slot, finished, 2);
    // No need to look for the waiters first: a kind-0 signal stays up until one of them takes it,
    // even if neither thread has started waiting yet.
    SetEventSlot(slot);
    ASSERT_TRUE(WaitUntil([&] { return woken.load() >= 1; }));
    platform::SleepMs(20);  // room for a wrong second wake-up to show
    EXPECT_EQ(woken.load(), 1) << "one signal woke both waiters";
    EXPECT_EQ(Signalled(slot), 0u);
    // The first signal is gone by now, so the thread still waiting can end only through a second
    // one.
    SetEventSlot(slot);
    EXPECT_TRUE(WaitUntil([&] { return woken.load() == 2; }));
  }
  EXPECT_EQ(woken.load(), 2);
}

TEST_F(EventTest, APulseWakesBothWaitersAndEndsAfterBoth) {
  const int32_t slot = EventTable::WriteDone;
  std::atomic<int> woken{0};
  std::atomic<int> finished{0};
  {
    std::jthread a([&] {
      if (WaitEventSlot(slot)) woken.fetch_add(1);
      finished.fetch_add(1);
    });
    std::jthread b([&] {
      // WriteFailed is never signalled here. The wait must find the pulse in second place and, on
      // leaving, take its registration off both slots, which the last check of this test confirms.
      const int32_t slots[] = {EventTable::WriteFailed, slot};
      if (WaitAnyEvent(2, slots, 20000) == slot) woken.fetch_add(1);
      finished.fetch_add(1);
    });
    ReleaseWaiters release(slot, finished, 2);
    // Both must be registered before the pulse, because a pulse reaches only the waiters present
    // and a late one would miss it.
    ASSERT_TRUE(WaitUntil([&] { return Waiters(slot) == 2; })) << "the waiters never registered";
    PulseEventSlot(slot);
    // The pulser returns only once both have seen the pulse, and leaves the
    // slot down for the next one.
    EXPECT_EQ(Waiters(slot), 0);
    EXPECT_EQ(Signalled(slot), 0u);
  }
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(Waiters(EventTable::WriteFailed), 0);
}

TEST_F(EventTest, APulseWithoutWaitersIsLost) {
  const int32_t slot = EventTable::JournalWritten;
  // With nobody registered it returns at once and leaves the slot down, whereas a kind-0 signal
  // would wait for a later taker.
  PulseEventSlot(slot);
  EXPECT_EQ(Signalled(slot), 0u);
  const int32_t slots[] = {slot};
  EXPECT_EQ(WaitAnyEvent(1, slots, 0), -1);
}

}  // namespace
}  // namespace orx
