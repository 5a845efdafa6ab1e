// rt_func_replace.h - $REPLACE. Conventions as in rt_func_string.h (canonic
// texts of numbers, int32 saturated positions and counts, the result the
// only push). Job thread only.
#pragma once

#include "rt_var.h"

namespace orx {

// $REPLACE(s,find,replacement[,start[,count[,nocase]]]): s with the
// occurrences of find replaced, scanning left to right for non-overlapping
// matches and going on after each replacement.
//   - "" for an empty s; s unchanged for an empty find;
//   - start: the scan begins at byte start (below 2 or omitted: the first
//     byte), the bytes before it are kept as they are; a start beyond the
//     end of s leaves s unchanged;
//   - count: at most that many replacements; -1 or omitted: all of them;
//     0 and other negative counts leave s unchanged;
//   - nocase true: bytes compare through the national upper-case map.
// MAXSTRING (M75) when the result would pass 32,767 bytes.
const ORXValue* FuncReplace(const ORXValue* s, const ORXValue* find, const ORXValue* replacement,
                            const ORXValue* start, const ORXValue* count, const ORXValue* nocase);

}  // namespace orx
