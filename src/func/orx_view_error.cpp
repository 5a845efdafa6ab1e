// orx_view_error.cpp - the $VIEW("ERR") group (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewError(uint32_t, const ORXValue* const*) { ORX_UNIMPLEMENTED(UnimplViewError); }

}  // namespace orx
