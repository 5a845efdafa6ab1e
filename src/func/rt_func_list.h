// rt_func_list.h - the $LIST byte format and the $LIST functions built on it.
//
// A list is an ordinary string (at most 32,767 bytes) that is the plain
// concatenation of elements, with no count and no terminator; "" is the
// list of no elements. An element is one of:
//
//   short      [L][type][data ...]            L = total length, 2 to 255
//   long       [00][N lo][N hi][type][data]   N = data length + 1; total N + 3
//   undefined  [01]                           no type, no value
//
//   type 1  string: the bytes as they are
//   type 4  integer >= 0: unsigned little-endian, 1 to 8 bytes
//   type 5  integer < 0: two's complement little-endian, 1 to 8 bytes,
//           absent high bytes counting as FF
//   type 6  decimal: [exponent e, signed byte][mantissa as type 4]
//   type 7  decimal: [exponent e, signed byte][mantissa as type 5]
//           value mantissa x 10^e
//
// The format is persistent (lists live in globals and cross the library
// boundary), so every byte here is fixed. The writers put their output into
// a caller's buffer; the readers push only the value they read. All errors
// are reported from the "rt_lists" places.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// ---------------------------------------------------------------------------
// The element codec.

// Writes the element of value (a string, int32, int64 or double) at dest and
// returns its length. room is what is left under the 32,767-byte limit of
// the list being built: a longer element raises MAXSTRING (M75) and writes
// nothing. Any other kind of value raises FUNCTION.
int32_t EncodeListElement(uint8_t* dest, const ORXValue* value, int32_t room);
// The string element of bytes (types 1, short header up to 253 bytes, long
// header from 254), under the same room rule.
int32_t EncodeListString(uint8_t* dest, const uint8_t* bytes, int32_t length, int32_t room);
// The decimal element (type 6 or 7) of a finite double; returns 4 to 11.
int32_t EncodeListDecimal(uint8_t* dest, double x);
// The integer element (type 4 or 5) of n; returns 3 to 10.
int32_t EncodeListInteger(uint8_t* dest, int64_t n);

// Pushes the value of the element at bytes, of which available bytes remain
// in the list: a string, an int32 (from -2,147,483,647 to 2,147,483,647),
// an int64, or a double. LIST for a malformed element, NULL VALUE for the
// undefined element. Does not step past the element.
const ORXValue* DecodeListElement(const uint8_t* bytes, int64_t available);

// The total length of the element at bytes by the stepping rule (LIST when
// it cannot be read or does not fit in available).
int64_t ListElementLength(const uint8_t* bytes, int64_t available);

// The list test of $LISTVALID: every element readable, of a known type, and
// the last one ending exactly at the end. Never raises.
bool IsWellFormedList(const uint8_t* bytes, int64_t length);

// ---------------------------------------------------------------------------
// The $LIST functions. Arguments are values; an omitted optional argument is
// null. Results are pushed on the string stack.

// $LISTGET(list[,position[,default]]): the element's value, or default (as
// it is) or "" where the position holds no value. RANGE below -1.
const ORXValue* FuncListGet(const ORXValue* list, const ORXValue* position, const ORXValue* defaultValue);
// $LISTLENGTH(list): the element count as a pushed int32.
const ORXValue* FuncListLength(const ORXValue* list);
// The element count itself (LIST on a malformed element).
int32_t CountListElements(const ORXValue* list);
// SET $LIST(var)=value: the new list for the current one.
const ORXValue* FuncListSetFirst(const ORXValue* current, const ORXValue* value);
// SET $LIST(var,position)=value.
const ORXValue* FuncListSet(const ORXValue* current, const ORXValue* position, const ORXValue* value);
// SET $LIST(var,from,to)=value: value's bytes put in place of elements from
// to to.
const ORXValue* FuncListSetRange(const ORXValue* current, const ORXValue* from, const ORXValue* to,
                                 const ORXValue* value);

}  // namespace orx
