// rt_func_view_db.cpp - the $VIEW("DB") group (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewDatabase(uint32_t, const ORXValue* const*) { ORX_UNIMPLEMENTED(UnimplViewDatabase); }

}  // namespace orx
