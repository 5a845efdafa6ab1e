// rt_func_bit.h - bit strings of the $BIT family: $BIT, $BITCOUNT,
// $BITFIND, the $BITLOGIC operations and SET $BIT.
//
// A BitString is the empty string (no bits) or a string of at least 4 bytes
// (persistent: bit strings are stored in globals and journaled):
//
//   | bytes  | field                                                        |
//   |--------|--------------------------------------------------------------|
//   | 0-3    | N, signed 32-bit little-endian. N >= 0: plain form, N bits.  |
//   |        | N < 0: packed form, -N bits.                                 |
//   | 4 ..   | plain: exactly ceil(N / 8) bytes of bits.                    |
//   |        | packed: runs that expand to exactly ceil(-N / 8) bytes.      |
//
// Bit i (from 1) is bit (i - 1) mod 8 of byte (i - 1) div 8: bit 1 is the
// least significant bit of the first byte. At most kMaxBitCount bits. The
// unused high bits of the last byte are written as 0 and never counted or
// found. A packed run starts with a control byte c: 0..127 means c + 1
// literal bytes follow; 128..255 means one byte follows, repeated 257 - c
// times.
//
// Every function validates its bit-string arguments before use (a typed
// number, 1 to 3 bytes, a count above kMaxBitCount, a plain form of the
// wrong length or a packed form that does not expand to its length:
// INVALID BIT STRING); a null argument or the empty string is the bit
// string without bits. Results are pushed on the string stack. One
// process-wide scratch buffer serves the expansions and the packing, so
// these functions belong to the job thread.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

inline constexpr int32_t kBitStringHeader = 4;
inline constexpr int32_t kMaxBitBytes = 32763;  // so that N and bits fit 32,767 bytes
inline constexpr int32_t kMaxBitCount = kMaxBitBytes * 8;
// The most bytes UnpackBitString writes (the scratch buffer holds one more).
inline constexpr int32_t kMaxUnpackedBytes = 32767;

// $BIT(bits, position): int32 0 or 1. RANGE for a position outside
// 1..kMaxBitCount of a non-empty bit string; 0 beyond the count.
const ORXValue* FuncBit(const ORXValue* bits, const ORXValue* position);
// $BITCOUNT(bits[, bitValue]): without bitValue (null) the bit count, else
// the number of bits equal to (int32 of bitValue != 0).
const ORXValue* FuncBitCount(const ORXValue* bits, const ORXValue* bitValue);
// $BITFIND(bits, bitValue[, start[, direction]]): the first position from
// start (default 1, below 1 counts as 1) forward (direction 1, the default)
// or backward (-1) holding the truth of bitValue, else 0. Another direction
// raises FUNCTION. A backward search from beyond the last bit begins at the
// last bit.
const ORXValue* FuncBitFind(const ORXValue* bits, const ORXValue* bitValue, const ORXValue* start,
                            const ORXValue* direction);

// $BITLOGIC ~a: the plain bit string of the same count with every bit
// inverted; the empty string for no bits.
const ORXValue* BitLogicNot(const ORXValue* bits);
// $BITLOGIC a&b and a|b: a plain bit string of the larger count, a bit that
// one operand lacks counting as 0. Two empty operands give count 0 (4 bytes).
const ORXValue* BitLogicAnd(const ORXValue* a, const ORXValue* b);
const ORXValue* BitLogicOr(const ORXValue* a, const ORXValue* b);
// The end of $BITLOGIC: a plain bit string packed when that saves at least
// 4 bytes; a packed one unchanged; the empty string for no bits.
const ORXValue* BitStringPack(const ORXValue* bits);

// SET $BIT: the new bit string made from `current` (null or "" when the
// variable has no value) with bit `position` (1 to kMaxBitCount, RANGE
// otherwise) set to the int32 truth of `bitValue`. When previousBit is not
// null it receives the bit that stood at the position before (0 beyond the
// old count). The result is pushed on the string stack; the variable layers
// store it, so an error leaves the variable as it was.
const ORXValue* FuncBitSet(const ORXValue* current, int32_t position, const ORXValue* bitValue,
                           int32_t* previousBit);

// Run-length packs n plain bytes into out (room for kMaxBitBytes bytes):
// the packed length, or -1 when it would exceed kMaxBitBytes.
int32_t PackBitString(const uint8_t* bytes, int32_t n, uint8_t* out);
// Expands n packed bytes into destination (null: only measures): the
// expanded length, or -1 when a run needs more bytes than remain or the
// output would pass `capacity` bytes.
int32_t UnpackBitString(const uint8_t* packed, int32_t n, uint8_t* destination,
                        int32_t capacity = kMaxUnpackedBytes);

}  // namespace orx
