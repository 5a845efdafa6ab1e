// orx_view_device.cpp - the $VIEW("DEV") group (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewDevice(uint32_t, const ORXValue* const*) { ORX_UNIMPLEMENTED(UnimplViewDevice); }

}  // namespace orx
