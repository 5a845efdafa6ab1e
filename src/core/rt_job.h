// rt_job.h - the job record: the state of the one M job the VM runs.
//
// One record per VM, built at VM creation (or on first use) and freed at
// release: a header (frame level, job number, transaction level and stamp,
// switches, current namespace), the frame stack of FrameCount frames, and
// the job's storage area, a heap in which its local variables live. Job
// thread only.
#pragma once

#include <cstdint>

#include "core/rt_storage.h"
#include "core/rt_job_frame.h"

namespace orx {

struct JobRecord {
  uint32_t frameLevel = 0;        // index of the current frame (0: the base frame)
  uint32_t jobNumber = 0;         // the operating-system process id
  uint32_t nullSubscripts = 0;    // copied from the system area; $VIEW may change it
  uint32_t tlevel = 0;            // $TLEVEL
  uint64_t transactionStamp = 0;  // stamp of the open transaction
  uint32_t journalSwitch = 1;     // updates of this job are journaled
  uint32_t trapOnEof = 1;
  uint16_t namespaceLength = 0;   // current namespace, up to 31 bytes
  char namespaceName[31] = {};
  int32_t namespaceIndex = -1;    // index in the database table; -1 until ZNSPACE

  uint32_t frameCount = 0;        // frames in `frames`
  JobFrame* frames = nullptr;     // frames[0] is the base frame
  uint64_t storageSize = 0;       // bytes of the storage area
  uint8_t* storage = nullptr;     // the area behind the frames
  LocalVarsMemory heap;           // the job's heap over `storage`
  bool storageReady = false;
};

// The job record once built (null before and after release). Every local
// access asks for it, so the common case is an inline load; the building
// and the first set-up of the heap stay out of line.
extern JobRecord* gJobRecord;
// The two slow paths below: the record built, its heap set up.
JobRecord* BuildJobRecord();
SharedDynMem* PrepareJobStorage();

// The job record, built on the first call from the system area's FrameCount
// and ProcessStorage (the defaults when no system area exists). Raises 20
// MEMORY when the machine cannot supply the frames or the storage.
inline JobRecord* CreateJobRecord() { return gJobRecord != nullptr ? gJobRecord : BuildJobRecord(); }
// The job record, or null before it was built.
inline JobRecord* CurrentJobRecord() { return gJobRecord; }
// Builds the record if needed and sets its heap up (first call); returns the
// job's heap.
inline SharedDynMem* InitJobStorage() {
  JobRecord* job = gJobRecord;
  return job != nullptr && job->storageReady ? &job->heap : PrepareJobStorage();
}
// Points the heap at the storage area; with create, lays an empty heap out
// over `size` bytes, resets frame 0 and the namespace ("%SYS" or the system
// area's default, index -1).
void InitJobRecord(SharedDynMem& heap, JobRecord& job, bool create, uint64_t size);
// VM release: frees the frames' texts, the storage and the record.
void ReleaseJobRecord();

// Raised whenever a local name may come to live elsewhere or a local
// variable node may be freed: a NEW of any form, a formal parameter bound, a
// level with scope of its own left, a KILL, the heap laid out again. What
// remembers where a name lives, or which node holds it, trusts that only at
// the epoch it noted it. Starts above 0, so a zeroed note is never current.
// Job thread only.
extern uint64_t gLocalBindingEpoch;
inline void InvalidateLocalBindings() { ++gLocalBindingEpoch; }

// The frame of the current level (the record must exist).
inline JobFrame& CurrentFrame(JobRecord& job) { return job.frames[job.frameLevel]; }

}  // namespace orx
