// rt_func_view_perf.cpp - the $VIEW("PERF") group (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewPerf(uint32_t, const ORXValue* const*) { ORX_UNIMPLEMENTED(UnimplViewPerf); }

}  // namespace orx
