// orx_view_dump.cpp - the $VIEW("DUMP") group (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewDump(uint32_t, const ORXValue* const*) { ORX_UNIMPLEMENTED(UnimplViewDump); }

}  // namespace orx
