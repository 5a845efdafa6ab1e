// orx_ssvn.cpp - the structured system variables (contract in orx_ssvn.h).
//
// Not built yet: every operation raises UNIMPLEMENTED from its own place
// until the structured system variables land.
#include "func/orx_ssvn.h"

#include "rt_error.h"

namespace orx {

const ORXValue* SsvnValue(ORXValue*, StringStackMark*) { ORX_UNIMPLEMENTED(UnimplSsvnValue); }

const ORXValue* SsvnGet(ORXValue*, StringStackMark*, int32_t) { ORX_UNIMPLEMENTED(UnimplSsvnGet); }

const ORXValue* SsvnData(ORXValue*, StringStackMark*, const ORXValue**) { ORX_UNIMPLEMENTED(UnimplSsvnData); }

const ORXValue* SsvnOrder(ORXValue*, const ORXValue*, StringStackMark*) { ORX_UNIMPLEMENTED(UnimplSsvnOrder); }

const ORXValue* SsvnQuery(ORXValue*, const ORXValue*, StringStackMark*) { ORX_UNIMPLEMENTED(UnimplSsvnQuery); }

void SsvnKill(ORXValue*) { ORX_UNIMPLEMENTED(UnimplSsvnKill); }

void SsvnSet(ORXValue*, const ORXValue*) { ORX_UNIMPLEMENTED(UnimplSsvnSet); }

}  // namespace orx
