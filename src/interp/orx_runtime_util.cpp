// orx_runtime_util.cpp - the reference dispatchers (contract in
// orx_runtime_util.h).
//
// Not built yet: RefSet and RefValue raise UNIMPLEMENTED from their own places until the
// interpreter's variable layers land.
#include "interp/orx_runtime_util.h"

#include "rt_error.h"

namespace orx {

void RefSet(ORXValue*, const ORXValue*) { ORX_UNIMPLEMENTED(UnimplRefSet); }

const ORXValue* RefValue(const ORXValue*, StringStackMark*) { ORX_UNIMPLEMENTED(UnimplRefValue); }

}  // namespace orx
