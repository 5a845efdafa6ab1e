// orx_view_process.cpp - the $VIEW("PROC") group (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewProcess(uint32_t, const ORXValue* const*) { ORX_UNIMPLEMENTED(UnimplViewProcess); }

}  // namespace orx
