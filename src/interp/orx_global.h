// orx_global.h - the global access layer: M operations on a global
// reference, carried out on the database engine's B-tree.
//
// Job thread only.
#pragma once

#include "rt_var.h"

namespace orx {

// SET of a global node to a value.
void GlobalSet(ORXValue* reference, const ORXValue* value);
// SET $BIT(global, position) = bit.
void GlobalSetBit(ORXValue* reference, const ORXValue* position, const ORXValue* bit);

}  // namespace orx
