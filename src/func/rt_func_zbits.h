// rt_func_zbits.h - the $ZBIT functions over their bit-string format.
//
// A $ZBIT string is an ordinary string of at least one byte, never packed:
//
//   byte 0      u: unused bits in the last byte (read as u mod 8); 0 when
//               there are no bit bytes
//   bytes 1..   the bits, 8 to a byte, least significant bit first
//
// The bit length is N = 8 x (length - 1) - u, at most 262,128 bits (32,766
// bit bytes). Bit i (from 1) is bit (i - 1) mod 8 of bit byte (i - 1) div 8;
// the unused bits are the u high bits of the last byte. Every function here
// that writes a $ZBIT string clears its unused bits, and no reader counts or
// finds them.
//
// Arguments are values: a bit-string argument is read in its string form (a
// number as its canonic text); lengths, positions, counts and directions by
// numeric interpretation, truncated and saturated to 32 bits; a bit value is
// 1 when its numeric interpretation is not zero. A string that is not a
// $ZBIT string (one byte that claims unused bits of no bit byte) is refused
// like every other bad argument: FUNCTION from the "rt_func_zbits" places.
// Results are pushed on the string stack; no argument is changed.
// Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

inline constexpr int32_t kZBitsMaxLength = 262128;

// $ZBITSTR(length,value): length bits, all 1 when value is true, else all 0.
const ORXValue* FuncZBitStr(const ORXValue* length, const ORXValue* value);
// $ZBITLEN(zbits): the bit length N (int32).
const ORXValue* FuncZBitLen(const ORXValue* zbits);
// $ZBITCOUNT(zbits): the number of 1 bits (int32).
const ORXValue* FuncZBitCount(const ORXValue* zbits);
// $ZBITGET(zbits,position): the bit (int32 0 or 1); 0 beyond N.
const ORXValue* FuncZBitGet(const ORXValue* zbits, const ORXValue* position);
// $ZBITSET(zbits,position,value): a copy with bit position (1 to N) set or
// cleared.
const ORXValue* FuncZBitSet(const ORXValue* zbits, const ORXValue* position, const ORXValue* value);
// $ZBITFIND(zbits,value[,start]): one past the position of the first bit
// from start (null: 1) on that equals value, or 0 (int32).
const ORXValue* FuncZBitFind(const ORXValue* zbits, const ORXValue* value, const ORXValue* start);
// $ZBITNOT(zbits): every bit inverted.
const ORXValue* FuncZBitNot(const ORXValue* zbits);
// $ZBITEXTRACT(zbits,start,count): the count bits from start on.
const ORXValue* FuncZBitExtract(const ORXValue* zbits, const ORXValue* start, const ORXValue* count);
// $ZBITROT(zbits,direction): rotated one position up (1) or down (-1).
const ORXValue* FuncZBitRot(const ORXValue* zbits, const ORXValue* direction);
// $ZBITCAT(zbits1,zbits2): the bits of the first followed by the second's.
const ORXValue* FuncZBitCat(const ORXValue* first, const ORXValue* second);

// The operations of FuncZBitLogic.
enum ZBitOperation : int32_t { kZBitAnd = 0, kZBitOr = 1, kZBitXor = 2 };
// $ZBITAND, $ZBITOR, $ZBITXOR: and and exclusive or have the bit length of
// the shorter argument, or that of the longer.
const ORXValue* FuncZBitLogic(const ORXValue* first, const ORXValue* second, int32_t operation);

}  // namespace orx
