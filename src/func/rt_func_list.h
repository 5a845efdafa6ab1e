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
// The decimal element (type 6 or 7) of a double; returns 4 to 11. The
// element holds decimal exponents from -128 to 127 only: a double that needs
// a larger one (above about 9.2E145) raises MAXNUMBER, one that needs a
// smaller one (a small magnitude with many digits) MINNUMBER, and an infinity
// or NaN MAXNUMBER, so that no element ever reads back as another number.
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

// $LISTBUILD: one element per value in values[0..count); a null value is an
// omitted argument and gives the undefined element. No values at all give
// the one undefined element 0x01. MAXSTRING past 32,767 bytes.
const ORXValue* FuncListBuild(int32_t count, const ORXValue* const* values);
// $LIST(list[,from[,to]]): the value of element from (to absent, or from
// -1), or the bytes of elements from to to. RANGE for from below -1 or to
// below 0; NULL VALUE for an empty list without to, a position beyond the
// end, or the undefined element.
const ORXValue* FuncList(const ORXValue* list, const ORXValue* from, const ORXValue* to);
// $LISTGET(list[,position[,default]]): the element's value, or default (as
// it is) or "" where the position holds no value. RANGE below -1.
const ORXValue* FuncListGet(const ORXValue* list, const ORXValue* position, const ORXValue* defaultValue);
// $LISTLENGTH(list): the element count as a pushed int32.
const ORXValue* FuncListLength(const ORXValue* list);
// The element count itself (LIST on a malformed element).
int32_t CountListElements(const ORXValue* list);
// $LISTDATA(list[,position]): 1 when the element exists and is not the
// undefined element, else 0. RANGE below -1.
const ORXValue* FuncListData(const ORXValue* list, const ORXValue* position);
// $LISTFIND(list,value[,after]): the position of the first defined element
// after the first `after` ones whose value collates equal to value, or 0.
const ORXValue* FuncListFind(const ORXValue* list, const ORXValue* value, const ORXValue* after);
// $LISTSAME(list1,list2): 1 when the lists have as many elements and each
// pair is two undefined elements or two values that collate equal.
const ORXValue* FuncListSame(const ORXValue* list1, const ORXValue* list2);
// $LISTVALID(list): 1 for a well-formed list, else 0; never raises LIST.
const ORXValue* FuncListValid(const ORXValue* list);
// $LISTTOSTRING(list[,delimiter]): the texts of the values joined by the
// delimiter (default ","). NULL VALUE for an undefined element.
const ORXValue* FuncListToString(const ORXValue* list, const ORXValue* delimiter);
// $LISTFROMSTRING(string[,delimiter]): a list of the string elements
// between the delimiters (default ","; an empty delimiter never matches).
const ORXValue* FuncListFromString(const ORXValue* string, const ORXValue* delimiter);
// SET $LIST(var)=value: the new list for the current one.
const ORXValue* FuncListSetFirst(const ORXValue* current, const ORXValue* value);
// SET $LIST(var,position)=value.
const ORXValue* FuncListSet(const ORXValue* current, const ORXValue* position, const ORXValue* value);
// SET $LIST(var,from,to)=value: value's bytes put in place of elements from
// to to.
const ORXValue* FuncListSetRange(const ORXValue* current, const ORXValue* from, const ORXValue* to,
                                 const ORXValue* value);

}  // namespace orx
