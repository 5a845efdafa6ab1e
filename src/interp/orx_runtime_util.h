// orx_runtime_util.h - the reference dispatchers: every operation of M on a
// variable, routed by the reference's kind to locals, globals or the
// structured system variables.
//
// Job thread only.
#pragma once

#include "rt_var.h"

namespace orx {

// SET of the variable a ReferenceValue names.
void RefSet(ORXValue* reference, const ORXValue* value);

// The value of an operand: a ReferenceValue's variable (a naked reference is
// resolved first), a plain value or typed number handed back unchanged.
// context is the caller's saved string-stack mark.
const ORXValue* RefValue(const ORXValue* operand, StringStackMark* context);

}  // namespace orx
