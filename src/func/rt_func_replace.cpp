// rt_func_replace.cpp - $REPLACE (contract in rt_func_replace.h).
//
// Matches are found with memmem (exact) or a scan through the upper-case
// map (nocase); every occurrence is found, also one that begins inside an
// attempted match ("aaab" holds "aab" at 2). The result is written once,
// straight above the string-stack top (TopStringWriter), so its length need
// not be known in advance and nothing else is pushed.
#include "func/rt_func_replace.h"

#include "core/rt_national.h"
#include "func/rt_func_string.h"
#include "rt_error.h"

namespace orx {

namespace {

// The first occurrence of the needle (length at least 1) in [from, end)
// with both sides read through the case map, or null.
const uint8_t* FindFolded(const uint8_t* from, const uint8_t* end, const uint8_t* needle, int64_t needleLength,
                          const uint8_t* map) {
  if (end - from < needleLength) return nullptr;
  const uint8_t first = map[needle[0]];
  const uint8_t* const lastStart = end - needleLength;
  for (const uint8_t* p = from; p <= lastStart; ++p) {
    if (map[*p] != first) continue;
    int64_t j = 1;
    while (j < needleLength && map[p[j]] == map[needle[j]]) ++j;
    if (j == needleLength) return p;
  }
  return nullptr;
}

}  // namespace

const ORXValue* FuncReplace(const ORXValue* s, const ORXValue* find, const ORXValue* replacement,
                            const ORXValue* start, const ORXValue* count, const ORXValue* nocase) {
  char sBuf[kNumberTextRoom];
  char fBuf[kNumberTextRoom];
  char rBuf[kNumberTextRoom];
  const TextView text = ValueText(s, sBuf);
  const TextView f = ValueText(find, fBuf);
  const TextView r = ValueText(replacement, rBuf);
  if (text.length == 0) return EmptyValue();
  if (f.length == 0) return PushBytes(text.bytes, text.length);

  int64_t from = 0;
  if (start != nullptr) {
    const int32_t at = PositionArgument(start);
    if (at > text.length) return PushBytes(text.bytes, text.length);
    if (at >= 2) from = at - 1;
  }
  int64_t limit = -1;  // all
  if (count != nullptr) {
    const int32_t c = PositionArgument(count);
    if (c == 0 || c < -1) return PushBytes(text.bytes, text.length);
    if (c > 0) limit = c;
  }
  bool fold = false;
  if (nocase != nullptr) {
    StringStackGuard scratch;
    fold = ValueIsTrue(nocase);
  }
  const uint8_t* map = fold ? NationalTablesInUse().upper : nullptr;

  TopStringWriter out;
  out.Append(text.bytes, from, place::ReplaceTooLong1);
  const uint8_t* p = text.bytes + from;
  const uint8_t* const end = text.bytes + text.length;
  for (int64_t done = 0; limit < 0 || done < limit; ++done) {
    const uint8_t* hit =
        fold ? FindFolded(p, end, f.bytes, f.length, map) : FindDelimiter(p, end, f.bytes, f.length);
    if (hit == nullptr) break;
    out.Append(p, hit - p, place::ReplaceTooLong2);
    out.Append(r.bytes, r.length, place::ReplaceTooLong3);
    p = hit + f.length;
  }
  out.Append(p, end - p, place::ReplaceTooLong4);
  return out.Finish();
}

}  // namespace orx
