// rt_func_zlc.h - binary packing: integers as little-endian strings of 2, 4
// or 8 bytes each ($ZWCHAR, $ZLCHAR, $ZQCHAR) and one such integer read back
// from a string at a byte position ($ZWASCII, $ZLASCII, $ZQASCII).
//
//   function   width  packs                       reads
//   W          2      0 to 65,535                 unsigned 16 bits (int32)
//   L          4      0 to 4,294,967,295          signed 32 bits (int32)
//   Q          8      any 64-bit integer          signed 64 bits (int64)
//
// Packing takes each argument by numeric interpretation as a 64-bit integer
// (doubles truncated toward zero and saturated); $ZWCHAR and $ZLCHAR skip an
// argument outside their range without error. A result of more than 32,767
// bytes (counted before skipping) is MAXSTRING (M75) from the "rt_func_zlc"
// place. Reading gives -1 for a position below 1 or one whose bytes the
// string does not hold. Results are pushed on the string stack.
// Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// argv holds argc values in source order.
const ORXValue* FuncZWChar(int32_t argc, const ORXValue* const* argv);
const ORXValue* FuncZLChar(int32_t argc, const ORXValue* const* argv);
const ORXValue* FuncZQChar(int32_t argc, const ORXValue* const* argv);

// position null: 1.
const ORXValue* FuncZWAscii(const ORXValue* string, const ORXValue* position);
const ORXValue* FuncZLAscii(const ORXValue* string, const ORXValue* position);
const ORXValue* FuncZQAscii(const ORXValue* string, const ORXValue* position);

}  // namespace orx
