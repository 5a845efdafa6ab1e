// rt_gbl_key_encode.cpp - encoding one subscript: the number bodies and
// EncodeSubscript.
//
// The number encoders declared in rt_gbl_key_encode.h are pure functions of
// their argument: they write at most kMaxNumberBody bytes into the caller's
// buffer, push nothing, raise nothing and keep no state, so any thread may
// call them. The collation compare of doubles runs through
// EncodeDoubleSubscript when two doubles are close, so it stays free of heap,
// locale and stdio. EncodeSubscript (declared in rt_gbl_key.h) dispatches on
// the value's head and raises SUBSCRIPT for what no subscript can be.
#include "core/rt_gbl_key_encode.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "core/rt_national.h"
#include "core/rt_gbl_key.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

int32_t EncodeInt32Subscript(int32_t value, uint8_t* out) {
  const bool negative = value < 0;
  // Widened before negation: -INT32_MIN does not fit an int32.
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
  return key_detail::EncodeIntegerBody(negative, magnitude, out);
}

int32_t EncodeInt64Subscript(int64_t value, uint8_t* out) {
  const bool negative = value < 0;
  // Unsigned negation: |INT64_MIN| = 2^63 does not fit an int64.
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return key_detail::EncodeIntegerBody(negative, magnitude, out);
}

// A double's D and E are those of its "%.12G" text: with an exponent part X
// (the text is in exponent form when the rounded decimal exponent is below -4
// or at least 12) D is the mantissa's digits without trailing zeros and
// E = X + 1; in plain form the integer part's leading zero is dropped, so a
// value of 1E-4 up to 0.1 keeps the zeros after the point at the head of D
// and takes E = 0 (0.00123 gives D "00123", E 0), and any other value again
// gets D = its significant digits and E = X + 1.
//
// The twelve significant digits and X are taken from the correctly rounded
// scientific form (to_chars with 11 decimals, the digits printf's "%.12G"
// prints, without its cost); the choice between the two forms follows the
// "%.12G" rule on the rounded exponent, so the result is the same as reading
// the "%.12G" text.
//
// Values the format has no plain place for:
// - |v| below 1E-320 (subnormal doubles, E below -320): 320 + E would not be
//   a valid positive header. Such a number is written with E = -320 and
//   (-320 - E) zeros in front of its digits, the same way the plain form
//   writes 0.00123. The encoding stays valid, lossless and in numeric order
//   (above zero, below every larger number); the number reader and the
//   arithmetic refuse such values with MINNUMBER, so only a host or a library
//   value can bring one here.
// - Infinities and NaN (never produced by the arithmetic, which raises
//   MAXNUMBER): +infinity is written as D "1", E 310, above every finite
//   double (whose E is at most 309), and -infinity as its negative; a NaN as
//   D "1", E 311 with the NaN's sign bit, beyond the infinity of its sign.
//   The collation compare thus stays a total order and never raises.
int32_t EncodeDoubleSubscript(double value, uint8_t* out) {
  if (value == 0.0) {  // either sign
    out[0] = 0x80;
    out[1] = 0x00;
    return 2;
  }
  const bool negative = std::signbit(value);
  if (!std::isfinite(value)) {
    constexpr char kOne[] = {'1'};
    const int32_t exponent = std::isnan(value) ? 311 : 310;
    return key_detail::WriteNumberBody(negative, exponent, kOne, 1, out);
  }

  // d.ddddddddddde[+-]XX[X]: 1 + 1 + 11 + 1 + 1 + up to 3 characters.
  char text[32];
  // 32 bytes always hold the at most 18 characters, so this cannot fail.
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, std::fabs(value),
                                                    std::chars_format::scientific, 11);

  char significant[12];
  significant[0] = text[0];
  for (int32_t i = 1; i < 12; ++i) significant[i] = text[1 + i];  // past the point
  int32_t n = 12;
  while (significant[n - 1] == '0') --n;  // the first digit is never 0

  // text[13] is 'e', text[14] the sign, then the exponent digits.
  int32_t x = 0;
  for (const char* p = text + 15; p < result.ptr; ++p) x = x * 10 + (*p - '0');
  if (text[14] == '-') x = -x;

  int32_t exponent = x + 1;
  int32_t leadingZeros = 0;
  if (x >= -4 && x <= -2) {  // plain form below 0.1
    leadingZeros = -x - 1;
    exponent = 0;
  } else if (exponent < kMinEncodedExponent) {
    leadingZeros = kMinEncodedExponent - exponent;
    exponent = kMinEncodedExponent;
  }

  char digits[16];  // at most 3 leading zeros + 12 digits
  for (int32_t i = 0; i < leadingZeros; ++i) digits[i] = '0';
  for (int32_t i = 0; i < n; ++i) digits[leadingZeros + i] = significant[i];
  return key_detail::WriteNumberBody(negative, exponent, digits, leadingZeros + n, out);
}

// Strings map each byte through the weight map of the national tables in
// force, so that plain byte order of the bodies is the collation order.
int32_t EncodeSubscript(const ORXValue* value, uint8_t* out) {
  const uint16_t head = Head(value);
  if (head < 0x8000) {  // a string
    if (head == 0) {
      if (out != nullptr) out[0] = 0;
      return 1;
    }
    if (head > kMaxSubscriptString) throw RaiseZError(ZErrorCode::Subscript, place::SubscriptNotEncodable);
    if (out != nullptr) {
      out[0] = static_cast<uint8_t>(head + 1);
      out[1] = 0xFF;
      const uint8_t* bytes = StringData(value);
      const NationalTables& tables = NationalTablesInUse();
      if (tables.identityWeights) {
        std::memcpy(out + 2, bytes, head);
      } else {
        for (uint16_t i = 0; i < head; ++i) out[2 + i] = tables.weight[bytes[i]];
      }
    }
    return head + 2;
  }
  uint8_t scratch[kMaxNumberBody];
  uint8_t* body = out != nullptr ? out + 1 : scratch;
  int32_t length;
  switch (head) {
    case kHeadInt32: {
      const int32_t v = Int32Of(value);
      if (v >= 0 && v < key_detail::kEncodedIntCount) {
        const uint8_t* encoded = EncodedIntSubscript(v);
        if (out != nullptr) std::memcpy(out, encoded, static_cast<size_t>(encoded[0]) + 1);
        return encoded[0] + 1;
      }
      length = EncodeInt32Subscript(v, body);
      break;
    }
    case kHeadInt64:
      length = EncodeInt64Subscript(Int64Of(value), body);
      break;
    case kHeadDouble:
      length = EncodeDoubleSubscript(DoubleOf(value), body);
      break;
    default:
      throw RaiseZError(ZErrorCode::Subscript, place::SubscriptNotEncodable);
  }
  if (out != nullptr) out[0] = static_cast<uint8_t>(length);
  return length + 1;
}

}  // namespace orx
