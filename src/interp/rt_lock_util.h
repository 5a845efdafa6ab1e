// rt_lock_util.h - LOCK and the lock table.
//
// LOCK reserves names (local variable names, global references with
// subscripts) for a job. The reservations are the entries of the lock table,
// a name tree (core/rt_name_tree.h) that lives in one storage heap of its
// own, the lock pool, built by the first lock operation:
//
//   pool block (lock-area megabytes x 2^20 + 60 bytes, from the C heap)
//   offset  size  field
//   0       8     root link of the lock table (kNullOffset: empty)
//   8       ...   a storage heap (core/rt_storage.h) in which every table
//                 node and every owner record lives; its offsets count from
//                 byte 8 of the block
//
// A table entry is a LinearName node: the local's name, or "|" namespace "|"
// name for a global (the job's current namespace when the reference names
// none), then the encoded subscripts. Its value link points to the entry's
// owner record (14 bytes, packed, little-endian):
//
//   offset  size  field
//   0       4     job: the thread id of the owner (its spin-lock owner id)
//   4       8     stamp: the owner's transaction stamp when it took the entry
//   12      2     count: the incremental lock count, 1 when created
//
// Conflict rule: a name is free for a job when the nearest entry among the
// name itself and its ancestors belongs to that job, or when none of them
// exists and no descendant belongs to another job.
//
// Invariants: every entry has an owner record and a count of at most 65,535;
// an entry of count 0 exists only while its owner's transaction that took it
// is open; a node is in the table or in the hands of the one LOCK that built
// it, never both.
//
// Concurrency: spin lock 0 ("mutex_lock") guards the pool and the table.
// LOCK holds it only inside one attempt, never while it sleeps. The pool's
// held flag tells nested code of the holding thread that the lock is already
// taken (plain LOCK releasing the thread's entries, say); it is set and read
// only by the thread that owns spin lock 0. Waits poll the break flag
// (INTERRUPT). Any thread of the VM may call in; the LOCK command itself
// runs on the job's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/rt_storage.h"
#include "rt_var.h"

namespace orx {

// Owner record fields.
namespace lock_owner {
inline constexpr uint32_t kJob = 0;
inline constexpr uint32_t kStamp = 4;
inline constexpr uint32_t kCount = 12;
inline constexpr uint32_t kSize = 14;
}  // namespace lock_owner

// The highest count of an entry: LOCK + beyond it raises COMMAND.
inline constexpr uint32_t kMaxLockCount = 65535;
// The most references one LOCK argument may name.
inline constexpr int32_t kMaxLockReferences = 255;
// Bytes of the pool block beyond the lock area's megabytes: the root link
// and the heap's own slack.
inline constexpr uint64_t kLockPoolExtra = 60;
inline constexpr uint64_t kLockRootLinkSize = 8;

// LOCK modes: plain LOCK (also argumentless), LOCK +, LOCK -.
enum LockMode : int32_t { kLockPlain = 0, kLockIncrement = 1, kLockDecrement = 2 };

// The lock pool: the heap (its area starts at byte 8 of the block), the
// block, and the held flag.
class LockPool : public LocksMemory {
 public:
  // Formats the block `memory` of `size` bytes as an empty pool (format:
  // root link none, an empty heap over the rest) or adopts a pool already
  // formatted there. False when the block cannot hold a heap.
  virtual bool InitPool(uint8_t* memory, bool format, uint64_t size);

  uint64_t* RootLink() { return reinterpret_cast<uint64_t*>(block); }

  uint8_t* block = nullptr;
  uint64_t blockSize = 0;
  std::atomic<uint32_t> held{0};
  // Nodes that LOCKs in progress built and that are in no table yet, and
  // the part of them whose LOCK waits for room without a time-out. Read and
  // written only under spin lock 0. A LOCK whose wait for room only nodes of
  // such waiters and entries of its own job stand in the way of can never
  // be satisfied: it ends with the lock area's error.
  uint64_t pendingNodes = 0;
  uint64_t stalledNodes = 0;
};

// The pool, built on the first call from the system area's lock-area size
// (1 MB without a system area). A block that cannot be had is the fatal
// system error 14, logged and thrown as `exception`.
LockPool* GetLockPool();
// The pool, or null while none was built (readers that must not build one).
LockPool* CurrentLockPool();
// VM release: frees the pool and every entry in it; the next lock operation
// builds a new one. The caller released the job's entries first.
void FreeLockPool();

// 1 when the caller may work on the table: at once when this thread holds
// the pool already (held flag), else after taking spin lock 0 (recursively
// when the thread owns it) within 100 ms; sets the held flag. 0 when the
// lock could not be had in time. A 1 is paired with UnlockPool.
int32_t TryLockPool(LockPool* pool);
// Undoes a TryLockPool that returned 1 (clears the held flag and releases
// spin lock 0 once).
void UnlockPool(LockPool* pool);

// The interpreter's entry: LockCommand; when an error passes, spin lock 0 is
// released if the held flag says this thread still has it.
int32_t LockCommandEntry(ORXValue* const* references, int32_t count, int32_t mode,
                         const ORXValue* timeout);

// One LOCK argument list: `count` references (0 to 255; local or global,
// subscripts canonic; 0 with mode 0 is the argumentless LOCK), mode
// (LockMode), timeout in seconds or null. Returns 0.
//   - Timeout: its numeric interpretation in seconds, as whole milliseconds
//     (truncated, saturated to 32 bits). With one, $TEST becomes 1 and, when
//     the time runs out, 0. A time-out of 0 makes exactly one attempt; a
//     negative one makes none (the table is left alone, $TEST 0). Deadlines
//     are on the monotonic clock. Without a timeout LOCK waits until it is
//     granted or a break (INTERRUPT, rt_dev_con*196) ends it.
//   - A full pool: a timed LOCK waits for room until its deadline ($TEST
//     0). An untimed one waits while room may still come: while another job
//     holds an entry, or another LOCK in progress holds nodes it will either
//     enter into the table or give back. When neither is so (every entry is
//     the job's own and nobody else is building), nothing could ever make
//     room: the lock area's error, STORE (rt_lock_util*1010), with a log
//     line, nothing granted by this call; the entries the job held before
//     stay held.
//   - Plain LOCK with references: the thread's entries are released (once),
//     then it works as LOCK +; when the pool has no room for its nodes and
//     the time-out is not negative, the release comes before the nodes are
//     built, since it gives room back. Argumentless LOCK releases them and is
//     done.
//   - LOCK +: granted all together or not at all; a new entry has count 1,
//     an entry of the job's own is raised by 1 (COMMAND at
//     rt_lock_util*1086, nothing granted, when that passes 65,535).
//   - LOCK -: each of the job's entries is lowered by 1; at 0 it goes,
//     unless it was taken in the transaction still open (same stamp, $TLEVEL
//     above 0): then it stays with count 0 until the transaction ends.
// Errors: COMMAND (rt_lock_util*946) for a structured system variable;
// STORE (rt_lock_util*1010) for a full lock area (above); Linearize's NAME
// and SUBSCRIPT; INTERRUPT. Nothing is granted by the
// failing call and every node it built goes back to the pool.
int32_t LockCommand(ORXValue* const* references, int32_t count, int32_t mode,
                    const ORXValue* timeout);

// Removes every entry of the calling thread (plain LOCK, VM release).
void ReleaseThreadLocks();
// Removes every entry whose stamp is `stamp` (end of the outermost
// transaction, rollback).
void ReleaseJobLocks(uint64_t stamp);

// Tests an owner record.
using LockPredicate = bool (*)(const uint8_t* owner);
// The owner is the thread's job number / carries the thread's job stamp
// (the fields ReleaseThreadLocks and ReleaseJobLocks set).
bool IsOwnLock(const uint8_t* owner);
bool IsJobStampLock(const uint8_t* owner);
// Takes the pool (unless this thread holds it), removes every entry whose
// owner satisfies the predicate, frees their nodes and owner records, and
// releases the pool if it took it. INTERRUPT while waiting for the pool.
void RemoveLocksWhere(LockPool* pool, uint64_t* root, LockPredicate predicate);

// One entry as the readers see it.
struct LockEntryView {
  const uint8_t* node;  // the LinearName (FormatLinearName gives its text)
  uint8_t* owner;       // the owner record
  uint32_t job;
  uint64_t stamp;
  uint16_t count;
};
// Calls visit for every entry in key order while holding the pool (taken as
// RemoveLocksWhere takes it). Nothing happens while no pool exists. The
// visitor must not change the table.
void ForEachLockEntry(const std::function<void(const LockEntryView&)>& visit);

}  // namespace orx
