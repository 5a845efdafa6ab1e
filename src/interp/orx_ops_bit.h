// orx_ops_bit.h - SET $BIT as a SET target (the handlers of the $BIT family
// are in orx_ops_bit.cpp, declared with all handlers in orx_interp.h).
#pragma once

#include "rt_var.h"

namespace orx {

// SET $BIT(var,n)=value for the target record that TargetBit pushed: the
// variable (a naked reference expanded now) gets bit n set to the int32
// truth of value through RefSetBit. BYTECODE when the record holds no
// variable or no position.
void AssignBitTarget(const ORXValue* record, const ORXValue* value);

}  // namespace orx
