// rt_func_delimited.h - $PIECE and SET $PIECE. A string's pieces are the parts
// between the non-overlapping occurrences of the delimiter, found from left
// to right; an empty delimiter never matches, so the whole string is its
// first piece. Conventions as in rt_func_string.h (canonic texts of
// numbers, int32 saturated positions, the result the only push). Job thread
// only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// $PIECE(s,d[,from[,to]]): pieces from..to with the delimiters between
// them. "" when s or d is empty. Without from: piece 1. With from only:
// piece from ("" when from is below 1). With both: from below 1 counts as
// 1, and to below from gives "". "" when s has fewer than from pieces.
const ORXValue* FuncPiece(const ORXValue* s, const ORXValue* delimiter, const ORXValue* from,
                          const ORXValue* to);

// The new value of v for SET $PIECE: old with its pieces skip+1 ..
// skip+count replaced by replacement (skip >= 0, count >= 1, as
// ExtractSetRange gives them: skip = from - 1, count = to - from + 1). When
// old has fewer than skip delimiters, delimiters are added until it has
// skip of them. MAXSTRING (M75) when the result would pass 32,767 bytes.
const ORXValue* FuncPieceSet(const ORXValue* old, const ORXValue* delimiter, int32_t skip, int32_t count,
                             const ORXValue* replacement);

}  // namespace orx
