// rt_func_extract.h - $EXTRACT and SET $EXTRACT, and the range rule that
// SET $EXTRACT and SET $PIECE share. Conventions as in rt_func_string.h
// (canonic texts of numbers, int32 saturated positions, the result the only
// push). Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// $EXTRACT(s[,from[,to]]). Without from: the first byte. With from only:
// byte from, or "" when it lies outside 1..length. With both: the bytes
// from max(from,1) to min(to,length); "" when to is below that start or the
// start lies beyond the end.
const ORXValue* FuncExtract(const ORXValue* s, const ORXValue* from, const ORXValue* to);

// The range of SET $EXTRACT(v,from[,to]) and SET $PIECE(v,d,from[,to]) as a
// 0-based start and a length of at least 1. Without to: from below 1 gives
// no range, else one position at from. With to: from below 1 counts as 1,
// and to below from gives no range. Returns 1 when there is a range (start
// and length then written), else 0 (the SET then leaves the variable alone,
// and does not create it). from must be present.
int32_t ExtractSetRange(const ORXValue* from, const ORXValue* to, int32_t* start, int32_t* length);

// The new value of v for SET $EXTRACT: old with the bytes start ..
// start+length-1 (cut at old's end) replaced by replacement; when start is
// at or beyond old's end, old padded with spaces up to start, then
// replacement. MAXSTRING (M75) when the result would pass 32,767 bytes.
const ORXValue* FuncExtractSet(const ORXValue* old, int32_t start, int32_t length,
                               const ORXValue* replacement);

}  // namespace orx
