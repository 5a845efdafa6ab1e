// rt_func_bit.h - bit strings of the $BIT family: a count of bits and the
// bits (plain, or packed in runs), bit 1 the least significant bit of the
// first byte. The empty string reads as a bit string of no bits.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// SET $BIT: the new bit string made from `current` (null or "" when the
// variable has no value) with bit `position` (1 to kMaxSetBitPosition,
// checked by the caller) set to the int32 truth of `bitValue`. When
// previousBit is not null it receives the bit that stood at the position
// before (0 beyond the old count). The result is pushed on the string
// stack; the variable layers store it.
const ORXValue* FuncBitSet(const ORXValue* current, int32_t position, const ORXValue* bitValue,
                           int32_t* previousBit);

}  // namespace orx
