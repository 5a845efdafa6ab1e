// orx_view_log.cpp - the $VIEW("LOG") group (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewLog(uint32_t, const ORXValue* const*) { ORX_UNIMPLEMENTED(UnimplViewLog); }

}  // namespace orx
