// rt_func_zconvert.h - $ZCONVERT: case conversion and the external encodings
// (URL, XML, hexadecimal number, hexadecimal string, Base64 and fixed-width
// little-endian binary numbers), and Base64Encode, the plain Base64 writer
// into a C buffer.
//
//   $ZCONVERT(value, case)             case "U"/"u" upper, "L"/"l" lower
//   $ZCONVERT(value, direction, mode)  direction "O"/"o" encodes,
//                                      "I"/"i" decodes
//
//   mode    encodes                           decodes
//   URL     %XX for bytes outside             %XX (two hex digits) to the
//           A-Z a-z 0-9 - . _ and space;      byte, "+" to a space
//           the space as "+"
//   XML     " & ' < > as &quot; &amp;         those five entities back
//           &#39; &lt; &gt;
//   IHEX    the number as an int32 in         hex digits to an int32
//           upper-case hex ("%X")             (MAXNUMBER above 7FFFFFFF)
//   SHEX    each byte as two hex digits       pairs of hex digits; an odd
//                                             first digit stands alone
//   BASE64  standard alphabet, "=" padding,   white space skipped, missing
//           no line breaks                    padding accepted
//   S1..S8  signed integers of 1, 2, 4, 8     the first width bytes,
//   U1..U4  unsigned integers of 1, 2, 4      little-endian
//   F4, F8  IEEE single and double
//
// Mode names match without regard to case and only as a string of exactly
// the name's length. Text encoders and every decoder read the string form of
// the value; IHEX and the binary encoders read its numeric interpretation.
//
// Every input is checked before it is trusted: a decoder refuses malformed
// input (a character that is no hex digit, broken Base64, a binary string
// shorter than its width) and never reads past its input; a binary encoder
// refuses a value outside its mode's range (RANGE) rather than writing other
// bytes; a result over 32,767 bytes is MAXSTRING. Errors are reported from
// the "orx_f_utils" places, and from the "rt_func_zconvert" places for the
// range and Base64 checks the older places do not cover.
//
// Results are pushed on the string stack (the constants "", 0 and 1 where
// the result is one of them); the result is the only push that outlives a
// call. Job thread only, except Base64Encode, which touches no shared state.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// The binary modes, numbered as PackIntegerText takes them.
enum BinaryKind : int32_t {
  kBinaryS1 = 0,
  kBinaryS2 = 1,
  kBinaryS4 = 2,
  kBinaryS8 = 3,
  kBinaryU1 = 4,
  kBinaryU2 = 5,
  kBinaryU4 = 6,
  kBinaryF4 = 7,
  kBinaryF8 = 8,
};

// $ZCONVERT with argc arguments in argv (source order, values). FUNCTION for
// any argument count but 2 and 3, a case or direction that is not one of its
// letters as a one-character string, or an unknown mode.
const ORXValue* FuncZConvert(int32_t argc, const ORXValue* const* argv);

// The workers: each takes the value and returns the pushed result.
const ORXValue* EncodeUrl(const ORXValue* v);
const ORXValue* DecodeUrl(const ORXValue* v);
const ORXValue* EncodeXml(const ORXValue* v);
const ORXValue* DecodeXml(const ORXValue* v);
const ORXValue* EncodeIHex(const ORXValue* v);
const ORXValue* DecodeIHex(const ORXValue* v);
const ORXValue* EncodeSHex(const ORXValue* v);
const ORXValue* DecodeSHex(const ORXValue* v);
const ORXValue* EncodeBase64Value(const ORXValue* v);
const ORXValue* DecodeBase64Value(const ORXValue* v);
// The binary modes; FUNCTION for a kind outside BinaryKind.
const ORXValue* PackIntegerText(const ORXValue* v, int32_t kind);
const ORXValue* UnpackIntegerText(const ORXValue* v, int32_t kind);

// Writes the Base64 text of count bytes and a terminating NUL into
// destination, which holds 4 * ceil(count / 3) + 1 bytes. No limit check, no
// line breaks.
void Base64Encode(const uint8_t* source, int32_t count, char* destination);

}  // namespace orx
