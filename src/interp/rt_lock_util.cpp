// rt_lock_util.cpp - LOCK and the lock table (layouts, conflict rule and
// contract in rt_lock_util.h).
//
// One LOCK runs in three steps:
//   1. build: one table node per reference, in the pool, before any attempt
//      (a full pool is waited on, with the time-out and the break flag, or
//      ends the command when nothing could ever make room);
//   2. attempts: each takes spin lock 0 (at most 100 ms), looks at the table
//      and either finishes (grant, decrement or release) or changes nothing;
//      between attempts the lock is free and the thread sleeps 1 ms;
//   3. give back: every node that did not enter the table goes back to the
//      pool, also when an error or a break ends the command.
//
// All or nothing: an attempt of LOCK + first tests every node for a
// conflict, then checks that no count would pass 65,535, then takes the
// owner records of all new entries from the pool; only when all of that
// succeeded does it change the table. A failed attempt leaves the table as
// it found it, so the next attempt cannot raise a count twice.
//
// Waiting for room: room in the pool comes back only when another job
// releases an entry or another LOCK in progress gives its nodes back (or
// enters them, as that job's entries). The pool counts the nodes of LOCKs in
// progress (pendingNodes) and those of untimed LOCKs that wait for room
// (stalledNodes). An untimed LOCK that finds no room counts its nodes as
// stalled, then looks: no entry of another job and no node beyond the
// stalled ones means no room can ever come, and the LOCK ends with STORE
// instead of waiting for ever. Each LOCK keeps its own part of both counts
// in its LockNodes and takes it back out, under spin lock 0, however it
// ends.
#include "interp/rt_lock_util.h"
#include "db/db_upcalls.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>

#include "core/rt_job.h"
#include "core/rt_log.h"
#include "core/rt_name_tree.h"
#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "core/rt_system_messages.h"
#include "core/rt_dev_con.h"
#include "func/orx_f_utils.h"
#include "func/rt_func_ref.h"
#include "core/rt_linear.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {

namespace {

constexpr uint32_t kKindSsvn = 3;
constexpr uint64_t kMegabyte = 1ULL << 20;
// One attempt waits at most this long for spin lock 0.
constexpr int64_t kAttemptLockMs = 100;

std::atomic<LockPool*> gLockPool{nullptr};

// The job number and stamp that IsOwnLock and IsJobStampLock search for:
// the thread's context holds them; a thread without one keeps them here.
thread_local uint32_t tSearchJob = 0;
thread_local uint64_t tSearchStamp = 0;

uint32_t& SearchJob() {
  ThreadContext* context = CurrentThreadContext();
  return context != nullptr ? context->lockOwnerThread : tSearchJob;
}
uint64_t& SearchStamp() {
  ThreadContext* context = CurrentThreadContext();
  return context != nullptr ? context->lockOwnerStamp : tSearchStamp;
}

SpinLock& PoolSpinLock() { return *SpinLockAt(kMutexLock); }

// The held flag counts only for the thread that owns spin lock 0.
bool HoldsPool(const LockPool* pool) {
  return pool->held.load(std::memory_order_relaxed) != 0 &&
         PoolSpinLock().owner.load(std::memory_order_acquire) == CurrentLockOwnerId();
}

void ReleasePoolLock(LockPool* pool) noexcept {
  pool->held.store(0, std::memory_order_relaxed);
  SpinLockRelease(PoolSpinLock());
}

// Holds the pool for a scope: takes spin lock 0 (waiting, INTERRUPT on a
// break) unless this thread holds the pool already, and gives back only
// what it took.
class PoolHold {
 public:
  explicit PoolHold(LockPool* pool) : pool_(pool) {
    if (HoldsPool(pool)) return;
    SpinLockAcquire(PoolSpinLock());
    pool->held.store(1, std::memory_order_relaxed);
    took_ = true;
  }
  ~PoolHold() { Release(); }
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;

  void Release() noexcept {
    if (!took_) return;
    took_ = false;
    ReleasePoolLock(pool_);
  }

 private:
  LockPool* pool_;
  bool took_ = false;
};

// Makes the calling thread deaf to the break flag for a scope: the nodes of
// a LOCK that is ending must go back to the pool even when a break arrives
// while spin lock 0 is awaited. The break stays pending for the next poll.
class BreakDeferred {
 public:
  BreakDeferred() : context_(CurrentThreadContext()) {
    if (context_ != nullptr) {
      saved_ = context_->interruptible;
      context_->interruptible = 0;
    }
  }
  ~BreakDeferred() {
    if (context_ != nullptr) context_->interruptible = saved_;
  }
  BreakDeferred(const BreakDeferred&) = delete;
  BreakDeferred& operator=(const BreakDeferred&) = delete;

 private:
  ThreadContext* context_;
  uint32_t saved_ = 0;
};

// ---------------------------------------------------------------------------
// Owner records.

uint32_t OwnerJob(const uint8_t* owner) {
  uint32_t job;
  std::memcpy(&job, owner + lock_owner::kJob, 4);
  return job;
}
uint64_t OwnerStamp(const uint8_t* owner) {
  uint64_t stamp;
  std::memcpy(&stamp, owner + lock_owner::kStamp, 8);
  return stamp;
}
uint16_t OwnerCount(const uint8_t* owner) {
  uint16_t count;
  std::memcpy(&count, owner + lock_owner::kCount, 2);
  return count;
}
void SetOwnerCount(uint8_t* owner, uint16_t count) {
  std::memcpy(owner + lock_owner::kCount, &count, 2);
}
void WriteOwner(uint8_t* owner, uint32_t job, uint64_t stamp, uint16_t count) {
  std::memcpy(owner + lock_owner::kJob, &job, 4);
  std::memcpy(owner + lock_owner::kStamp, &stamp, 8);
  SetOwnerCount(owner, count);
}

// The owner record of a table node, or null when it has none.
uint8_t* OwnerOf(LockPool* pool, const uint8_t* node) {
  const uint64_t link = NodeValueLink(node);
  return link == kNullOffset ? nullptr : StorageAddressOf(pool, link);
}

// Unlinks an entry and frees its owner record and node. The pool is held.
void RemoveEntry(LockPool* pool, uint8_t* node) {
  StorageFree(pool, OwnerOf(pool, node));
  NameTreeRemove(pool, node, pool->RootLink());
  StorageFree(pool, node);
}

// The first node of the table in key order, or null.
uint8_t* FirstEntry(LockPool* pool) {
  uint64_t x = *pool->RootLink();
  if (x == kNullOffset) return nullptr;
  uint8_t* node = StorageAddressOf(pool, x);
  for (uint64_t l = NodeLink(node, linear_name::kLesser); l != kNullOffset;
       l = NodeLink(node, linear_name::kLesser))
    node = StorageAddressOf(pool, l);
  return node;
}

// ---------------------------------------------------------------------------
// The nodes one LOCK built.

// `pending` of them are in no table yet (the LOCK's part of the pool's
// pendingNodes); `stalled` is its part of the pool's stalledNodes.
struct LockNodes {
  uint8_t* node[kMaxLockReferences] = {};
  bool inTable[kMaxLockReferences] = {};
  int32_t built = 0;
  uint64_t pending = 0;
  uint64_t stalled = 0;
};

// Counts a node just built (the pool held).
void AddBuiltNode(LockPool* pool, LockNodes& nodes, uint8_t* node) {
  nodes.node[nodes.built] = node;
  nodes.inTable[nodes.built] = false;
  ++nodes.built;
  ++nodes.pending;
  ++pool->pendingNodes;
}

// Counts node i as entered into the table (the pool held).
void MarkNodeInTable(LockPool* pool, LockNodes& nodes, int32_t i) {
  nodes.inTable[i] = true;
  --nodes.pending;
  --pool->pendingNodes;
}

// Counts the LOCK's pending nodes as waiting for room without end, or takes
// them out of that count again (the pool held).
void SetStalled(LockPool* pool, LockNodes& nodes, bool stalled) {
  pool->stalledNodes -= nodes.stalled;
  nodes.stalled = stalled ? nodes.pending : 0;
  pool->stalledNodes += nodes.stalled;
}

// Gives back every node that did not enter the table and takes the LOCK's
// part out of the pool's counts. Spin lock 0 is taken without regard to the
// break flag (BreakDeferred), so that neither an error passing through nor a
// break can strand a node.
void GiveBackNodes(LockPool* pool, LockNodes& nodes) noexcept {
  if (nodes.pending == 0 && nodes.stalled == 0) return;
  BreakDeferred deaf;
  const bool took = !HoldsPool(pool);
  if (took) SpinLockAcquire(PoolSpinLock());  // cannot raise while deaf
  SetStalled(pool, nodes, false);
  for (int32_t i = 0; i < nodes.built; ++i) {
    if (!nodes.inTable[i]) StorageFree(pool, nodes.node[i]);
    nodes.node[i] = nullptr;
  }
  pool->pendingNodes -= nodes.pending;
  nodes.pending = 0;
  nodes.built = 0;
  if (took) SpinLockRelease(PoolSpinLock());
}

// What the table held when a LOCK found that no room can come.
struct FullPoolFacts {
  uint64_t entries = 0;
  uint64_t bytesInUse = 0;
  uint64_t bytesTotal = 0;
};

// True when nothing can make room for a LOCK of `job` that waits without a
// time-out (its nodes counted as stalled): every node of a LOCK in progress
// belongs to such a waiter and every entry is the job's own. The pool held.
bool RoomCanNeverCome(LockPool* pool, uint32_t job, FullPoolFacts* facts) {
  if (pool->pendingNodes > pool->stalledNodes) return false;
  uint64_t entries = 0;
  for (uint8_t* node = FirstEntry(pool); node != nullptr; node = NameTreeSuccessor(pool, node)) {
    const uint8_t* owner = OwnerOf(pool, node);
    if (owner != nullptr && OwnerJob(owner) != job) return false;
    ++entries;
  }
  facts->entries = entries;
  facts->bytesInUse = StorageBytesInUse(pool);
  facts->bytesTotal = StorageTotalSize(pool);
  return true;
}

// Formats system message n with the arguments into buf.
char* FormatSystemMessage(char* buf, size_t size, int n, ...) {
  va_list args;
  va_start(args, n);
  FormatSystemMessageV(buf, size, n, args);
  va_end(args);
  return buf;
}

// The lock area's error for a LOCK that no room can ever come for: a log
// line under the lock area's system message (number and text), saying how
// full the area is and which name could not be placed, then STORE with the
// name as detail. A log that cannot be written does not stop the error.
mexception LockAreaFull(const ORXValue* reference, uint32_t job, const FullPoolFacts& facts) {
  try {
    const StringStackMark mark = MarkStringStack();
    std::string name;
    try {
      const ORXValue* text = ReferenceToText(reference);
      name.assign(reinterpret_cast<const char*>(StringData(text)), StringLength(text));
    } catch (...) {
      name = "?";
    }
    RestoreStringStack(mark);
    char text[kSystemMessageSize];
    FormatSystemMessage(text, sizeof text, kMsgLockingMemory);
    int64_t megabytes = 1;
    if (const SystemArea* area = GetSystemArea(nullptr)) megabytes = area->lockAreaSize;
    LogMessage("%s: Error %d. %s: the lock area (%lld MB) is full, %llu of %llu bytes in use, "
               "%llu entries, all of job %u; LOCK of %s cannot be granted and ends with <%s>\r\n",
               FormatLogTime(std::time(nullptr)), kMsgLockingMemory, text,
               static_cast<long long>(megabytes), static_cast<unsigned long long>(facts.bytesInUse),
               static_cast<unsigned long long>(facts.bytesTotal),
               static_cast<unsigned long long>(facts.entries), job, name.c_str(),
               ZErrorName(static_cast<int32_t>(ZErrorCode::Store)));
  } catch (...) {
    // The job is told by the error below; a log that fails adds nothing.
  }
  return RaiseZError(ZErrorCode::Store, place::LockAreaFull, reference);
}

// Milliseconds of a LOCK time-out: its numeric interpretation in seconds,
// times 1,000, truncated toward zero and saturated to 32 bits.
int64_t TimeoutMilliseconds(const ORXValue* timeout) {
  const StringStackMark mark = MarkStringStack();
  const ORXValue* seconds = NumericValueOf(timeout);
  constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
  int64_t ms;
  if (IsDouble(seconds)) {
    const double x = DoubleOf(seconds) * 1000.0;
    if (std::isnan(x)) {
      ms = 0;
    } else if (x >= static_cast<double>(kHigh)) {
      ms = kHigh;
    } else if (x <= static_cast<double>(kLow)) {
      ms = kLow;
    } else {
      ms = static_cast<int64_t>(x);
    }
  } else {
    const int64_t x = IsInteger(seconds) ? IntegerOf(seconds) : 0;
    if (x > kHigh / 1000) {
      ms = kHigh;
    } else if (x < kLow / 1000) {
      ms = kLow;
    } else {
      ms = x * 1000;
    }
  }
  RestoreStringStack(mark);
  return ms;
}

// A key of the node's name and first k subscripts, in key (node bytes up to
// the k-th subscript; links unused).
void AncestorKey(const uint8_t* node, uint16_t k, uint8_t* key) {
  const uint8_t* subscripts = NodeSubscripts(node);
  const uint8_t* end = subscripts;
  for (uint16_t i = 0; i < k; ++i) end += 1u + end[0];
  std::memcpy(key, node, static_cast<size_t>(end - node));
  std::memcpy(key + linear_name::kSubscriptCount, &k, 2);
}

// The conflict test of one node for job: false when another job holds the
// node, an ancestor nearer than any entry of this job, or (with none of
// those in the table) a descendant. *own is the node's own entry, or null.
bool NodeIsFree(LockPool* pool, const uint8_t* node, uint32_t job, uint8_t** own) {
  const uint64_t root = *pool->RootLink();
  const uint16_t count = NodeSubscriptCount(node);
  uint8_t key[kLinearizeBufferSize];
  *own = nullptr;
  for (uint16_t k = 0; k <= count; ++k) {
    uint8_t* found;
    if (k == count) {
      found = NameTreeFind(pool, node, root);
    } else {
      AncestorKey(node, k, key);
      found = NameTreeFind(pool, key, root);
    }
    if (found == nullptr) continue;
    const uint8_t* owner = OwnerOf(pool, found);
    if (owner == nullptr || OwnerJob(owner) != job) return false;
    *own = k == count ? found : NameTreeFind(pool, node, root);
    return true;
  }
  // Descendants follow the node in key order; every one is looked at, not
  // just the first, since this job may hold some of them and another job
  // others.
  for (uint8_t* d = NameTreeNext(pool, node, root); d != nullptr && IsAncestor(node, d) != 0;
       d = NameTreeSuccessor(pool, d)) {
    const uint8_t* owner = OwnerOf(pool, d);
    if (owner == nullptr || OwnerJob(owner) != job) return false;
  }
  return true;
}

enum class GrantResult { kGranted, kConflict, kNoRoom };

// One attempt of LOCK +: kGranted when every node was granted; the table
// unchanged on a conflict (kConflict) or when the pool has no room for the
// new owner records (kNoRoom, *lacking the index of the node without one).
// COMMAND, the table unchanged, when a count would pass 65,535.
GrantResult TryGrant(LockPool* pool, LockNodes& nodes, uint32_t job, uint64_t stamp,
                     int32_t* lacking) {
  const int32_t n = nodes.built;
  uint8_t* entry[kMaxLockReferences];
  int32_t first[kMaxLockReferences];  // the first node of the list with the same key
  uint32_t raises[kMaxLockReferences] = {};
  for (int32_t i = 0; i < n; ++i) {
    first[i] = i;
    for (int32_t j = 0; j < i; ++j) {
      if (first[j] == j && LinearNameCompare(nodes.node[j], nodes.node[i], false) == 0) {
        first[i] = j;
        break;
      }
    }
    ++raises[first[i]];
    if (first[i] != i) continue;
    if (!NodeIsFree(pool, nodes.node[i], job, &entry[i])) return GrantResult::kConflict;
  }

  for (int32_t i = 0; i < n; ++i) {
    if (first[i] != i || entry[i] == nullptr) continue;
    if (OwnerCount(OwnerOf(pool, entry[i])) + raises[i] > kMaxLockCount)
      throw RaiseZError(ZErrorCode::Command, place::LockCountLimit);
  }

  uint8_t* owner[kMaxLockReferences] = {};
  for (int32_t i = 0; i < n; ++i) {
    if (first[i] != i || entry[i] != nullptr) continue;
    owner[i] = StorageAlloc(pool, lock_owner::kSize);
    if (owner[i] == nullptr) {
      for (int32_t j = 0; j < i; ++j) StorageFree(pool, owner[j]);
      *lacking = i;
      return GrantResult::kNoRoom;
    }
  }

  uint64_t* root = pool->RootLink();
  for (int32_t i = 0; i < n; ++i) {
    if (first[i] != i) continue;
    if (entry[i] != nullptr) {
      uint8_t* record = OwnerOf(pool, entry[i]);
      SetOwnerCount(record, static_cast<uint16_t>(OwnerCount(record) + raises[i]));
      continue;
    }
    uint8_t* node = nodes.node[i];
    WriteOwner(owner[i], job, stamp, static_cast<uint16_t>(raises[i]));
    SetNodeValueLink(node, StorageOffsetOf(pool, owner[i]));
    NameTreeInsert(pool, node, root);
    MarkNodeInTable(pool, nodes, i);
  }
  return GrantResult::kGranted;
}

// LOCK -: each entry of this job loses one count; at 0 it goes unless the
// open transaction took it.
void Decrement(LockPool* pool, LockNodes& nodes, uint32_t job, uint64_t stamp) {
  const JobRecord* record = CurrentJobRecord();
  const bool inTransaction = record != nullptr && record->tlevel > 0;
  for (int32_t i = 0; i < nodes.built; ++i) {
    uint8_t* entry = NameTreeFind(pool, nodes.node[i], *pool->RootLink());
    if (entry == nullptr) continue;
    uint8_t* owner = OwnerOf(pool, entry);
    if (owner == nullptr || OwnerJob(owner) != job) continue;
    uint16_t count = OwnerCount(owner);
    if (count > 0) --count;
    SetOwnerCount(owner, count);
    if (count != 0) continue;
    if (stamp != 0 && stamp == OwnerStamp(owner) && inTransaction) continue;
    RemoveEntry(pool, entry);
  }
}

uint32_t ReferenceKind(const ORXValue* reference) {
  uint32_t kind;
  std::memcpy(&kind, ValueBytes(reference) + reference::kKind, 4);
  return kind;
}

// Holds spin lock 0 for one attempt with the held flag set: one try of at
// most 100 ms, unless this thread holds the pool already (then the holder
// keeps it after the attempt).
class AttemptHold {
 public:
  explicit AttemptHold(LockPool* pool) : pool_(pool) {
    if (HoldsPool(pool)) {
      held_ = true;
      return;
    }
    if (SpinLockAcquireTimeout(PoolSpinLock(), kAttemptLockMs) == 0) return;
    pool->held.store(1, std::memory_order_relaxed);
    held_ = true;
    took_ = true;
  }
  ~AttemptHold() {
    if (took_) ReleasePoolLock(pool_);
  }
  AttemptHold(const AttemptHold&) = delete;
  AttemptHold& operator=(const AttemptHold&) = delete;
  bool held() const { return held_; }

 private:
  LockPool* pool_;
  bool held_ = false;
  bool took_ = false;
};

// One LOCK command between the building of its nodes and its end.
class LockRun {
 public:
  LockRun(LockPool* pool, LockNodes& nodes, int32_t mode, const ORXValue* timeout, uint32_t job,
          uint64_t stamp)
      : pool_(pool), nodes_(nodes), mode_(mode), timed_(timeout != nullptr), job_(job),
        stamp_(stamp) {
    if (timed_) {
      ms_ = TimeoutMilliseconds(timeout);
      deadline_ = platform::MonotonicMs() + ms_;
      WriteTest(1);
    }
  }

  void Run(ORXValue* const* references, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      if (ReferenceKind(references[i]) == kKindSsvn)
        throw RaiseZError(ZErrorCode::Command, place::LockSsvnReference);
      if (!BuildNode(references[i])) {
        WriteTest(0);
        return;
      }
    }
    Attempts(references);
  }

 private:
  // A plain LOCK gives up the job's entries before its first grant; when
  // the pool is full it does so before building (it will make an attempt
  // unless its time-out is negative, and the release makes room).
  bool MayReleaseEarly() const {
    return mode_ == kLockPlain && !releasedOwn_ && (!timed_ || ms_ >= 0);
  }

  // Under the held pool, for an untimed LOCK that found no room: counts its
  // nodes as stalled; true (with the facts) when no room can ever come.
  bool StallAndJudge(FullPoolFacts* facts) {
    SetStalled(pool_, nodes_, true);
    return RoomCanNeverCome(pool_, job_, facts);
  }

  // Builds the node of one reference, waiting while the pool is full. False
  // when the time-out ran out first.
  bool BuildNode(const ORXValue* reference) {
    for (;;) {
      bool hopeless = false;
      FullPoolFacts facts;
      {
        PoolHold hold(pool_);
        uint8_t* node = NewLinearNode(reference, pool_);
        if (node == nullptr && MayReleaseEarly()) {
          ReleaseThreadLocks();
          releasedOwn_ = true;
          node = NewLinearNode(reference, pool_);
        }
        if (node != nullptr) {
          SetStalled(pool_, nodes_, false);
          AddBuiltNode(pool_, nodes_, node);
          return true;
        }
        if (!timed_) hopeless = StallAndJudge(&facts);
      }
      if (hopeless) throw LockAreaFull(reference, job_, facts);
      platform::SleepMs(1);
      if (timed_ && platform::MonotonicMs() > deadline_) return false;
      CheckBreak();
    }
  }

  void Attempts(ORXValue* const* references) {
    const int32_t count = nodes_.built;
    for (bool firstAttempt = true;; firstAttempt = false) {
      CheckBreak();
      // A negative time-out allows no attempt, 0 exactly one; later attempts
      // only while the deadline has not come.
      if (timed_ && (ms_ < 0 || (!firstAttempt && platform::MonotonicMs() >= deadline_))) {
        WriteTest(0);
        return;
      }
      bool done = false;
      bool hopeless = false;
      int32_t lacking = 0;
      FullPoolFacts facts;
      {
        AttemptHold attempt(pool_);
        if (attempt.held()) {
          if (mode_ == kLockPlain && !releasedOwn_) {
            ReleaseThreadLocks();
            releasedOwn_ = true;
          }
          if (mode_ == kLockDecrement) {
            Decrement(pool_, nodes_, job_, stamp_);
            done = true;
          } else if (count == 0) {
            done = true;
          } else {
            switch (TryGrant(pool_, nodes_, job_, stamp_, &lacking)) {
              case GrantResult::kGranted:
                done = true;
                break;
              case GrantResult::kConflict:
                // Waiting for another job, not for room.
                SetStalled(pool_, nodes_, false);
                break;
              case GrantResult::kNoRoom:
                if (!timed_) hopeless = StallAndJudge(&facts);
                break;
            }
          }
        }
      }
      if (done) return;
      if (hopeless) throw LockAreaFull(references[lacking], job_, facts);
      platform::SleepMs(1);
    }
  }

  LockPool* pool_;
  LockNodes& nodes_;
  int32_t mode_;
  bool timed_;
  uint32_t job_;
  uint64_t stamp_;
  int64_t ms_ = 0;
  int64_t deadline_ = 0;
  bool releasedOwn_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// The pool.

bool LockPool::InitPool(uint8_t* memory, bool format, uint64_t size) {
  if (memory == nullptr || size <= kLockRootLinkSize) return false;
  block = memory;
  blockSize = size;
  held.store(0, std::memory_order_relaxed);
  pendingNodes = 0;
  stalledNodes = 0;
  if (format) {
    const uint64_t none = kNullOffset;
    std::memcpy(memory, &none, sizeof none);
  }
  return SetUp(memory + kLockRootLinkSize, size - kLockRootLinkSize, format);
}

LockPool* GetLockPool() {
  if (LockPool* pool = gLockPool.load(std::memory_order_acquire)) return pool;
  SpinLockGuard guard(kMutexLock);
  if (LockPool* pool = gLockPool.load(std::memory_order_acquire)) return pool;
  int64_t megabytes = 1;
  if (const SystemArea* area = GetSystemArea(nullptr)) megabytes = area->lockAreaSize;
  uint8_t* memory = nullptr;
  uint64_t size = 0;
  if (megabytes > 0 && static_cast<uint64_t>(megabytes) <= (UINT64_MAX - kLockPoolExtra) / kMegabyte) {
    size = static_cast<uint64_t>(megabytes) * kMegabyte + kLockPoolExtra;
    memory = static_cast<uint8_t*>(std::malloc(size));
  }
  LockPool* pool = memory != nullptr ? new (std::nothrow) LockPool : nullptr;
  if (pool == nullptr || !pool->InitPool(memory, true, size)) {
    delete pool;
    std::free(memory);
    char text[kSystemMessageSize];
    LogSystemError(text, kMsgLockingMemory);
    throw exception(text);
  }
  gLockPool.store(pool, std::memory_order_release);
  return pool;
}

LockPool* CurrentLockPool() { return gLockPool.load(std::memory_order_acquire); }

void FreeLockPool() {
  LockPool* pool = gLockPool.exchange(nullptr, std::memory_order_acq_rel);
  if (pool == nullptr) return;
  std::free(pool->block);
  delete pool;
}

int32_t TryLockPool(LockPool* pool) {
  if (HoldsPool(pool)) return 1;
  if (SpinLockAcquireTimeout(PoolSpinLock(), kAttemptLockMs) == 0) return 0;
  pool->held.store(1, std::memory_order_relaxed);
  return 1;
}

void UnlockPool(LockPool* pool) { ReleasePoolLock(pool); }

// ---------------------------------------------------------------------------
// Release.

bool IsOwnLock(const uint8_t* owner) { return OwnerJob(owner) == SearchJob(); }
bool IsJobStampLock(const uint8_t* owner) { return OwnerStamp(owner) == SearchStamp(); }

void RemoveLocksWhere(LockPool* pool, uint64_t* root, LockPredicate predicate) {
  PoolHold hold(pool);
  (void)root;  // the pool's own root: RemoveEntry unlinks from it
  for (uint8_t* node = FirstEntry(pool); node != nullptr;) {
    // The successor is taken first: removal relinks nodes but moves none.
    uint8_t* next = NameTreeSuccessor(pool, node);
    const uint8_t* owner = OwnerOf(pool, node);
    if (owner != nullptr && predicate(owner)) RemoveEntry(pool, node);
    node = next;
  }
}

void ReleaseThreadLocks() {
  LockPool* pool = CurrentLockPool();
  SearchJob() = CurrentLockOwnerId();
  if (const JobRecord* record = CurrentJobRecord()) SearchStamp() = record->transactionStamp;
  if (pool == nullptr) return;  // no pool: no entry
  RemoveLocksWhere(pool, pool->RootLink(), IsOwnLock);
}

void ReleaseJobLocks(uint64_t stamp) {
  LockPool* pool = CurrentLockPool();
  SearchStamp() = stamp;
  if (pool == nullptr) return;
  RemoveLocksWhere(pool, pool->RootLink(), IsJobStampLock);
}

void ForEachLockEntry(const std::function<void(const LockEntryView&)>& visit) {
  LockPool* pool = CurrentLockPool();
  if (pool == nullptr) return;
  PoolHold hold(pool);
  for (uint8_t* node = FirstEntry(pool); node != nullptr; node = NameTreeSuccessor(pool, node)) {
    uint8_t* owner = OwnerOf(pool, node);
    if (owner == nullptr) continue;
    visit(LockEntryView{node, owner, OwnerJob(owner), OwnerStamp(owner), OwnerCount(owner)});
  }
}

// ---------------------------------------------------------------------------
// The command.

int32_t LockCommand(ORXValue* const* references, int32_t count, int32_t mode,
                    const ORXValue* timeout) {
  if (count < 0 || count > kMaxLockReferences || mode < kLockPlain || mode > kLockDecrement ||
      (count > 0 && references == nullptr))
    throw RaiseZError(ZErrorCode::Command, place::LockBadArgumentList);
  const uint32_t job = CurrentLockOwnerId();
  const uint64_t stamp = CreateJobRecord()->transactionStamp;
  SearchJob() = job;
  SearchStamp() = stamp;
  LockPool* pool = GetLockPool();

  const StringStackMark mark = MarkStringStack();
  LockNodes nodes;
  try {
    LockRun(pool, nodes, mode, timeout, job, stamp).Run(references, count);
  } catch (...) {
    GiveBackNodes(pool, nodes);
    throw;
  }
  GiveBackNodes(pool, nodes);
  RestoreStringStack(mark);
  return 0;
}

int32_t LockCommandEntry(ORXValue* const* references, int32_t count, int32_t mode,
                         const ORXValue* timeout) {
  try {
    return LockCommand(references, count, mode, timeout);
  } catch (...) {
    LockPool* pool = CurrentLockPool();
    if (pool != nullptr && HoldsPool(pool)) ReleasePoolLock(pool);
    throw;
  }
}

namespace {
// Recovery gives up the locks of a job through this.
[[maybe_unused]] const bool kLent = [] {
  gDbUpcalls.releaseJobLocks = &ReleaseJobLocks;
  return true;
}();
}  // namespace

}  // namespace orx
