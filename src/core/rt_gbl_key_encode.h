// rt_gbl_key_encode.h - the number bodies of encoded subscripts.
//
// Every subscript is stored as an EncodedSubscript: a length byte L, then L
// body bytes whose plain byte order (memcmp, shorter first) is the M
// collation order. A number's body is a two-byte big-endian header and then
// digit characters, for |v| = 0.D x 10^E:
//
//   zero        80 00                                (no digits)
//   positive    0x8000 | (320 + E), then D as is     ('0'..'9')
//   negative    380 - E, then D complemented: every digit d but the last
//               as '9' - d, the last as ':' - d      (the last is never 0)
//
// so every negative body starts below 0x80, zero is exactly [80 00] and every
// positive body starts at 0x80..0xFE; string bodies start with 0xFF. The
// format is persistent: the datafile's records hold it.
//
// Integers take D = the decimal digits of |v| without trailing zeros and
// E = the count of digits before the zeros were removed. Doubles take D and
// E from their 12-significant-digit text (see EncodeDoubleSubscript), so an
// integral double of at most 12 significant digits encodes exactly as the
// equal integer, and two doubles encode equally exactly when their 12-digit
// canonic values are equal.
//
// The encoders write into the caller's buffer (kMaxNumberBody bytes do), push
// nothing and raise nothing; any thread may call them. `encoded_int` holds
// the complete EncodedSubscripts (length byte first) of 0 to 511, built at
// compile time from the same integer rule.
#pragma once

#include <array>
#include <cstdint>

namespace orx {

// The longest number body: header + the 19 digits of |INT64_MIN|.
inline constexpr int32_t kMaxNumberBody = 21;
// Header bias of positive numbers (0x8000 | (320 + E)) and of negatives (380 - E).
inline constexpr int32_t kPositiveExponentBias = 320;
inline constexpr int32_t kNegativeExponentBias = 380;
// The lowest exponent a header can carry: 320 + E must stay 0 or above.
inline constexpr int32_t kMinEncodedExponent = -320;

// Body length (header and digits, no length byte). Zero writes [80 00], 2.
int32_t EncodeInt32Subscript(int32_t value, uint8_t* out);
int32_t EncodeInt64Subscript(int64_t value, uint8_t* out);
int32_t EncodeDoubleSubscript(double value, uint8_t* out);

namespace key_detail {

// Header and digits of a number of the given sign, exponent and digit
// characters (n >= 1, the last not '0'); returns the body length.
constexpr int32_t WriteNumberBody(bool negative, int32_t exponent, const char* digits, int32_t n,
                                  uint8_t* out) {
  const uint16_t header =
      negative ? static_cast<uint16_t>(kNegativeExponentBias - exponent)
               : static_cast<uint16_t>(0x8000 | (kPositiveExponentBias + exponent));
  out[0] = static_cast<uint8_t>(header >> 8);
  out[1] = static_cast<uint8_t>(header & 0xFF);
  if (!negative) {
    for (int32_t i = 0; i < n; ++i) out[2 + i] = static_cast<uint8_t>(digits[i]);
  } else {
    // '9' - d == ('9' + '0') - c for the character c of digit d; ':' likewise.
    for (int32_t i = 0; i < n - 1; ++i) out[2 + i] = static_cast<uint8_t>(('9' + '0') - digits[i]);
    out[1 + n] = static_cast<uint8_t>((':' + '0') - digits[n - 1]);
  }
  return 2 + n;
}

// The integer rule over a sign and a magnitude (unsigned, so |INT64_MIN| fits).
constexpr int32_t EncodeIntegerBody(bool negative, uint64_t magnitude, uint8_t* out) {
  if (magnitude == 0) {
    out[0] = 0x80;
    out[1] = 0x00;
    return 2;
  }
  char reversed[20] = {};  // least significant digit first
  int32_t count = 0;
  for (uint64_t m = magnitude; m != 0; m /= 10) reversed[count++] = static_cast<char>('0' + m % 10);
  int32_t trailingZeros = 0;
  while (reversed[trailingZeros] == '0') ++trailingZeros;
  char digits[20] = {};
  int32_t n = 0;
  for (int32_t i = count - 1; i >= trailingZeros; --i) digits[n++] = reversed[i];
  return WriteNumberBody(negative, count, digits, n, out);
}

inline constexpr int32_t kEncodedIntCount = 512;
// Length byte + the body of 511 (3 digits): 1 + 2 + 3.
inline constexpr int32_t kEncodedIntSlot = 6;

constexpr std::array<std::array<uint8_t, kEncodedIntSlot>, kEncodedIntCount> MakeEncodedIntBytes() {
  std::array<std::array<uint8_t, kEncodedIntSlot>, kEncodedIntCount> table{};
  for (int32_t i = 0; i < kEncodedIntCount; ++i) {
    uint8_t body[kMaxNumberBody] = {};
    const int32_t length = EncodeIntegerBody(false, static_cast<uint64_t>(i), body);
    table[i][0] = static_cast<uint8_t>(length);
    for (int32_t j = 0; j < length; ++j) table[i][1 + j] = body[j];
  }
  return table;
}

inline constexpr auto kEncodedIntBytes = MakeEncodedIntBytes();

constexpr std::array<const uint8_t*, kEncodedIntCount> MakeEncodedIntPointers() {
  std::array<const uint8_t*, kEncodedIntCount> pointers{};
  for (int32_t i = 0; i < kEncodedIntCount; ++i) pointers[i] = kEncodedIntBytes[i].data();
  return pointers;
}

}  // namespace key_detail

// The complete EncodedSubscripts (length byte included) of the integers 0 to
// 511: EncodeSubscript copies these instead of encoding a small int32.
inline constexpr std::array<const uint8_t*, key_detail::kEncodedIntCount> encoded_int =
    key_detail::MakeEncodedIntPointers();

// The EncodedSubscript of i, 0 <= i < 512 (the caller checks the range).
inline const uint8_t* EncodedIntSubscript(int32_t i) { return encoded_int[static_cast<uint32_t>(i)]; }

}  // namespace orx
