// rt_func_concat.h - string concatenation: the "_" operator, and the join
// that the database engine and the devices use to build values.
// Job thread only (the result is pushed on the string stack).
#pragma once

#include "rt_var.h"

namespace orx {

// The text of left followed by the text of right (numbers as their canonic
// text), pushed; the constant empty string when both texts are empty.
// MAXSTRING (M75) when the result would pass 32,767 bytes, with nothing
// pushed.
const ORXValue* Concatenate(const ORXValue* left, const ORXValue* right);

}  // namespace orx
