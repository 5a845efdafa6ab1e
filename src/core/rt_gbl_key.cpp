// rt_gbl_key.cpp - decoding subscripts, counting, comparing and joining
// keys, turning keys back into references, and ordering numbers by their
// encodings.
//
// Owns the decoders and KeyToReference (job thread: they push on the string
// stack), the key counting, comparison and joining (any thread: no pushes,
// no errors but the subscript count), and the collated order of numbers.
#include "core/rt_gbl_key.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/rt_national.h"
#include "core/rt_gbl_key_encode.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

// 10^0 to 10^19, every power of ten an unsigned 64-bit integer holds.
constexpr uint64_t kPowersOfTen[20] = {
    1ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
    100000000000000000ULL,
    1000000000000000000ULL,
    10000000000000000000ULL,
};

// 10^k by repeated squaring of 10.0 over the bits of k. Beyond 10^308 the
// result is infinity (no trap: the floating-point flags are not read here).
double PowerOfTen(uint32_t k) {
  double result = 1.0;
  double square = 10.0;
  while (k != 0) {
    if (k & 1) result *= square;
    k >>= 1;
    if (k != 0) square *= square;
  }
  return result;
}

// The largest k for which PowerOfTen(k) is finite.
constexpr uint32_t kMaxFinitePowerOfTen = 308;

}  // namespace

// 1. L = 2 (or a damaged L below 2): the int32 0.
// 2. Positive header (high bit set): E = (h & 0x7FFF) - 320, digits as they
//    are; negative header: E = 380 - h, every digit but the last read as
//    '9' - c, the last as ':' - c. The n = L - 2 digits accumulate into an
//    unsigned 64-bit m (damaged digits merely wrap).
// 3. 0 <= E <= 19, n <= E and m x 10^(E - n) within int64: that integer with
//    the header's sign, as an int32 when it fits one. The negative bound is
//    2^63, so the key of INT64_MIN decodes to INT64_MIN again.
// 4. Otherwise the double m x 10^(E - n) with the header's sign, the power
//    built by repeated squaring and divided into 1.0 for a negative exponent.
//    When 10^|E - n| is not finite (E - n below -308: twelve digits at
//    1E-300, or the subnormal forms), the power is applied in two steps,
//    10^-(|E - n| - 300) and then 10^-300, so the value does not collapse to
//    zero.
ORXValue* DecodeNumberSubscript(const uint8_t* encodedSubscript) {
  const int32_t length = encodedSubscript[0];
  if (length <= 2) return PushInt32(0);

  const uint8_t* body = encodedSubscript + 1;
  const uint32_t header = (static_cast<uint32_t>(body[0]) << 8) | body[1];
  const uint8_t* digits = body + 2;
  const int32_t n = length - 2;
  const bool negative = header <= 0x7FFF;

  int32_t exponent;
  uint64_t m = 0;
  if (!negative) {
    exponent = static_cast<int32_t>(header & 0x7FFF) - kPositiveExponentBias;
    for (int32_t i = 0; i < n; ++i) m = m * 10 + static_cast<uint64_t>(digits[i] - '0');
  } else {
    exponent = kNegativeExponentBias - static_cast<int32_t>(header);
    for (int32_t i = 0; i < n - 1; ++i) m = m * 10 + static_cast<uint64_t>('9' - digits[i]);
    m = m * 10 + static_cast<uint64_t>(':' - digits[n - 1]);
  }

  if (exponent >= 0 && exponent <= 19 && n <= exponent) {
    const uint64_t scale = kPowersOfTen[exponent - n];
    const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    if (m <= limit / scale) {
      const uint64_t magnitude = m * scale;
      // Two's complement negation in unsigned arithmetic reaches INT64_MIN.
      const int64_t value = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
      if (value >= INT32_MIN && value <= INT32_MAX) return PushInt32(static_cast<int32_t>(value));
      return PushInt64(value);
    }
  }

  const int32_t k = exponent - n;
  double value;
  if (k >= 0) {
    value = static_cast<double>(m) * PowerOfTen(static_cast<uint32_t>(k));
  } else {
    const uint32_t down = static_cast<uint32_t>(-static_cast<int64_t>(k));
    if (down <= kMaxFinitePowerOfTen) {
      value = static_cast<double>(m) * (1.0 / PowerOfTen(down));
    } else {
      value = static_cast<double>(m) * (1.0 / PowerOfTen(down - 300)) * (1.0 / PowerOfTen(300));
    }
  }
  return MakeDoubleValue(negative ? -value : value);
}

// Equal doubles, and doubles of different signs, are settled without
// encoding. So are two doubles of the same sign whose distance exceeds
// 2E-11 of the larger magnitude: two values that round to the same 12-digit
// value r lie within 10^-11 |r| of each other, and the encodings order
// distinct 12-digit values numerically, so such a pair has different
// encodings in the order of the values. Only near-equal pairs (and the
// non-finite and the tiniest values) pay for the two encodings.
int32_t CompareDoublesCollated(double a, double b) {
  if (a == b) return 0;  // also 0.0 against -0.0
  if (std::isfinite(a) && std::isfinite(b)) {
    // Zero encodes only as zero and a non-zero double never as zero.
    if (a == 0.0 || b == 0.0 || (a < 0.0) != (b < 0.0)) return a < b ? -1 : 1;
    const double fa = std::fabs(a);
    const double fb = std::fabs(b);
    const double larger = fa > fb ? fa : fb;
    const double smaller = fa > fb ? fb : fa;
    // Above 1E-290 the bound 2E-11 * larger is a normal double.
    if (smaller >= 1e-290 && std::fabs(a - b) > 2e-11 * larger) return a < b ? -1 : 1;
  }
  uint8_t left[kMaxNumberBody];
  uint8_t right[kMaxNumberBody];
  const int32_t leftLength = EncodeDoubleSubscript(a, left);
  const int32_t rightLength = EncodeDoubleSubscript(b, right);
  const int32_t common = leftLength < rightLength ? leftLength : rightLength;
  const int order = std::memcmp(left, right, static_cast<size_t>(common));
  if (order != 0) return order < 0 ? -1 : 1;
  return leftLength < rightLength ? -1 : (leftLength > rightLength ? 1 : 0);
}

int32_t CompareNumbersCollated(const ORXValue* a, const ORXValue* b) {
  const bool aInteger = IsInteger(a);
  const bool bInteger = IsInteger(b);
  if (aInteger && bInteger) {
    const int64_t l = IntegerOf(a);
    const int64_t r = IntegerOf(b);
    return l < r ? -1 : (l > r ? 1 : 0);
  }
  if (!aInteger && !bInteger) return CompareDoublesCollated(DoubleOf(a), DoubleOf(b));
  // One integer, one double. The sign classes (negative, zero, positive)
  // order the encodings as they order the values; within a class values far
  // apart decide too. Close together (an integer of more than twelve digits
  // against its rounded double) only the encodings can, since the integer
  // keeps digits that the double drops.
  const double l = NumberAsDouble(a);
  const double r = NumberAsDouble(b);
  if (std::isfinite(l) && std::isfinite(r)) {
    const int leftSign = (l > 0) - (l < 0);
    const int rightSign = (r > 0) - (r < 0);
    if (leftSign != rightSign) return leftSign < rightSign ? -1 : 1;
    if (std::fabs(l - r) > 2e-11 * std::fmax(std::fabs(l), std::fabs(r)) &&
        std::fabs(l - r) > 1e-290) {
      return l < r ? -1 : 1;
    }
  }
  uint8_t left[1 + kMaxNumberBody];
  uint8_t right[1 + kMaxNumberBody];
  const int32_t leftLength = EncodeSubscript(a, left) - 1;
  const int32_t rightLength = EncodeSubscript(b, right) - 1;
  const int32_t common = leftLength < rightLength ? leftLength : rightLength;
  const int order = std::memcmp(left + 1, right + 1, static_cast<size_t>(common));
  if (order != 0) return order < 0 ? -1 : 1;
  return leftLength < rightLength ? -1 : (leftLength > rightLength ? 1 : 0);
}

const ORXValue* DecodeSubscript(const uint8_t* encodedSubscript) {
  const uint8_t length = encodedSubscript[0];
  if (length == 0) return EmptyValue();
  if (encodedSubscript[1] != 0xFF) return DecodeNumberSubscript(encodedSubscript);
  const uint32_t n = length - 1u;
  ORXValue* v = PushStringSpace(n);
  uint8_t* bytes = StringData(v);
  const NationalTables& tables = NationalTablesInUse();
  if (tables.identityWeights) {
    std::memcpy(bytes, encodedSubscript + 2, n);
  } else {
    for (uint32_t i = 0; i < n; ++i) bytes[i] = tables.inverse[encodedSubscript[2 + i]];
  }
  return v;
}

int32_t KeyLength(const uint8_t* key, int32_t n) {
  if (n > kMaxSubscripts) throw RaiseZError(ZErrorCode::Database, place::KeyTooManySubscripts);
  int32_t length = 0;
  for (int32_t i = 0; i < n; ++i) length += key[length] + 1;
  return length;
}

int32_t EncodeReferenceKey(const ORXValue* reference, uint8_t* out) {
  const int32_t n = ReferenceSubscriptCount(reference);
  int32_t length = 0;
  for (int32_t i = 0; i < n; ++i) length += EncodeSubscript(ReferenceSubscript(reference, i), out + length);
  return length;
}

namespace {

// Order of two EncodedSubscripts by their bodies.
// Bodies are short (a number's is at most 21 bytes) and mostly differ early,
// so a byte loop beats a call to memcmp; only the sign of the result counts.
inline int32_t CompareSubscripts(const uint8_t* a, const uint8_t* b) {
  const uint32_t la = a[0];
  const uint32_t lb = b[0];
  const uint32_t n = la < lb ? la : lb;
  for (uint32_t i = 1; i <= n; ++i) {
    if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
  }
  return static_cast<int32_t>(la) - static_cast<int32_t>(lb);
}

}  // namespace

int32_t CompareKeys(const uint8_t* key1, int32_t count1, const uint8_t* key2, int32_t count2) {
  const int32_t common = count1 < count2 ? count1 : count2;
  for (int32_t i = 0; i < common; ++i) {
    const int32_t c = CompareSubscripts(key1, key2);
    if (c != 0) return c;
    key1 += key1[0] + 1;
    key2 += key2[0] + 1;
  }
  return count1 - count2;
}

int32_t CompareKeyWithParts(const uint8_t* key, int32_t n, const uint8_t* fullKey, int32_t p,
                            int32_t o, const uint8_t* own) {
  const int32_t fromFull = n < p ? n : p;
  for (int32_t i = 0; i < fromFull; ++i) {
    const int32_t c = CompareSubscripts(key, fullKey);
    if (c != 0) return c;
    key += key[0] + 1;
    fullKey += fullKey[0] + 1;
  }
  if (n < p) return -1;
  return CompareKeys(key, n - p, own, o);
}

int32_t ConcatenateKeys(const uint8_t* keyA, int32_t nA, const uint8_t* keyB, int32_t nB,
                        uint8_t* out) {
  const int32_t lengthA = KeyLength(keyA, nA);
  if (keyB == nullptr) keyB = keyA + lengthA;
  const int32_t lengthB = KeyLength(keyB, nB);
  // keyA is null for a record with a whole key (no full key before it).
  if (lengthA != 0) std::memmove(out, keyA, static_cast<size_t>(lengthA));
  if (lengthB != 0) std::memmove(out + lengthA, keyB, static_cast<size_t>(lengthB));
  return lengthA + lengthB;
}

ORXValue* KeyPartsToReference(const uint8_t* fullKey, int32_t p, int32_t o, const uint8_t* own) {
  // A count out of 0..63 can only come from a damaged record.
  if (p < 0 || o < 0 || p + o > kMaxSubscripts) {
    throw RaiseZError(ZErrorCode::Database, place::KeyTooManySubscripts);
  }
  // The subscripts first, so that the reference's pointers stay valid.
  const ORXValue* subscripts[kMaxSubscripts];
  const uint8_t* at = fullKey;
  for (int32_t i = 0; i < p + o; ++i) {
    if (i == p) at = own;
    subscripts[i] = DecodeSubscript(at);
    at += at[0] + 1;
  }
  ORXValue* ref = PushEmptyReference();
  uint8_t* image = ValueBytes(ref);
  const int32_t kind = 2;
  const int32_t count = p + o;
  std::memcpy(image + reference::kKind, &kind, 4);
  std::memcpy(image + reference::kSubscriptCount, &count, 4);
  std::memcpy(image + reference::kSubscripts, subscripts,
              sizeof(const ORXValue*) * static_cast<size_t>(count));
  return ref;
}

ORXValue* KeyToReference(const uint8_t* key, int32_t n) { return KeyPartsToReference(key, n, 0, nullptr); }

}  // namespace orx
