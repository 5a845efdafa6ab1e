// orx_global.cpp - the global access layer (contract in orx_global.h).
//
// Not built yet: the operations raise UNIMPLEMENTED from their own places
// until the global layer lands.
#include "interp/orx_global.h"

#include "rt_error.h"

namespace orx {

void GlobalSet(ORXValue*, const ORXValue*) { ORX_UNIMPLEMENTED(UnimplGlobalSet); }

void GlobalSetBit(ORXValue*, const ORXValue*, const ORXValue*) { ORX_UNIMPLEMENTED(UnimplGlobalSetBit); }

}  // namespace orx
