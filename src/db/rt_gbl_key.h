// rt_gbl_key.h - encoded keys: decoding number subscripts and the collation
// order of doubles.
//
// An EncodedSubscript is a length byte L and L body bytes (see
// rt_gbl_key_encode.h for the body format); an EncodedKey is the encoded
// subscripts of a reference one after the other, its count carried beside it.
// Keys are compared bytewise and never decoded for that.
//
// DecodeNumberSubscript pushes its result on the string stack, so it belongs
// to the job's thread. CompareDoublesCollated pushes nothing and raises
// nothing; the collation compare calls it for every comparison that involves
// a double.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// The number of an EncodedSubscript (length byte first) whose body is a
// number, pushed on the string stack: an int32 when the value is an integer
// within int32, an int64 when it is an integer within int64, else a double.
// May raise STRINGSTACK.
ORXValue* DecodeNumberSubscript(const uint8_t* encodedSubscript);

// The order of two doubles taken as subscripts, read by sign only: below 0
// when a comes first, 0 when both have the same encoding (the same 12-digit
// canonic value), above 0 when a comes later.
int32_t CompareDoublesCollated(double a, double b);

}  // namespace orx
