// rt_func_view_perf.h - names and help texts of the performance counters,
// as $VIEW("PERF",3) and $VIEW("PERF",4) give them.
#pragma once

#include <cstdint>

namespace orx {

// The name and the help text of counter `index` (0 to 13, the order of
// PerfCounter); "" for any other index.
const char* PerfCounterName(int32_t index);
const char* PerfCounterHelp(int32_t index);

}  // namespace orx
