// rt_func_delimited.cpp - $PIECE and SET $PIECE (contracts in rt_func_delimited.h).
//
// Both walk the string once with FindDelimiter (memchr for one-byte
// delimiters, memmem for longer ones); every loop ends at the string's end
// whatever the piece numbers, so saturated positions cost nothing. SET
// $PIECE first finds the parts of the old value it keeps, then pushes the
// result at its exact size and copies the parts into it.
#include "func/rt_func_delimited.h"

#include <algorithm>
#include <cstring>

#include "func/rt_func_string.h"
#include "rt_error.h"

namespace orx {

const ORXValue* FuncPiece(const ORXValue* s, const ORXValue* delimiter, const ORXValue* from,
                          const ORXValue* to) {
  char sBuf[kNumberTextRoom];
  char dBuf[kNumberTextRoom];
  const TextView text = ValueText(s, sBuf);
  const TextView d = ValueText(delimiter, dBuf);
  if (text.length == 0 || d.length == 0) return EmptyValue();
  int64_t m = 1;
  int64_t n = 1;
  if (from != nullptr) {
    m = PositionArgument(from);
    if (to == nullptr) {
      if (m < 1) return EmptyValue();
      n = m;
    } else {
      n = PositionArgument(to);
      if (m < 1) m = 1;
    }
  }
  if (n < m) return EmptyValue();
  const uint8_t* const end = text.bytes + text.length;
  // The start of piece m: past m - 1 delimiters.
  const uint8_t* first = text.bytes;
  for (int64_t k = 1; k < m; ++k) {
    const uint8_t* hit = FindDelimiter(first, end, d.bytes, d.length);
    if (hit == nullptr) return EmptyValue();
    first = hit + d.length;
  }
  // The end of piece n: the delimiter that closes it, or the string's end.
  const uint8_t* last = first;
  for (int64_t k = m;; ++k) {
    const uint8_t* hit = FindDelimiter(last, end, d.bytes, d.length);
    if (hit == nullptr) {
      last = end;
      break;
    }
    if (k == n) {
      last = hit;
      break;
    }
    last = hit + d.length;
  }
  return PushBytes(first, last - first);
}

const ORXValue* FuncPieceSet(const ORXValue* old, const ORXValue* delimiter, int32_t skip, int32_t count,
                             const ORXValue* replacement) {
  char oldBuf[kNumberTextRoom];
  char dBuf[kNumberTextRoom];
  char newBuf[kNumberTextRoom];
  const TextView o = ValueText(old, oldBuf);
  const TextView d = ValueText(delimiter, dBuf);
  const TextView r = ValueText(replacement, newBuf);
  const uint8_t* const end = o.bytes + o.length;
  // ExtractSetRange gives skip >= 0 and count >= 1; other callers are held
  // to the same.
  skip = std::max(skip, 0);
  count = std::max(count, 1);

  // 1. The first skip pieces with their closing delimiters are kept; what
  //    old lacks of them is made up with delimiters.
  const uint8_t* p = o.bytes;
  int64_t found = 0;
  if (d.length != 0) {
    for (; found < skip; ++found) {
      const uint8_t* hit = FindDelimiter(p, end, d.bytes, d.length);
      if (hit == nullptr) break;
      p = hit + d.length;
    }
  }
  int64_t padding = 0;  // delimiters to add (none can be made of "")
  if (found < skip) {
    p = end;
    if (d.length != 0) padding = skip - found;
  }
  const int64_t kept = p - o.bytes;

  // 3. The replaced pieces: each ends at the next delimiter, which goes with
  //    it; a piece without one ends old.
  bool closed = false;
  if (d.length != 0) {
    for (int64_t k = 0; k < count; ++k) {
      const uint8_t* hit = FindDelimiter(p, end, d.bytes, d.length);
      if (hit == nullptr) {
        p = end;
        closed = false;
        break;
      }
      p = hit + d.length;
      closed = true;
    }
  } else {
    p = end;
  }
  const int64_t rest = end - p;

  // The length of the result, checked part by part in the order the parts
  // are laid down (the kept part of old cannot pass the limit by itself).
  int64_t total = kept + padding * d.length;
  if (total > kMaxStringLength) RaiseStringTooLong(place::PieceSetTooLong3);
  total += r.length;
  if (total > kMaxStringLength) RaiseStringTooLong(place::PieceSetTooLong4);
  if (closed) {
    // 4. A delimiter closed the last replaced piece: it follows the new
    //    piece, then the rest of old (an empty last piece survives).
    total += d.length;
    if (total > kMaxStringLength) RaiseStringTooLong(place::PieceSetTooLong5);
    total += rest;
    if (total > kMaxStringLength) RaiseStringTooLong(place::PieceSetTooLong6);
  }
  if (total == 0) return EmptyValue();

  ORXValue* result = PushStringSpace(static_cast<uint32_t>(total));
  uint8_t* out = StringData(result);
  if (kept != 0) std::memcpy(out, o.bytes, static_cast<size_t>(kept));
  out += kept;
  if (d.length == 1) {
    std::memset(out, d.bytes[0], static_cast<size_t>(padding));
    out += padding;
  } else {
    for (int64_t i = 0; i < padding; ++i, out += d.length) {
      std::memcpy(out, d.bytes, static_cast<size_t>(d.length));
    }
  }
  // 2. The new piece.
  if (r.length != 0) std::memcpy(out, r.bytes, static_cast<size_t>(r.length));
  out += r.length;
  if (closed) {
    std::memcpy(out, d.bytes, static_cast<size_t>(d.length));
    out += d.length;
    if (rest != 0) std::memcpy(out, p, static_cast<size_t>(rest));
  }
  return result;
}

}  // namespace orx
