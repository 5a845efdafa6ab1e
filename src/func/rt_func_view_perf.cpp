// rt_func_view_perf.cpp - the $VIEW("PERF") group (contract in
// orx_view_groups.h): the performance counters.
//
//   n  argc  result
//   1  2     14, the number of counters, int32
//   2  3     per-second value of counter argument 2 (1 to 14), int32 of the
//            u32 (atomic load); 0 while no counter block exists
//   3  3     name of counter argument 2
//   4  3     help text of counter argument 2
//
// The dispatcher hands over the whole call: argc below 2, any other n, a
// wrong argc and a counter outside 1 to 14 raise FUNCTION. The per-second
// values are written by the sampler (core/orx_perf_sampler.h) once a second.
//
// Job thread only.
#include "func/rt_func_view_perf.h"

#include <atomic>
#include <iterator>

#include "core/orx_perf.h"
#include "func/orx_view_args.h"
#include "func/orx_view_groups.h"
#include "rt_error.h"

namespace orx {

namespace {

struct PerfCounterText {
  const char* name;
  const char* help;
};

// In the order of PerfCounter. The fourth help text has no final full stop.
constexpr PerfCounterText kPerfCounterTexts[] = {
    {"Blocks read/sec",
     "Blocks read/sec - this shows the frequency of reading blocks from the database file."},
    {"Blocks write/sec",
     "Blocks write/sec - this shows the frequency of writing blocks to the database file by the "
     "write daemon."},
    {"Blocks allocated/sec",
     "Blocks allocated/sec - this shows the frequency of allocating blocks in the database files."},
    {"Blocks freed/sec",
     "Blocks freed/sec - this shows the frequency of freeing blocks in the database files"},
    {"Datafile expand MB/sec",
     "Datafile expand MB/sec - this shows a database files expansion speed."},
    {"Globals read/sec",
     "Globals read/sec - this shows the frequency of global variables reading."},
    {"Globals write/sec",
     "Globals write/sec - this shows the frequency of global variables writing."},
    {"Globals kill/sec",
     "Globals kill/sec - this shows the frequency of global variables deletion."},
    {"Locals read/sec", "Locals read/sec - this shows the frequency of local variables reading."},
    {"Locals write/sec",
     "Locals write/sec - this shows the frequency of local variables writing."},
    {"Locals kill/sec",
     "Locals kill/sec - this shows the frequency of local variables deletion."},
    {"Block split/sec",
     "Block split/sec - this shows the frequency of database block splitting."},
    {"Journal write Bytes/sec",
     "Journal write Bytes/sec - this shows the journal write speed."},
    {"Routine read/sec",
     "Routine read/sec - this shows the frequency of bytecode loading into the routine cache."},
};
static_assert(std::size(kPerfCounterTexts) == kPerfCounterCount);

bool IsCounterIndex(int32_t index) { return index >= 0 && index < kPerfCounterCount; }

int32_t PerSecondValue(int32_t index) {
  PerfCounters* block = gPerfCounters.load(std::memory_order_acquire);
  if (block == nullptr) return 0;
  return static_cast<int32_t>(
      std::atomic_ref<uint32_t>(block->perSecond[index]).load(std::memory_order_relaxed));
}

}  // namespace

const char* PerfCounterName(int32_t index) { return IsCounterIndex(index) ? kPerfCounterTexts[index].name : ""; }

const char* PerfCounterHelp(int32_t index) { return IsCounterIndex(index) ? kPerfCounterTexts[index].help : ""; }

const ORXValue* ViewPerf(uint32_t argc, const ORXValue* const* args) {
  if (argc < 2) throw RaiseZError(ZErrorCode::Function, place::ViewPerfArgumentCount);
  const int32_t n = ViewArgInt32(args, 1);
  if (n < 1 || n > 4) throw RaiseZError(ZErrorCode::Function, place::ViewPerfNoSuchFunction);
  if (argc != (n == 1 ? 2u : 3u)) throw RaiseZError(ZErrorCode::Function, place::ViewPerfArgumentCount);
  if (n == 1) return PushInt32(kPerfCounterCount);
  const int32_t counter = ViewArgInt32(args, 2);  // 1 to 14
  if (counter < 1 || counter > kPerfCounterCount) {
    throw RaiseZError(ZErrorCode::Function, place::ViewPerfBadCounter);
  }
  const int32_t index = counter - 1;
  switch (n) {
    case 2:
      return PushInt32(PerSecondValue(index));
    case 3:
      return PushCString(PerfCounterName(index));
    default:
      return PushCString(PerfCounterHelp(index));
  }
}

}  // namespace orx
