// rt_gbl_key.h - encoded keys: decoding number subscripts and the collation
// order of doubles.
//
// An EncodedSubscript is a length byte L and L body bytes (see
// rt_gbl_key_encode.h for the body format); an EncodedKey is the encoded
// subscripts of a reference one after the other, its count carried beside it.
// Keys are compared bytewise and never decoded for that:
//
//   for each common subscript: memcmp of the bodies over the shorter length,
//   then the shorter body first; all common subscripts equal: the key with
//   fewer subscripts first (an ancestor precedes its descendants).
//
// Keys handed to these functions were built by the encoder (or checked by
// the B-tree's record reader), so they are trusted here: no bounds beyond
// the subscript counts given.
//
// Pushing functions (EncodeSubscript's string path reads the system area;
// the decoders and KeyToReference push on the string stack) belong to the
// job's thread. The comparisons push nothing and raise nothing.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// The longest EncodedSubscript: the length byte and 251 body bytes.
inline constexpr int32_t kMaxEncodedSubscript = 252;
// The longest string a subscript holds.
inline constexpr int32_t kMaxSubscriptString = 250;
// Room for any key the engine builds or rebuilds: 63 of the longest
// subscripts, and any key a record of an 8 KB block can spell with the full
// key it is compressed against.
inline constexpr int32_t kKeyBufferSize = 16384;
static_assert(kMaxSubscripts * kMaxEncodedSubscript <= kKeyBufferSize);

// Bytes of the value's EncodedSubscript, length byte included, written to
// `out` when it is not null (with null only the size is worked out). The
// empty string gives [00], a string of 1 to 250 bytes 0xFF and the weight of
// each byte, numbers their number body. SUBSCRIPT (rt_gbl_key_encode*653)
// for a longer string or any value that is neither string nor number.
int32_t EncodeSubscript(const ORXValue* value, uint8_t* out);

// The value of one EncodedSubscript: the library's empty value for L = 0
// (not pushed), a pushed string (weights mapped back to bytes) for a body
// beginning with 0xFF, else DecodeNumberSubscript. May raise STRINGSTACK.
const ORXValue* DecodeSubscript(const uint8_t* encodedSubscript);

// Byte length of the first n EncodedSubscripts of key. DATABASE at
// rt_gbl_key*1716 when n is above 63.
int32_t KeyLength(const uint8_t* key, int32_t n);

// The EncodedKey of all subscripts of a ReferenceValue, written to out
// (kKeyBufferSize bytes); answers its length. EncodeSubscript's errors.
int32_t EncodeReferenceKey(const ORXValue* reference, uint8_t* out);

// Order of two keys (negative, 0, positive).
int32_t CompareKeys(const uint8_t* key1, int32_t count1, const uint8_t* key2, int32_t count2);
// Order of key (n subscripts) against the key made of the first p
// subscripts of fullKey followed by the o subscripts at own. Negative when
// the key has fewer than p subscripts and agrees with fullKey on them.
int32_t CompareKeyWithParts(const uint8_t* key, int32_t n, const uint8_t* fullKey, int32_t p,
                            int32_t o, const uint8_t* own);

// Copies the first nA subscripts of keyA and then nB subscripts of keyB
// (keyB null: the nB subscripts that follow the first nA in keyA) into out;
// answers the length written.
int32_t ConcatenateKeys(const uint8_t* keyA, int32_t nA, const uint8_t* keyB, int32_t nB,
                        uint8_t* out);

// A global ReferenceValue (kind 2, no namespace, no name) of the key's n
// subscripts, each decoded, pushed on the string stack. DATABASE at
// rt_gbl_key*1716 for a count out of 0 to 63; may raise STRINGSTACK.
ORXValue* KeyToReference(const uint8_t* key, int32_t n);
// The same for the first p subscripts of fullKey followed by o at own
// (p + o subscripts in all).
ORXValue* KeyPartsToReference(const uint8_t* fullKey, int32_t p, int32_t o, const uint8_t* own);

// The number of an EncodedSubscript (length byte first) whose body is a
// number, pushed on the string stack: an int32 when the value is an integer
// within int32, an int64 when it is an integer within int64, else a double.
// May raise STRINGSTACK.
ORXValue* DecodeNumberSubscript(const uint8_t* encodedSubscript);

// The order of two doubles taken as subscripts, read by sign only: below 0
// when a comes first, 0 when both have the same encoding (the same 12-digit
// canonic value), above 0 when a comes later.
int32_t CompareDoublesCollated(double a, double b);

// The order of two numbers (int32, int64 or double) taken as subscripts:
// exactly the order of their encodings. Integers keep every digit in their
// encoding while doubles keep twelve, so an int64 and a double are compared
// by their encodings when their values are close.
int32_t CompareNumbersCollated(const ORXValue* a, const ORXValue* b);

}  // namespace orx
