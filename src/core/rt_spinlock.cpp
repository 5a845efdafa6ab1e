// rt_spinlock.cpp - the spin-lock table and the event table (contract in
// rt_spinlock.h).
//
// States of one lock, as the owner word and the heir word show them:
//
//   free            owner 0,  heir 0
//   held            owner A,  heir 0 or an unmarked waiter W
//   handing over    owner A or W, heir W marked "handed over"
//                   (A's release marked the heir, then wrote W into owner)
//   taken up        owner W,  heir 0 (W cleared the mark and set count 1)
//
// Moves:
//   fast take       free -> held, by compare-and-swap of owner 0 -> A, only
//                   while no heir is named
//   claim           held or free: a waiter that has slept once writes itself
//                   into an empty heir word, or over an unmarked heir that
//                   arrived after it (wait numbers compare in 31-bit serial
//                   order, so their wrapping does no harm)
//   heir take       free with heir W: W takes owner 0 -> W and clears its claim
//   release         held, count 1 -> 0: with an unmarked heir, mark it and
//                   write it into owner (handing over); without one, owner 0
//   take up         handing over -> taken up, by the heir only
//   withdraw        a waiter that gives up clears its unmarked claim; when it
//                   finds its claim marked it takes the lock up and releases
//                   it at once, passing it on
//
// Only the heir clears a marked heir word and only a releasing owner marks
// one, so a waiter can tell "handed to me" from "displaced" without a race.
#include "core/rt_spinlock.h"

#include <cassert>
#include <climits>
#include <new>

#include "core/rt_dev_con.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "rt_var.h"

namespace orx {

namespace {

#define ORX_SPIN_LOCK_COUNT_ONE(id, index, name) +1
static_assert(0 ORX_SPIN_LOCK_SLOTS(ORX_SPIN_LOCK_COUNT_ONE) == kSpinLockCount,
              "one row per slot of the spin-lock table");
#undef ORX_SPIN_LOCK_COUNT_ONE

constexpr const char* kSpinLockNames[kSpinLockCount] = {
#define ORX_SPIN_LOCK_NAME(id, index, name) name,
    ORX_SPIN_LOCK_SLOTS(ORX_SPIN_LOCK_NAME)
#undef ORX_SPIN_LOCK_NAME
};

SpinLock gSpinLocks[kSpinLockCount];
std::atomic<uint32_t> gSpinLockTableReady{0};

// The heir word: thread id in bits 0-31, wait number in bits 32-62, the
// "handed over" mark in bit 63.
constexpr uint64_t kHandedOver = uint64_t{1} << 63;
constexpr uint32_t kWaitNumberMask = 0x7FFFFFFFu;

constexpr uint64_t HeirWord(uint32_t id, uint32_t waitNumber) {
  return (static_cast<uint64_t>(waitNumber & kWaitNumberMask) << 32) | id;
}
constexpr uint32_t HeirId(uint64_t word) { return static_cast<uint32_t>(word); }
constexpr uint32_t HeirWaitNumber(uint64_t word) {
  return static_cast<uint32_t>(word >> 32) & kWaitNumberMask;
}
// True when wait a began before wait b (serial order over 31 bits).
constexpr bool ArrivedBefore(uint32_t a, uint32_t b) {
  return ((a - b) & kWaitNumberMask) > (kWaitNumberMask >> 1);
}
static_assert(ArrivedBefore(1, 2) && !ArrivedBefore(2, 1) && !ArrivedBefore(5, 5));
static_assert(ArrivedBefore(kWaitNumberMask, 0), "wait numbers wrap");

bool ValidSlot(int32_t slot) { return slot >= 0 && slot < kSpinLockCount; }

// The owner's last release: hand the lock to the heir, or free it.
void HandOver(SpinLock& lock) noexcept {
  for (;;) {
    uint64_t heir = lock.heir.load(std::memory_order_acquire);
    if (heir == 0) {
      lock.owner.store(0, std::memory_order_release);
      return;
    }
    if ((heir & kHandedOver) != 0) {
      // Only after a forced release can an unfinished hand-over meet another
      // release; the marked heir is owed the lock.
      lock.owner.store(HeirId(heir), std::memory_order_release);
      return;
    }
    if (lock.heir.compare_exchange_weak(heir, heir | kHandedOver, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
      lock.owner.store(HeirId(heir), std::memory_order_release);
      return;
    }
  }
}

void ReleaseOnce(SpinLock& lock, uint32_t id) noexcept {
  if (id == 0 || lock.owner.load(std::memory_order_relaxed) != id) return;
  const int32_t count = lock.count.load(std::memory_order_relaxed) - 1;
  if (count > 0) {
    lock.count.store(count, std::memory_order_relaxed);
    return;
  }
  lock.count.store(0, std::memory_order_relaxed);
  HandOver(lock);
}

// One thread's wait for a lock, from its first failed try until it holds the
// lock or gives up; the destructor withdraws a wait that did not end with the
// lock held (a time-out, or an INTERRUPT unwinding through the wait).
class LockWait {
 public:
  LockWait(SpinLock& lock, uint32_t id)
      : lock_(lock),
        id_(id),
        word_(HeirWord(id, lock.nextWait.fetch_add(1, std::memory_order_relaxed))) {}
  ~LockWait() {
    if (!held_) Withdraw();
  }
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  // One poll after a sleep: take up a hand-over, claim the heir word when it
  // is ours to claim, and take the lock when it is free and nobody else is
  // next in line.
  bool TryTake() {
    uint64_t heir = lock_.heir.load(std::memory_order_acquire);
    if (heir == (word_ | kHandedOver)) {
      TakeUp();
      return true;
    }
    if (heir != word_ &&
        (heir == 0 || ((heir & kHandedOver) == 0 &&
                       ArrivedBefore(HeirWaitNumber(word_), HeirWaitNumber(heir))))) {
      if (lock_.heir.compare_exchange_strong(heir, word_, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
        heir = word_;
      }
    }
    if (heir == 0 || heir == word_) {
      uint32_t expected = 0;
      if (lock_.owner.compare_exchange_strong(expected, id_, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        // Nobody can have marked our claim: only an owner marks, and there
        // was none. An older waiter may have taken the claim over meanwhile;
        // it stays next in line.
        uint64_t mine = word_;
        lock_.heir.compare_exchange_strong(mine, 0, std::memory_order_acq_rel,
                                           std::memory_order_relaxed);
        lock_.count.store(1, std::memory_order_relaxed);
        held_ = true;
        return true;
      }
    }
    if (lock_.heir.load(std::memory_order_acquire) == (word_ | kHandedOver)) {
      TakeUp();
      return true;
    }
    return false;
  }

 private:
  // The releasing owner has marked our claim and writes our id into the
  // owner word right after: wait for that store, then clear the mark.
  void TakeUp() noexcept {
    while (lock_.owner.load(std::memory_order_acquire) != id_) platform::YieldThread();
    uint64_t marked = word_ | kHandedOver;
    lock_.heir.compare_exchange_strong(marked, 0, std::memory_order_acq_rel,
                                       std::memory_order_relaxed);
    lock_.count.store(1, std::memory_order_relaxed);
    held_ = true;
  }

  void Withdraw() noexcept {
    uint64_t mine = word_;
    if (lock_.heir.compare_exchange_strong(mine, 0, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
      return;
    }
    if (mine == (word_ | kHandedOver)) {
      // Handed over while giving up: take it up and pass it on at once.
      TakeUp();
      ReleaseOnce(lock_, id_);
    }
  }

  SpinLock& lock_;
  const uint32_t id_;
  const uint64_t word_;
  bool held_ = false;
};

constexpr int32_t kPollsBeforeSleeping = 200;

int32_t Acquire(SpinLock& lock, bool timed, int64_t ms) {
  const uint32_t id = CurrentLockOwnerId();
  if (lock.owner.load(std::memory_order_acquire) == id) {
    lock.count.store(lock.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return 1;
  }
  uint32_t expected = 0;
  if (lock.heir.load(std::memory_order_acquire) == 0 &&
      lock.owner.compare_exchange_strong(expected, id, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
    lock.count.store(1, std::memory_order_relaxed);
    return 1;
  }
  const int64_t deadline = timed ? platform::MonotonicMs() + ms : 0;
  LockWait wait(lock, id);
  // Most holds last microseconds: poll again at once a number of times,
  // giving the processor away in between, before waiting in 1 ms sleeps. A
  // waiter that slept would also make the lock sit idle after a hand-over
  // to it until it wakes, and keep its owner waiting behind it.
  for (int32_t tries = 0; tries < kPollsBeforeSleeping; ++tries) {
    if (wait.TryTake()) return 1;
    platform::YieldThread();
  }
  for (;;) {
    CheckBreak();
    if (timed && platform::MonotonicMs() > deadline) return 0;
    platform::SleepMs(1);
    if (wait.TryTake()) return 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Spin locks.

uint32_t CurrentLockOwnerId() {
  const ThreadContext* context = CurrentThreadContext();
  if (context != nullptr && context->threadId != 0) return context->threadId;
  return platform::CurrentThreadId();
}

void InitSpinLockTable() {
  if (gSpinLockTableReady.exchange(1, std::memory_order_acq_rel) == 0) {
    // The other threads that take these locks start after this call.
    for (SpinLock& lock : gSpinLocks) {
      lock.owner.store(0, std::memory_order_release);
      lock.count.store(0, std::memory_order_release);
      lock.heir.store(0, std::memory_order_release);
      lock.nextWait.store(0, std::memory_order_release);
    }
  }
  if (ThreadContext* context = CurrentThreadContext()) {
    context->threadId = platform::CurrentThreadId();
  }
}

void ReleaseSpinLockTable() { gSpinLockTableReady.store(0, std::memory_order_release); }

SpinLock* SpinLockAt(int32_t slot) { return ValidSlot(slot) ? &gSpinLocks[slot] : nullptr; }

const char* SpinLockName(int32_t slot) { return ValidSlot(slot) ? kSpinLockNames[slot] : ""; }

int32_t SpinLockAcquire(SpinLock& lock) { return Acquire(lock, false, 0); }

int32_t SpinLockAcquireTimeout(SpinLock& lock, int64_t ms) { return Acquire(lock, true, ms); }

void SpinLockRelease(SpinLock& lock) noexcept { ReleaseOnce(lock, CurrentLockOwnerId()); }

void SpinLockReleaseIndex(int32_t slot) noexcept {
  if (ValidSlot(slot)) SpinLockRelease(gSpinLocks[slot]);
}

void ReleaseThreadSpinLocks(uint32_t threadId) noexcept {
  if (threadId == 0) return;
  for (SpinLock& lock : gSpinLocks) {
    if (lock.owner.load(std::memory_order_acquire) != threadId) continue;
    lock.count.store(0, std::memory_order_relaxed);
    HandOver(lock);
  }
}

uint32_t SpinLockNextInLine(const SpinLock& lock) {
  return HeirId(lock.heir.load(std::memory_order_acquire));
}

SpinLockGuard::SpinLockGuard(int32_t slot) { SpinLockGuardAcquire(*this, slot); }

SpinLockGuard::~SpinLockGuard() { SpinLockRelease(*this); }

void SpinLockGuardAcquire(SpinLockGuard& guard, int32_t slot) {
  SpinLockRelease(guard);
  assert(ValidSlot(slot) && "spin-lock slot out of range");
  if (!ValidSlot(slot)) return;
  SpinLockAcquire(gSpinLocks[slot]);
  guard.index_ = slot;
}

bool SpinLockGuardAcquireTimeout(SpinLockGuard& guard, int32_t slot, int64_t ms) {
  SpinLockRelease(guard);
  assert(ValidSlot(slot) && "spin-lock slot out of range");
  if (!ValidSlot(slot)) return false;
  if (SpinLockAcquireTimeout(gSpinLocks[slot], ms) == 0) return false;
  guard.index_ = slot;
  return true;
}

void SpinLockRelease(SpinLockGuard& guard) noexcept {
  if (guard.index_ == kNoSpinLock) return;
  SpinLockReleaseIndex(guard.index_);
  guard.index_ = kNoSpinLock;
}

// ---------------------------------------------------------------------------
// Events.

namespace {

std::atomic<EventTable*> gEventTable{nullptr};

// One test of a slot: kind 0 consumes a set signal, kind 1 only looks at it.
bool TestEventSlot(EventSlot& slot) {
  uint32_t expected = 1;
  switch (slot.kind.load(std::memory_order_relaxed)) {
    case kEventTaken:
      return slot.signalled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel,
                                                    std::memory_order_relaxed);
    case kEventPulse:
      return slot.signalled.compare_exchange_strong(expected, 1, std::memory_order_acq_rel,
                                                    std::memory_order_relaxed);
    default:
      return false;
  }
}

bool IsPulseSlot(const EventSlot* slot) {
  return slot != nullptr && slot->kind.load(std::memory_order_relaxed) == kEventPulse;
}

}  // namespace

bool InitEventTable(int32_t databaseCount) {
  if (gEventTable.load(std::memory_order_acquire) != nullptr) return true;
  if (databaseCount < 0) databaseCount = 0;
  if (databaseCount > (INT32_MAX - EventTable::kFixedSlots) / 3) return false;
  std::unique_ptr<EventTable> table(new (std::nothrow) EventTable);
  if (!table) return false;
  const int32_t n = databaseCount;
  const int32_t count = EventTable::kFixedSlots + 3 * n;
  table->slots.reset(new (std::nothrow) EventSlot[static_cast<size_t>(count)]);
  if (!table->slots) return false;
  table->databaseCount = n;
  table->slotCount = count;
  for (int32_t i = 0; i < count; ++i) {
    const bool pulse = i == EventTable::JournalWritten || i == EventTable::JournalFailed ||
                       i == EventTable::WriteDone || i == EventTable::WriteFailed ||
                       i >= EventTable::kFixedSlots + n;
    table->slots[i].kind.store(pulse ? kEventPulse : kEventTaken, std::memory_order_relaxed);
  }
  EventTable* expected = nullptr;
  if (gEventTable.compare_exchange_strong(expected, table.get(), std::memory_order_acq_rel)) {
    table.release();
  }
  return true;
}

void ReleaseEventTable() { delete gEventTable.exchange(nullptr, std::memory_order_acq_rel); }

EventTable* GetEventTable() { return gEventTable.load(std::memory_order_acquire); }

EventSlot* EventSlotAt(int32_t slot) {
  EventTable* table = gEventTable.load(std::memory_order_acquire);
  if (table == nullptr || slot < 0 || slot >= table->slotCount) return nullptr;
  return &table->slots[slot];
}

void SetEventSlot(int32_t slot) {
  if (EventSlot* s = EventSlotAt(slot)) s->signalled.exchange(1, std::memory_order_acq_rel);
}

void PulseEventSlot(int32_t slot) {
  EventSlot* s = EventSlotAt(slot);
  if (s == nullptr) return;
  s->signalled.exchange(1, std::memory_order_acq_rel);
  while (s->waiters.load(std::memory_order_acquire) > 0) platform::SleepMs(1);
  s->signalled.exchange(0, std::memory_order_acq_rel);
}

bool WaitEventSlot(int32_t slot) {
  EventSlot* s = EventSlotAt(slot);
  if (s == nullptr) return false;
  const bool pulse = IsPulseSlot(s);
  if (pulse) s->waiters.fetch_add(1, std::memory_order_acq_rel);
  while (!TestEventSlot(*s)) platform::SleepMs(1);
  if (pulse) s->waiters.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

int32_t WaitAnyEvent(int32_t count, const int32_t* slots, int64_t ms) {
  const int64_t deadline = platform::MonotonicMs() + ms;
  if (slots == nullptr || count < 0) count = 0;
  for (int32_t i = 0; i < count; ++i) {
    EventSlot* s = EventSlotAt(slots[i]);
    if (IsPulseSlot(s)) s->waiters.fetch_add(1, std::memory_order_acq_rel);
  }
  int32_t result = -1;
  for (;;) {
    for (int32_t i = 0; i < count && result < 0; ++i) {
      EventSlot* s = EventSlotAt(slots[i]);
      if (s != nullptr && TestEventSlot(*s)) result = slots[i];
    }
    if (result >= 0 || platform::MonotonicMs() > deadline) break;
    platform::SleepMs(1);
  }
  for (int32_t i = 0; i < count; ++i) {
    EventSlot* s = EventSlotAt(slots[i]);
    if (IsPulseSlot(s)) s->waiters.fetch_sub(1, std::memory_order_acq_rel);
  }
  return result;
}

}  // namespace orx
