// rt_func_string.cpp - $ASCII, $CHAR, $FIND, $LENGTH, $TRANSLATE, $REVERSE,
// the substring search shared with the contains operator, and the
// top-of-stack string writer (contracts in rt_func_string.h).
//
// These run in the inner loops of M code, so each reads its texts in place
// (ValueText), scans with memchr/memmem, and pushes its result once, sized
// exactly; nothing is taken from the heap.
#include "func/rt_func_string.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>

#include "interp/orx_runtime_util.h"
#include "rt_error.h"

namespace orx {

namespace {
constexpr int32_t kMErrorStringTooLong = 75;
}  // namespace


// ---------------------------------------------------------------------------
// Results built in place.

void RaiseStringTooLong(ErrorPlace where) {
  throw RaiseMError(kMErrorStringTooLong, ZErrorCode::MaxString, where);
}

TopStringWriter::TopStringWriter() : out_(gStringStack.top + 2) {
  // The image needs its two head bytes below the text.
  const int64_t free = static_cast<int64_t>(gStringStack.limit - gStringStack.top) - 2;
  room_ = std::clamp<int64_t>(free, 0, kMaxStringLength);
}

void TopStringWriter::Refuse(int64_t wanted, ErrorPlace tooLong) const {
  if (wanted > kMaxStringLength) RaiseStringTooLong(tooLong);
  RaiseStringStackFull();
}

const ORXValue* TopStringWriter::Finish() {
  if (length_ == 0) return EmptyValue();
  uint8_t* p = StringStackAlloc(2 + static_cast<size_t>(length_));
  assert(p + 2 == out_);  // nothing was pushed since construction
  const uint16_t head = static_cast<uint16_t>(length_);
  std::memcpy(p, &head, 2);
  return AsValue(p);
}

// ---------------------------------------------------------------------------
// The functions.

const ORXValue* FuncAscii(const ORXValue* s, const ORXValue* position) {
  char buf[kNumberTextRoom];
  const TextView text = ValueText(s, buf);
  const int32_t p = position == nullptr ? 1 : PositionArgument(position);
  if (p < 1 || p > text.length) return PushInt32(-1);
  return Int32Result(text.bytes[p - 1]);
}

const ORXValue* FuncChar(const ORXValue* const* words, uint32_t count) {
  // The byte code's count is one byte: more words mean it is out of step.
  uint8_t bytes[256];
  uint32_t n = 0;
  if (count > sizeof bytes) throw RaiseZError(ZErrorCode::ByteCode, place::FuncArgumentOmitted);
  for (uint32_t i = 0; i < count; ++i) {
    if (words[i] == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::FuncArgumentOmitted);
    // A variable's fetch and the numeric reading push; only the code is kept.
    StringStackGuard scratch;
    const ORXValue* v = RefValue(words[i], nullptr);
    if (v == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::FuncArgumentOmitted);
    const int32_t code = PositionArgument(v);
    if (code >= 0 && code <= 255) bytes[n++] = static_cast<uint8_t>(code);
  }
  return PushBytes(bytes, n);
}

const ORXValue* FuncFind(const ORXValue* s, const ORXValue* t, const ORXValue* start) {
  char sBuf[kNumberTextRoom];
  char tBuf[kNumberTextRoom];
  const TextView text = ValueText(s, sBuf);
  const TextView needle = ValueText(t, tBuf);
  int32_t from = start == nullptr ? 1 : PositionArgument(start);
  if (from < 1) from = 1;
  if (text.length == 0) return ZeroValue();
  if (needle.length == 0) return Int32Result(from);
  if (from > text.length) return ZeroValue();
  const int64_t offset =
      FindSubstring(text.bytes + from - 1, text.length - from + 1, needle.bytes, needle.length);
  if (offset < 0) return ZeroValue();
  return Int32Result(static_cast<int32_t>(offset + needle.length + from));
}

const ORXValue* FuncLength(const ORXValue* s) {
  if (IsString(s)) return Int32Result(StringLength(s));
  char buf[kNumberTextRoom];
  return Int32Result(FormatNumberValue(buf, s));
}

const ORXValue* FuncLengthPieces(const ORXValue* s, const ORXValue* delimiter) {
  char sBuf[kNumberTextRoom];
  char dBuf[kNumberTextRoom];
  const TextView text = ValueText(s, sBuf);
  const TextView d = ValueText(delimiter, dBuf);
  if (d.length == 0) return ZeroValue();
  const uint8_t* p = text.bytes;
  const uint8_t* const end = p + text.length;
  int32_t pieces = 1;
  while (const uint8_t* hit = FindDelimiter(p, end, d.bytes, d.length)) {
    ++pieces;
    p = hit + d.length;
  }
  return Int32Result(pieces);
}

const ORXValue* FuncTranslate(const ORXValue* s, const ORXValue* from, const ORXValue* to) {
  char sBuf[kNumberTextRoom];
  char fBuf[kNumberTextRoom];
  char tBuf[kNumberTextRoom];
  const TextView text = ValueText(s, sBuf);
  const TextView f = ValueText(from, fBuf);
  const TextView t = to == nullptr ? TextView{nullptr, 0} : ValueText(to, tBuf);
  if (text.length == 0) return EmptyValue();
  // For each byte code: -1 keep, -2 drop, else the replacing byte. The first
  // occurrence of a byte in from decides.
  constexpr int16_t kKeep = -1;
  constexpr int16_t kDrop = -2;
  int16_t map[256];
  std::fill(std::begin(map), std::end(map), kKeep);
  for (int64_t i = 0; i < f.length; ++i) {
    int16_t& slot = map[f.bytes[i]];
    if (slot == kKeep) slot = i < t.length ? t.bytes[i] : kDrop;
  }
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(text.length));
  uint8_t* out = StringData(result);
  uint8_t* o = out;
  for (int64_t i = 0; i < text.length; ++i) {
    const int16_t m = map[text.bytes[i]];
    if (m == kKeep) {
      *o++ = text.bytes[i];
    } else if (m != kDrop) {
      *o++ = static_cast<uint8_t>(m);
    }
  }
  const int64_t length = o - out;
  if (length == text.length) return result;
  // Bytes were dropped: the result is the top push, so it shrinks in place.
  if (length == 0) {
    RestoreStringStack(ValueBytes(result));
    return EmptyValue();
  }
  const uint16_t head = static_cast<uint16_t>(length);
  std::memcpy(ValueBytes(result), &head, 2);
  RestoreStringStack(o);
  return result;
}

const ORXValue* FuncReverse(const ORXValue* s) {
  char buf[kNumberTextRoom];
  const TextView text = ValueText(s, buf);
  if (text.length == 0) return EmptyValue();
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(text.length));
  std::reverse_copy(text.bytes, text.bytes + text.length, StringData(result));
  return result;
}

}  // namespace orx
