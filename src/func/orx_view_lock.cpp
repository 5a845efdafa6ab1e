// orx_view_lock.cpp - the $VIEW("LOCK") group (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewLock(uint32_t, const ORXValue* const*) { ORX_UNIMPLEMENTED(UnimplViewLock); }

}  // namespace orx
