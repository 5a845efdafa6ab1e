// orx_perf.cpp - the pointer to the performance counters in force.
#include "core/orx_perf.h"

namespace orx {

std::atomic<PerfCounters*> gPerfCounters{nullptr};

}  // namespace orx
