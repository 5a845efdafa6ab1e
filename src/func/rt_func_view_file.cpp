// rt_func_view_file.cpp - the $VIEW("FILE") group (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewFileSystem(uint32_t, const ORXValue* const*) { ORX_UNIMPLEMENTED(UnimplViewFile); }

}  // namespace orx
