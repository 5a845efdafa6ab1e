// rt_job_table.cpp - the job table (contract in rt_job_table.h).
//
// Invariants, each holding whenever spin lock 4 is free:
//   - slots[0 .. used) hold jobs in ascending unsigned order of job number,
//     slots[used .. capacity) are free (job number 0xFFFFFFFF);
//   - slots is null exactly when capacity is 0.
// The capacity and the slot pointer change only under the same lock, so a
// scan on another thread sees either the old table or the new one, whole.
#include "core/rt_job_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "core/rt_dev_con.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

// Guarded by spin lock 4.
JobSlot* gSlots = nullptr;
int32_t gCapacity = 0;

std::atomic<bool> gInitialised{false};
std::atomic<uint32_t> gZParent{0};
std::atomic<uint32_t> gZChild{0};

bool IsUsed(const JobSlot& slot) { return slot.jobNumber != kFreeJobNumber; }

// While the job-start freeze word is set, no job enters the table.
void WaitWhileJobStartFrozen() {
  const SystemArea* area = GetSystemArea(nullptr);
  if (area == nullptr) return;
  while (area->jobStartFreeze.load(std::memory_order_acquire) != 0) {
    CheckBreak();
    platform::SleepMs(1);
  }
}

}  // namespace

void InitJobTableWithCapacity(int32_t capacity) {
  if (capacity < 0) throw RaiseZError(ZErrorCode::Job, place::JobTableNoMemory);
  JobSlot* slots = nullptr;
  if (capacity > 0) {
    slots = new (std::nothrow) JobSlot[static_cast<size_t>(capacity)];
    if (slots == nullptr) throw RaiseZError(ZErrorCode::Job, place::JobTableNoMemory);
    // A free slot is all 0xFF bytes, its unused and stamp fields included.
    std::memset(static_cast<void*>(slots), 0xFF, sizeof(JobSlot) * static_cast<size_t>(capacity));
  }
  JobSlot* old = nullptr;
  {
    SpinLockGuard lock(kMutexJob);
    old = gSlots;
    gSlots = slots;
    gCapacity = capacity;
  }
  delete[] old;
  gInitialised.store(true, std::memory_order_release);
}

void InitJobTable() { InitJobTableWithCapacity(kJobTableCapacity); }

void ReleaseJobTable() {
  JobSlot* old = nullptr;
  {
    SpinLockGuard lock(kMutexJob);
    old = gSlots;
    gSlots = nullptr;
    gCapacity = 0;
  }
  delete[] old;
  gInitialised.store(false, std::memory_order_release);
}

bool IsJobTableInitialised() { return gInitialised.load(std::memory_order_acquire); }

uint32_t RegisterJob(uint32_t jobNumber) {
  WaitWhileJobStartFrozen();
  SpinLockGuard lock(kMutexJob);
  JobSlot* end = gSlots + gCapacity;
  JobSlot* free = std::find_if(gSlots, end, [](const JobSlot& s) { return !IsUsed(s); });
  if (free == end) return 0;
  free->jobNumber = jobNumber;
  free->inTransaction = 0;
  std::sort(gSlots, end,
            [](const JobSlot& a, const JobSlot& b) { return CompareJobSlots(a, b) < 0; });
  return jobNumber;
}

ORXValue* CountJobs() {
  int32_t used = 0;
  {
    SpinLockGuard lock(kMutexJob);
    for (int32_t i = 0; i < gCapacity; ++i) used += IsUsed(gSlots[i]) ? 1 : 0;
  }
  return PushInt32(used);
}

ORXValue* GetMaxJobs() {
  int32_t capacity = 0;
  {
    SpinLockGuard lock(kMutexJob);
    capacity = gCapacity;
  }
  return PushInt32(capacity);
}

int32_t CountJobsInTransaction() {
  SpinLockGuard lock(kMutexJob);
  int32_t count = 0;
  for (int32_t i = 0; i < gCapacity; ++i) {
    if (IsUsed(gSlots[i]) && gSlots[i].inTransaction != 0) ++count;
  }
  return count;
}

uint32_t NextJob(uint32_t jobNumber) {
  SpinLockGuard lock(kMutexJob);
  for (int32_t i = 0; i < gCapacity && IsUsed(gSlots[i]); ++i) {
    if (gSlots[i].jobNumber > jobNumber) return gSlots[i].jobNumber;
  }
  return 0;
}

uint32_t MarkJobInTransaction(uint32_t jobNumber) {
  bool anyInTransaction = false;
  {
    SpinLockGuard lock(kMutexJob);
    for (int32_t i = 0; i < gCapacity && IsUsed(gSlots[i]); ++i) {
      if (gSlots[i].inTransaction != 0) anyInTransaction = true;
      if (gSlots[i].jobNumber == jobNumber) gSlots[i].inTransaction = 1;
    }
  }
  return anyInTransaction ? 1 : 0;
}

namespace {

// The job's slot, found by binary search over the used slots (they are
// kept in ascending job-number order); null when the job has none. Spin
// lock 4 is held by the caller.
JobSlot* FindJobSlot(uint32_t jobNumber) {
  int32_t low = 0;
  int32_t high = 0;
  while (high < gCapacity && IsUsed(gSlots[high])) ++high;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (gSlots[mid].jobNumber == jobNumber) return &gSlots[mid];
    if (gSlots[mid].jobNumber < jobNumber) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

}  // namespace

void ClearJobTransaction(uint32_t jobNumber) {
  SpinLockGuard lock(kMutexJob);
  if (JobSlot* slot = FindJobSlot(jobNumber)) {
    slot->inTransaction = 0;
    slot->transactionStamp = 0;
  }
}

void SetJobTransactionLevel(uint32_t jobNumber, uint32_t level) {
  SpinLockGuard lock(kMutexJob);
  if (JobSlot* slot = FindJobSlot(jobNumber)) slot->level = level;
}

void SetJobTransactionStamp(uint32_t jobNumber, uint64_t stamp) {
  SpinLockGuard lock(kMutexJob);
  if (JobSlot* slot = FindJobSlot(jobNumber)) slot->transactionStamp = stamp;
}

void SyncJobTable() { SpinLockGuard lock(kMutexJob); }

bool ReadJobSlot(int32_t index, JobSlot* out) {
  SpinLockGuard lock(kMutexJob);
  if (out == nullptr || index < 0 || index >= gCapacity) return false;
  *out = gSlots[index];
  return true;
}

ORXValue* GetZParent() { return PushInt64(gZParent.load(std::memory_order_acquire)); }

ORXValue* GetZChild() { return PushInt64(gZChild.load(std::memory_order_acquire)); }

void SetZParent(uint32_t value) { gZParent.store(value, std::memory_order_release); }

int CompareJobSlots(const JobSlot& a, const JobSlot& b) {
  const uint32_t x = a.jobNumber;
  const uint32_t y = b.jobNumber;
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace orx
