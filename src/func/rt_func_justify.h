// rt_func_justify.h - $JUSTIFY: a text right-justified in a field, or a
// number written with a fixed count of decimals and right-justified.
// Job thread only (the result is pushed on the string stack).
#pragma once

#include "rt_var.h"

namespace orx {

// $JUSTIFY(value,width[,decimals]). Without decimals (null) the text of
// value as it is (a number's canonic text); with decimals the numeric
// interpretation of value rounded from its stored double to that many
// decimals (a negative count is 0), with a zero before the point (0.50).
// width is taken as int32. A text at least as long as width comes back
// unchanged; a shorter one gets spaces in front up to width bytes. A width
// above 32,767 that needs padding, or a number text above 32,767 bytes,
// raises M75 with MAXSTRING and pushes nothing. Returns a pushed string, or
// the constant empty string.
const ORXValue* FuncJustify(const ORXValue* value, const ORXValue* width, const ORXValue* decimals);

}  // namespace orx
