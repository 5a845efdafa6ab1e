// rt_func_fnumber.h - $FNUMBER: a number written with sign, grouping and
// decimal codes.
// Job thread only (the result is pushed on the string stack).
#pragma once

#include "rt_var.h"

namespace orx {

// $FNUMBER(number,codes[,decimals]): the numeric interpretation of number,
// written by the codes (the text of codes, read letter by letter):
//   "+"      the sign of a non-zero number always shown in front
//   "-"      no minus sign
//   ","      integer digits grouped by three with commas
//   "."      European form: a decimal comma, groups separated by points
//   "P" "p"  a negative number in parentheses, any other between spaces
//   "T" "t"  the sign behind the number ("-", "+" with "+", else a space)
// A letter may repeat. P excludes "+", "-" and T, and any other byte is
// refused: M2 with FNSYNTAX; "," with "." is M2 with FUNCTION. decimals
// (null when omitted) is taken as int32 and held to 0 ... 12; the number is
// then rounded to that many decimals from its stored double. Without it a
// double shows at most six decimals, trailing zeros and a leading zero cut;
// one whose six decimals are all zero is written as its canonic text. The
// result is always a pushed string.
const ORXValue* FuncFNumber(const ORXValue* number, const ORXValue* codes, const ORXValue* decimals);

}  // namespace orx
