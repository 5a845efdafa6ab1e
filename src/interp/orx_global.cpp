// orx_global.cpp - the global access layer (contract in orx_global.h).
//
// Not built yet: the operations raise UNIMPLEMENTED from their own places
// until the global layer lands.
#include "interp/orx_global.h"

#include "rt_error.h"

namespace orx {

const ORXValue* GlobalGet(ORXValue*, StringStackMark*) { ORX_UNIMPLEMENTED(UnimplGlobalGet); }

const ORXValue* GlobalGetOrEmpty(ORXValue*, StringStackMark*, bool) { ORX_UNIMPLEMENTED(UnimplGlobalGetOrEmpty); }

const ORXValue* GlobalData(ORXValue*, StringStackMark*, const ORXValue**) { ORX_UNIMPLEMENTED(UnimplGlobalData); }

const ORXValue* GlobalOrder(ORXValue*, const ORXValue*, StringStackMark*) { ORX_UNIMPLEMENTED(UnimplGlobalOrder); }

const ORXValue* GlobalQuery(ORXValue*, const ORXValue*, StringStackMark*) { ORX_UNIMPLEMENTED(UnimplGlobalQuery); }

const ORXValue* GlobalIncrement(ORXValue*, const ORXValue*, StringStackMark*) {
  ORX_UNIMPLEMENTED(UnimplGlobalIncrement);
}

void GlobalSet(ORXValue*, const ORXValue*) { ORX_UNIMPLEMENTED(UnimplGlobalSet); }

void GlobalSetBit(ORXValue*, const ORXValue*, const ORXValue*) { ORX_UNIMPLEMENTED(UnimplGlobalSetBit); }

}  // namespace orx
