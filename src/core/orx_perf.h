// orx_perf.h - the performance counters: a 120-byte block made when the VM
// is created, beginning with the version text, then 14 running counters and
// 14 per-second values that $VIEW reads. Raisers on any thread add with an
// atomic add; while no block exists (before VM creation) they add nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace orx {

enum PerfCounter : int {
  kPerfBlocksRead = 0,
  kPerfBlocksWrite = 1,
  kPerfBlocksAllocated = 2,
  kPerfBlocksFreed = 3,
  kPerfDatafileExpandMB = 4,
  kPerfGlobalsRead = 5,
  kPerfGlobalsWrite = 6,
  kPerfGlobalsKill = 7,
  kPerfLocalsRead = 8,
  kPerfLocalsWrite = 9,
  kPerfLocalsKill = 10,
  kPerfBlockSplit = 11,
  kPerfJournalBytes = 12,
  kPerfRoutineRead = 13,
  kPerfCounterCount = 14,
};

struct PerfCounters {
  char versionText[8];                                 // "1.32 64" and its NUL
  std::atomic<uint32_t> running[kPerfCounterCount];    // raised by the engine
  uint32_t perSecond[kPerfCounterCount];               // set once a second by the sampler
};
static_assert(sizeof(PerfCounters) == 120);

// The block in force, or null; VM creation installs one, release removes it.
extern std::atomic<PerfCounters*> gPerfCounters;

inline void RaisePerfCounter(PerfCounter counter, uint32_t n = 1) {
  if (PerfCounters* block = gPerfCounters.load(std::memory_order_acquire)) {
    block->running[counter].fetch_add(n, std::memory_order_relaxed);
  }
}

}  // namespace orx
