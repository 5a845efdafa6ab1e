// rt_collate.cpp - collation compare of values and texts.
//
// Numbers compare in the order of their subscript encodings (so the order
// is exactly the stored order of globals; integers by value), strings byte by byte
// through the weight map, a prefix first. Only strings whose first byte can
// begin a number pay for the canonic test.
#include "rt_collate.h"

#include <cstring>

#include "core/orx_char_class.h"
#include "core/rt_gbl_key.h"
#include "rt_national.h"

namespace orx {

namespace {

int32_t LengthOrder(int64_t leftLength, int64_t rightLength) {
  return leftLength < rightLength ? -1 : (leftLength > rightLength ? 1 : 0);
}

}  // namespace

int32_t CollateCompareBytes(const uint8_t* left, int64_t leftLength, const uint8_t* right,
                            int64_t rightLength) {
  const int64_t common = leftLength < rightLength ? leftLength : rightLength;
  const NationalTables& tables = NationalTablesInUse();
  if (tables.identityWeights) {
    // Names and most subscripts are a few bytes: a loop beats the call.
    if (common <= 16) {
      for (int64_t i = 0; i < common; ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
      }
    } else {
      const int c = std::memcmp(left, right, static_cast<size_t>(common));
      if (c != 0) return c;
    }
    return LengthOrder(leftLength, rightLength);
  }
  for (int64_t i = 0; i < common; ++i) {
    const int32_t l = tables.weight[left[i]];
    const int32_t r = tables.weight[right[i]];
    if (l != r) return l - r;
  }
  return LengthOrder(leftLength, rightLength);
}

int32_t CollateCompareStrings(const ORXValue* left, const ORXValue* right) {
  return CollateCompareBytes(StringData(left), StringLength(left), StringData(right),
                             StringLength(right));
}

int32_t CollateCompareTyped(const ORXValue* left, const ORXValue* right) {
  const bool leftString = IsString(left);
  const bool rightString = IsString(right);
  if (leftString && rightString) return CollateCompareStrings(left, right);
  if (leftString) return StringLength(left) == 0 ? -1 : 1;
  if (rightString) return StringLength(right) == 0 ? 1 : -1;
  return CompareNumbersCollated(left, right);
}

const ORXValue* CanonicSubscriptValue(const ORXValue* v) {
  if (!IsString(v) || StringLength(v) == 0 || !IsNumericStartChar(StringData(v)[0])) return v;
  const ORXValue* number;
  return ToNumberValue(v, &number, kCanonicTest) ? number : v;
}

int32_t CollateCompare(const ORXValue* left, const ORXValue* right) {
  return CollateCompareTyped(CanonicSubscriptValue(left), CanonicSubscriptValue(right));
}

int32_t CompareTextNoCase(const ORXValue* left, const ORXValue* right) {
  char leftBuf[64];
  char rightBuf[64];
  const TextView l = ValueText(left, leftBuf);
  const TextView r = ValueText(right, rightBuf);
  const uint8_t* upper = NationalTablesInUse().upper;
  const int64_t common = l.length < r.length ? l.length : r.length;
  for (int64_t i = 0; i < common; ++i) {
    const int32_t a = upper[l.bytes[i]];
    const int32_t b = upper[r.bytes[i]];
    if (a != b) return a - b;
  }
  return static_cast<int32_t>(l.length - r.length);
}

}  // namespace orx
