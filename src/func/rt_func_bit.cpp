// rt_func_bit.cpp - bit strings of the $BIT family (contract in
// rt_func_bit.h).
//
// Not built yet: SET $BIT raises UNIMPLEMENTED from its own place until the
// bit-string functions land.
#include "func/rt_func_bit.h"

#include "rt_error.h"

namespace orx {

const ORXValue* FuncBitSet(const ORXValue* /*current*/, int32_t /*position*/, const ORXValue* /*bitValue*/,
                           int32_t* /*previousBit*/) {
  ORX_UNIMPLEMENTED(UnimplFuncBitSet);
}

}  // namespace orx
