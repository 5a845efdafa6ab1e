// rt_spinlock.h - the spin-lock table and the event table: how the VM's
// threads (the job's thread, the extension worker, the journal daemon and the
// write daemon) meet without kernel synchronisation objects.
//
// Spin locks. Ten recursive locks in one process-wide table, each owned by
// one thread at a time. The owner word holds the operating-system id of the
// owning thread (0: free) and changes only by compare-and-swap or by the
// owner's release store; the count (recursion depth) is written only by the
// owner. A thread that finds the lock taken polls it with 1 ms sleeps; on
// the interruptible job thread each round first makes the break test of
// CheckBreak, so Ctrl-Break ends the wait with 28 INTERRUPT and the lock is
// not taken. A thread's id is the `threadId` of its ThreadContext
// (InitSpinLockTable stores it), or the kernel's id when it has no context.
//
// Fairness. Taking the lock by compare-and-swap alone lets a thread that
// releases and retakes it in a tight loop win every time against a waiter
// that wakes only once a millisecond. So each lock also names the waiter
// next in line (the heir). A waiter that has slept one round without getting
// the lock claims the heir word, or takes it over from a waiter that began
// waiting after it (waits are numbered in order of arrival); while an heir
// is named nobody else takes the free lock, and the owner's last release
// hands the lock straight to the heir instead of freeing it. The owner word
// therefore never reads 0 between the two owners. An heir that gives up
// (INTERRUPT or time-out) withdraws its claim, and when the lock was already
// handed to it, passes it on as an ordinary release would. Once a waiter is
// the heir, the owner's next release is its turn; the waiter that has waited
// longest always becomes the heir at its next round.
//
// Events. The event table: 17 fixed slots, then three ranges of one slot per
// database. A kind-0 slot carries a command: the setter stores 1, and the
// first waiter that sees it consumes it. A kind-1 slot carries a pulse:
// waiters register while they wait, and the pulser keeps the signal up until
// every registered waiter has seen it. Waits poll with 1 ms sleeps, never
// raise and make no break test; callers that wait on the job thread poll
// CheckBreak between their own waits.
//
// Every word that two threads share is a std::atomic. Deadlines are on the
// monotonic clock. Callable from any thread of the VM.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orx {

// ---------------------------------------------------------------------------
// Spin locks.

// The table's slots: (identifier, index, name shown by the lock-state dump).
#define ORX_SPIN_LOCK_SLOTS(X)                     \
  X(MutexLock, 0, "mutex_lock")                    \
  X(MutexRoutineWriter, 1, "mutex_routine_writer") \
  X(MutexRoutineCommon, 2, "mutex_routine_common") \
  X(MutexRoutineLru, 3, "mutex_routine_lru")       \
  X(MutexJob, 4, "mutex_job")                      \
  X(MutexJournal, 5, "mutex_journal")              \
  X(MutexJournalFile, 6, "mutex_journal_file")     \
  X(MutexCache, 7, "mutex_cache")                  \
  X(MutexInfo, 8, "mutex_info")                    \
  X(MutexTsn, 9, "mutex_tsn")

enum SpinLockSlot : int32_t {
#define ORX_SPIN_LOCK_ENUM(id, index, name) k##id = index,
  ORX_SPIN_LOCK_SLOTS(ORX_SPIN_LOCK_ENUM)
#undef ORX_SPIN_LOCK_ENUM
};
inline constexpr int32_t kSpinLockCount = 10;
// The index of a guard that holds nothing.
inline constexpr int32_t kNoSpinLock = 10;

struct SpinLock {
  std::atomic<uint32_t> owner{0};  // thread id of the owner, 0 = free
  std::atomic<int32_t> count{0};   // recursion depth, written by the owner only
  // The waiter next in line: 0 when none, else its thread id in bits 0-31,
  // the number of its wait in bits 32-62 and, in bit 63, "handed over": the
  // owner word already names it and it has not yet taken up the lock.
  std::atomic<uint64_t> heir{0};
  std::atomic<uint32_t> nextWait{0};  // numbers the waits in order of arrival
};

// The id under which the calling thread owns locks: its context's threadId,
// or the kernel's thread id when it has no context or the field is 0.
uint32_t CurrentLockOwnerId();

// On the first call in a process (or after ReleaseSpinLockTable) zeroes the
// table; on every call stores the calling thread's id into the threadId of
// its ThreadContext (when it has one).
void InitSpinLockTable();
// VM release: the next InitSpinLockTable zeroes the table again.
void ReleaseSpinLockTable();

// Lock `slot` of the table, or null outside 0 to 9.
SpinLock* SpinLockAt(int32_t slot);
// The lock-state name of a slot ("mutex_job"), "" outside 0 to 9.
const char* SpinLockName(int32_t slot);

// Takes the lock, waiting as long as it takes; returns 1. On the
// interruptible thread a pending break ends the wait with INTERRUPT
// (rt_dev_con*196, or *199 while the VM is being released), the lock not
// taken. A thread that holds the lock already takes it again (count + 1).
int32_t SpinLockAcquire(SpinLock& lock);
// The same with a limit: returns 0 when the lock was not taken within ms
// milliseconds (0 or less: at most one sleep).
int32_t SpinLockAcquireTimeout(SpinLock& lock, int64_t ms);
// Lowers the count of a lock the calling thread owns; at 0 the lock goes to
// the waiter next in line, or becomes free. A thread that does not own the
// lock releases nothing.
void SpinLockRelease(SpinLock& lock) noexcept;
// The same for a slot of the table; a slot outside 0 to 9 releases nothing.
void SpinLockReleaseIndex(int32_t slot) noexcept;
// Frees every lock of the table that the given thread owns, whatever its
// count (a daemon calls it with its own id as it ends).
void ReleaseThreadSpinLocks(uint32_t threadId) noexcept;
// The thread id of the waiter next in line for the lock, 0 when none.
uint32_t SpinLockNextInLine(const SpinLock& lock);

// Holds one lock of the table for a scope: the destructor releases it, also
// when an error unwinds through the scope. A guard whose index is 10 holds
// nothing.
class SpinLockGuard {
 public:
  SpinLockGuard() = default;
  // Acquires `slot` (SpinLockGuardAcquire).
  explicit SpinLockGuard(int32_t slot);
  ~SpinLockGuard();
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

  int32_t index() const { return index_; }

 private:
  friend void SpinLockGuardAcquire(SpinLockGuard&, int32_t);
  friend bool SpinLockGuardAcquireTimeout(SpinLockGuard&, int32_t, int64_t);
  friend void SpinLockRelease(SpinLockGuard&) noexcept;
  int32_t index_ = kNoSpinLock;
};

// Releases whatever the guard holds, then acquires `slot` and records it in
// the guard; the slot is recorded only once it is held, so an INTERRUPT
// leaves the guard holding nothing.
void SpinLockGuardAcquire(SpinLockGuard& guard, int32_t slot);
// The same with a limit (SpinLockAcquireTimeout): false, the guard holding
// nothing, when the time ran out.
bool SpinLockGuardAcquireTimeout(SpinLockGuard& guard, int32_t slot, int64_t ms);
// Releases the guard's lock once when its index is not 10; the guard then
// holds nothing.
void SpinLockRelease(SpinLockGuard& guard) noexcept;

// ---------------------------------------------------------------------------
// Events.

enum : uint32_t {
  kEventTaken = 0,  // a set signal is consumed by the first waiter that sees it
  kEventPulse = 1,  // a pulse stays up until every registered waiter saw it
};

struct EventSlot {
  std::atomic<uint32_t> kind{kEventTaken};
  std::atomic<int32_t> waiters{0};     // registered waiters of a kind-1 slot
  std::atomic<uint32_t> signalled{0};  // 0 or 1
};

struct EventTable {
  enum Slot : int32_t {
    JournalCheck = 0,
    JournalFlush = 1,
    JournalStop = 2,
    JournalSwitch = 3,
    JournalTrim = 4,
    JournalOpen = 5,
    JournalClose = 6,
    JournalTruncate = 7,
    JournalWritten = 8,
    JournalFailed = 9,
    ExtensionStop = 10,
    WriteCheck = 11,
    WriteFlush = 12,
    WriteStop = 13,
    BijReplayed = 14,
    WriteDone = 15,
    WriteFailed = 16,
  };
  static constexpr int32_t kFixedSlots = 17;

  int32_t databaseCount = 0;  // N: fixed when the table is built
  int32_t slotCount = 0;      // 17 + 3N
  std::unique_ptr<EventSlot[]> slots;

  // Per-database slots: extension requested (kind 0), done and failed
  // (kind 1) for database db (0 to N - 1).
  int32_t ExtensionRequested(int32_t db) const { return kFixedSlots + db; }
  int32_t ExtensionDone(int32_t db) const { return kFixedSlots + databaseCount + db; }
  int32_t ExtensionFailed(int32_t db) const { return kFixedSlots + 2 * databaseCount + db; }
};

// Builds the table for databaseCount databases (negative counts as 0) unless
// one exists; false when memory for it cannot be had (nothing built).
bool InitEventTable(int32_t databaseCount);
// VM release: frees the table; no thread may be waiting on it.
void ReleaseEventTable();
// The table, or null while none is built.
EventTable* GetEventTable();
// Slot `slot` of the table, or null when there is no table or no such slot.
EventSlot* EventSlotAt(int32_t slot);

// Sets a kind-0 slot (stores 1). Nothing happens for a slot that does not exist.
void SetEventSlot(int32_t slot);
// Pulses a kind-1 slot: raises the signal, waits in 1 ms sleeps until no
// registered waiter is left, then lowers it.
void PulseEventSlot(int32_t slot);
// Waits without limit until the slot is signalled (kind 0: consuming it);
// false at once when the slot does not exist.
bool WaitEventSlot(int32_t slot);
// Waits until one of the listed slots is signalled or ms milliseconds have
// passed; the slots are tested in the order given and the first signalled
// one is the result (a kind-0 signal is consumed); -1 on time-out. Slots
// that do not exist are passed over.
int32_t WaitAnyEvent(int32_t count, const int32_t* slots, int64_t ms);

}  // namespace orx
