// rt_job_table.h - the job table: the jobs of the process with their
// transaction state, and the $ZPARENT and $ZCHILD words kept beside it.
//
// The table is an array of `capacity` slots. Used slots stay at the front in
// ascending order of job number (unsigned), free slots (job number
// 0xFFFFFFFF) after them, so every scan stops at the first free slot. The
// library runs one job and nothing sets the capacity, so it is 0: the table
// has no slot, registration finds no room, every count is 0 and every scan
// ends at once. The operations work over any capacity all the same
// (InitJobTableWithCapacity builds one of another size).
//
// Every read and write of the slots happens under spin lock 4 (mutex_job);
// the lock is released on every way out, errors included. The table is built
// at VM creation and freed at VM release, on the job's thread; the
// operations may be called from any thread of the VM.
#pragma once

#include <cstddef>
#include <cstdint>

struct ORXValue;

namespace orx {

inline constexpr uint32_t kFreeJobNumber = 0xFFFFFFFFu;

// One slot, 20 bytes without padding:
//   offset  size  field
//   0       4     job number (0xFFFFFFFF: free)
//   4       4     transaction flag (1 while the job is inside a transaction)
//   8       4     transaction level (the job's $TLEVEL, written by the
//                 transaction code; nothing in the table reads it)
//   12      8     transaction stamp (written by the transaction code)
#pragma pack(push, 1)
struct JobSlot {
  uint32_t jobNumber = kFreeJobNumber;
  uint32_t inTransaction = 0xFFFFFFFFu;
  uint32_t level = 0xFFFFFFFFu;
  uint64_t transactionStamp = ~uint64_t{0};
};
#pragma pack(pop)
static_assert(sizeof(JobSlot) == 20);
static_assert(offsetof(JobSlot, inTransaction) == 4);
static_assert(offsetof(JobSlot, transactionStamp) == 12);

// The capacity of the library's table: nothing sets it.
inline constexpr int32_t kJobTableCapacity = 0;

// Builds the table with the library's capacity: every slot free (all bytes
// 0xFF). Raises 34 JOB (rt_job*1551) when the memory cannot be had. A table
// built before is replaced.
void InitJobTable();
// The same with another capacity; a negative one cannot be had (JOB).
void InitJobTableWithCapacity(int32_t capacity);
// VM release: frees the table; afterwards it behaves as a table of capacity 0.
void ReleaseJobTable();
// True between InitJobTable and ReleaseJobTable.
bool IsJobTableInitialised();

// Enters a job; returns its number, or 0 when no slot is free. Waits first
// while the system area's job-start freeze word is set (1 ms sleeps; a break
// on the interruptible thread raises INTERRUPT). An entry of the same number
// is not looked for.
uint32_t RegisterJob(uint32_t jobNumber);
// The number of used slots, pushed as an int32 value.
ORXValue* CountJobs();
// The capacity, pushed as an int32 value.
ORXValue* GetMaxJobs();
// The number of used slots whose transaction flag is set.
int32_t CountJobsInTransaction();
// The smallest job number in the table above the given one; 0 when none.
uint32_t NextJob(uint32_t jobNumber);
// Sets the job's transaction flag. Returns 1 when some slot had its flag set
// before the call, else 0: the caller then appends the journal marker of a
// first transaction (JournalAppendJobMark with its thread id), since no
// transaction was open before this point.
uint32_t MarkJobInTransaction(uint32_t jobNumber);
// The job's transaction ended (outermost commit, rollback): clears its
// transaction flag and its transaction stamp. A job not in the table
// changes nothing.
void ClearJobTransaction(uint32_t jobNumber);
// The transaction code keeps the job's slot in step: its level field
// follows $TLEVEL; its stamp is the transaction's while one is open and 0
// otherwise. A job not in the table changes nothing.
void SetJobTransactionLevel(uint32_t jobNumber, uint32_t level);
void SetJobTransactionStamp(uint32_t jobNumber, uint64_t stamp);

// Takes the table's lock and releases it: no other thread is inside the
// table when this returns.
void SyncJobTable();
// A copy of slot `index` taken under the table's lock; false outside the
// capacity.
bool ReadJobSlot(int32_t index, JobSlot* out);

// $ZPARENT and $ZCHILD, pushed as int64 values. VM creation sets the
// $ZPARENT word to 0; nothing sets the $ZCHILD word.
ORXValue* GetZParent();
ORXValue* GetZChild();
void SetZParent(uint32_t value);

// Orders two slots by job number as unsigned numbers: -1, 0 or 1.
int CompareJobSlots(const JobSlot& a, const JobSlot& b);

}  // namespace orx
