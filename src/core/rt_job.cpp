// rt_job.cpp - the job record, its frame stack and its storage area.
//
// The frames and the storage area are allocated once, when the record is
// built; both are freed at VM release, with the heap texts the frames hold.
#include "core/rt_job.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/rt_system_area.h"
#include "rt_error.h"

namespace orx {

namespace {

// Builds, resets and frees the one record that gJobRecord points to. BuildJobRecord publishes it
// with its heap not yet laid out; PrepareJobStorage then runs InitJobRecord and sets storageReady,
// after which the inline accessors in the header bypass both. ReleaseJobRecord clears the pointer,
// so a later call builds afresh.
constexpr uint32_t kDefaultFrameCount = 1024;
constexpr uint64_t kDefaultProcessStorage = 8ull * 1048576;

void CopyDefaultNamespace(JobRecord& job) {
  const SystemArea* area = GetSystemArea(nullptr);
  if (area != nullptr && area->defaultNamespaceLength != 0) {
    job.namespaceLength = area->defaultNamespaceLength;
    std::memcpy(job.namespaceName, area->defaultNamespace, area->defaultNamespaceLength);
  } else {
    // No terminator is copied: namespaceLength alone bounds the name.
    job.namespaceLength = 4;
    std::memcpy(job.namespaceName, "%SYS", 4);
  }
}

void FreeFrameTexts(JobFrame& frame) {
  FreeHeapText(frame.codeText);
  FreeHeapText(frame.errorECode);
  FreeHeapText(frame.errorPlace);
  FreeHeapText(frame.errorMCode);
  FreeHeapText(frame.eTrap);
  FreeHeapText(frame.nakedCopy);
}

}  // namespace

JobRecord* gJobRecord = nullptr;
uint64_t gLocalBindingEpoch = 1;

JobRecord* BuildJobRecord() {
  if (gJobRecord != nullptr) return gJobRecord;
  const SystemArea* area = GetSystemArea(nullptr);
  // Zero counts as unset, for each setting separately: frameCount 0 with processStorage 4194304
  // gives 1024 frames and a 4 MiB area.
  const uint32_t frameCount = area && area->frameCount ? area->frameCount : kDefaultFrameCount;
  const uint64_t storageSize = area && area->processStorage ? area->processStorage
                                                            : kDefaultProcessStorage;
  auto* job = new (std::nothrow) JobRecord{};
  // Each allocation is tried only if the one before succeeded, so a null storage stands for a
  // failure of any of the three.
  JobFrame* frames = job ? new (std::nothrow) JobFrame[frameCount] : nullptr;
  auto* storage = frames ? static_cast<uint8_t*>(std::calloc(1, storageSize)) : nullptr;
  if (storage == nullptr) {
    delete[] frames;
    delete job;
    throw RaiseZError(ZErrorCode::Memory, place::JobRecordNoMemory);
  }
  job->jobNumber = static_cast<uint32_t>(::getpid());
  job->frameCount = frameCount;
  job->frames = frames;
  job->storageSize = storageSize;
  job->storage = storage;
  if (area != nullptr) {
    job->nullSubscripts = area->nullSubscripts;
    job->trapOnEof = area->trapOnEof;
  }
  CopyDefaultNamespace(*job);
  // Published last: a failed build leaves the pointer null and the next call tries again.
  gJobRecord = job;
  return job;
}

void InitJobRecord(SharedDynMem& heap, JobRecord& job, bool create, uint64_t size) {
  if (!create) {
    heap.area = job.storage;
    heap.header = job.storage;
    return;
  }
  // Bindings noted under the old epoch may point into the heap about to be overwritten.
  InvalidateLocalBindings();
  if (!StorageInit(&heap, job.storage, size)) {
    throw RaiseZError(ZErrorCode::Memory, place::JobRecordNoMemory);
  }
  job.namespaceLength = 0;
  std::memset(job.namespaceName, 0, sizeof job.namespaceName);
  JobFrame& base = job.frames[0];
  // Must precede the assignment below, which overwrites the owning pointers and would leak their
  // texts.
  FreeFrameTexts(base);
  base = JobFrame{};
  base.stringMark = reinterpret_cast<uint64_t>(MarkStringStack());
  CopyDefaultNamespace(job);
  job.namespaceIndex = -1;
}

SharedDynMem* PrepareJobStorage() {
  JobRecord* job = CreateJobRecord();
  if (!job->storageReady) {
    InitJobRecord(job->heap, *job, true, job->storageSize);
    // Set only after the set-up returns, so one that throws is repeated on the next call.
    job->storageReady = true;
  }
  return &job->heap;
}

void ReleaseJobRecord() {
  if (gJobRecord == nullptr) return;
  InvalidateLocalBindings();
  // Covers the whole array, not just levels up to frameLevel, and comes before delete[], because
  // JobFrame has no destructor to free its texts.
  for (uint32_t level = 0; level < gJobRecord->frameCount; ++level) FreeFrameTexts(gJobRecord->frames[level]);
  delete[] gJobRecord->frames;
  std::free(gJobRecord->storage);
  delete gJobRecord;
  gJobRecord = nullptr;
  gDeepestFrameLevel = 0;
}

}  // namespace orx
