// rt_func_zboolean.h - $ZBOOLEAN(a,b,operation): one of the sixteen
// two-operand Boolean functions applied bit by bit.
//
// The operation is a 4-bit truth table: bit 0 is the result for a = 1 and
// b = 1, bit 1 for a = 1 and b = 0, bit 2 for a = 0 and b = 1, bit 3 for
// a = 0 and b = 0 (1 is and, 6 exclusive or, 7 or, 12 not a). It is read by
// numeric interpretation, truncated and saturated to 32 bits; a negative
// operation counts as 0, and only its low four bits are used.
//
// Two integers (int32 or int64 values, or doubles with an integral value)
// are combined as 64-bit two's complement integers; otherwise both operands
// are taken as text and combined byte by byte, b repeated along a. A double
// with a fractional part, or one too large for 64 bits, is FUNCTION from the
// "rt_func_zboolean" places. The result is pushed on the string stack.
// Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

const ORXValue* FuncZBoolean(const ORXValue* a, const ORXValue* b, const ORXValue* operation);

}  // namespace orx
