// rt_func_extract.cpp - $EXTRACT, SET $EXTRACT and the SET range rule
// (contracts in rt_func_extract.h). Positions are int32 and all position
// arithmetic is done in 64 bits, so saturated positions cannot overflow.
#include "func/rt_func_extract.h"

#include <algorithm>
#include <cstring>

#include "func/rt_func_string.h"
#include "rt_error.h"

namespace orx {

const ORXValue* FuncExtract(const ORXValue* s, const ORXValue* from, const ORXValue* to) {
  char buf[kNumberTextRoom];
  const TextView text = ValueText(s, buf);
  if (from == nullptr) return PushBytes(text.bytes, std::min<int64_t>(text.length, 1));
  const int64_t m = PositionArgument(from);
  if (to == nullptr) {
    if (m < 1 || m > text.length) return EmptyValue();
    return PushBytes(text.bytes + m - 1, 1);
  }
  // Turns the 1-based from into a 0-based offset. With "abcdef", from 5 and to 99 give start 4 and
  // min(99, 6) - 4 = 2 bytes, "ef".
  const int64_t start = m >= 1 ? m - 1 : 0;
  const int64_t n = PositionArgument(to);
  // These two tests ensure the length computed below is at least 1, also for a zero or negative
  // to.
  if (n < start + 1 || start >= text.length) return EmptyValue();
  return PushBytes(text.bytes + start, std::min(n, text.length) - start);
}

int32_t ExtractSetRange(const ORXValue* from, const ORXValue* to, int32_t* start, int32_t* length) {
  int32_t m = PositionArgument(from);
  if (to == nullptr) {
    if (m < 1) return 0;
    *start = m - 1;
    *length = 1;
    return 1;
  }
  const int32_t n = PositionArgument(to);
  if (m < 1) m = 1;
  // Tested before either output is written, so a caller that gets 0 must not read start or length.
  // From -2 to 3 gives start 0 and length 3.
  if (n < m) return 0;
  *start = m - 1;
  *length = n - m + 1;  // at most 2,147,483,647 since m >= 1
  return 1;
}

const ORXValue* FuncExtractSet(const ORXValue* old, int32_t start, int32_t length,
                               const ORXValue* replacement) {
  char oldBuf[kNumberTextRoom];
  char newBuf[kNumberTextRoom];
  const TextView o = ValueText(old, oldBuf);
  const TextView r = ValueText(replacement, newBuf);
  // ExtractSetRange gives no negative start or length; other callers are held
  // to the same.
  start = std::max(start, 0);
  length = std::max(length, 0);
  // A start below o.length also means old is not empty; start equal to o.length goes to the
  // padding branch and appends with no spaces.
  if (start < o.length) {
    // Widened before adding, since a saturated length plus start would overflow int32. For
    // "abcdef", start 1, length 2 and replacement "XYZ", end is 3 and total is 1 + 3 + 3 = 7:
    // "aXYZdef".
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(start) + length, o.length);
    const int64_t total = start + r.length + (o.length - end);
    if (total > kMaxStringLength) RaiseStringTooLong(place::ExtractSetTooLong);
    if (total == 0) return EmptyValue();
    ORXValue* result = PushStringSpace(static_cast<uint32_t>(total));
    uint8_t* out = StringData(result);
    std::memcpy(out, o.bytes, static_cast<size_t>(start));
    if (r.length != 0) std::memcpy(out + start, r.bytes, static_cast<size_t>(r.length));
    if (end < o.length) std::memcpy(out + start + r.length, o.bytes + end, static_cast<size_t>(o.length - end));
    return result;
  }
  const int64_t padding = start - o.length;
  const int64_t total = o.length + padding + r.length;
  // A huge start is stopped here, before the narrowing cast and the push. Old "ab", start 5 and
  // "X" give padding 3 and total 6.
  if (total > kMaxStringLength) RaiseStringTooLong(place::ExtractSetPaddedTooLong);
  if (total == 0) return EmptyValue();
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(total));
  uint8_t* out = StringData(result);
  if (o.length != 0) std::memcpy(out, o.bytes, static_cast<size_t>(o.length));
  std::memset(out + o.length, ' ', static_cast<size_t>(padding));
  if (r.length != 0) std::memcpy(out + o.length + padding, r.bytes, static_cast<size_t>(r.length));
  return result;
}

}  // namespace orx
