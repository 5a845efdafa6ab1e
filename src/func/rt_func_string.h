// rt_func_string.h - the byte-string functions of M: $ASCII, $CHAR, $FIND,
// $LENGTH, $TRANSLATE and $REVERSE, the substring search that $FIND and the
// contains operator share, and the small helpers that the $EXTRACT, $PIECE
// and $REPLACE files (rt_func_extract.h, rt_func_delimited.h,
// rt_func_replace.h) build on.
//
// Conventions of every function here and in those files:
//   - texts are byte strings of at most 32,767 bytes; a number argument is
//     read as its canonic text (printed into a local buffer, never pushed);
//   - positions and counts are the argument's numeric interpretation as an
//     int32, truncated toward zero and saturated to the int32 range, so no
//     position arithmetic can overflow;
//   - an omitted optional argument is null;
//   - the result is the only thing left pushed on the string stack (the
//     constant "", 0 and 1 values are returned where the result is one of
//     them); a result that would pass 32,767 bytes raises MAXSTRING (M75)
//     with nothing pushed.
// Job thread only (the string stack has no lock); FindDelimiter (and
// FindSubstring, core/rt_find.h) are pure and serve any thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/rt_find.h"
#include "rt_var.h"

namespace orx {

// The first occurrence of a delimiter (length at least 1) in [from, end), or
// null. One-byte delimiters, the common case, take a byte scan.
inline const uint8_t* FindDelimiter(const uint8_t* from, const uint8_t* end, const uint8_t* delimiter,
                                    int64_t delimiterLength) {
  const size_t left = static_cast<size_t>(end - from);
  if (delimiterLength == 1) return static_cast<const uint8_t*>(std::memchr(from, delimiter[0], left));
  if (static_cast<size_t>(delimiterLength) > left) return nullptr;
  return static_cast<const uint8_t*>(memmem(from, left, delimiter, static_cast<size_t>(delimiterLength)));
}

// The int32 of a position or count argument (numeric interpretation,
// saturated); whatever the reading pushes is dropped again.
inline int32_t PositionArgument(const ORXValue* v) {
  if (IsInt32(v)) return Int32Of(v);
  StringStackGuard scratch;
  return ValueToInt32(v);
}

// A string result written straight above the string-stack top: the bytes go
// into the free area and the top moves only when Finish pushes the finished
// image, so an error on the way leaves the stack as it was. Nothing else may
// be pushed between construction and Finish.
class TopStringWriter {
 public:
  TopStringWriter();
  // Appends n bytes (n >= 0); MAXSTRING (M75) from tooLong when the string
  // would pass 32,767 bytes, STRINGSTACK when the stack has no room for it.
  void Append(const uint8_t* bytes, int64_t n, ErrorPlace tooLong) {
    if (n > room_ - length_) Refuse(length_ + n, tooLong);
    std::memcpy(out_ + length_, bytes, static_cast<size_t>(n));
    length_ += n;
  }
  int64_t length() const { return length_; }
  // Pushes the string written so far (the constant "" when it is empty).
  const ORXValue* Finish();

 private:
  [[noreturn]] void Refuse(int64_t wanted, ErrorPlace tooLong) const;
  uint8_t* out_;
  int64_t room_;
  int64_t length_ = 0;
};

// Raises MAXSTRING (M75) from the given place.
[[noreturn]] void RaiseStringTooLong(ErrorPlace where);

// A string value of the bytes, or the constant "" for none.
inline const ORXValue* PushBytes(const uint8_t* bytes, int64_t n) {
  if (n <= 0) return EmptyValue();
  return MakeStringValue(bytes, static_cast<uint32_t>(n));
}

// An int32 result: the constants for 0 and 1, else pushed.
inline const ORXValue* Int32Result(int32_t x) {
  if (x == 0) return ZeroValue();
  if (x == 1) return OneValue();
  return PushInt32(x);
}

// $ASCII(s[,p]): the code of byte p (default 1) as a pushed int32, or -1
// when s is empty or p lies outside 1..length.
const ORXValue* FuncAscii(const ORXValue* s, const ORXValue* position);

// $CHAR(n,...): one byte for each argument whose numeric value (int32) is
// 0..255, nothing for other codes. The words may be references (local,
// global, structured system variable, or naked): their values are fetched
// as every operand's value is (an undefined variable raises UNDEFINED).
// Every word must be present (not null).
const ORXValue* FuncChar(const ORXValue* const* words, uint32_t count);

// $FIND(s,t[,start]): the position after the first occurrence of t at or
// after byte start (start below 1 or omitted: 1), or 0. An empty s gives 0,
// otherwise an empty t gives start.
const ORXValue* FuncFind(const ORXValue* s, const ORXValue* t, const ORXValue* start);

// $LENGTH(s): the byte count.
const ORXValue* FuncLength(const ORXValue* s);
// $LENGTH(s,d): the count of non-overlapping occurrences of d, left to
// right, plus 1; 0 when d is empty.
const ORXValue* FuncLengthPieces(const ORXValue* s, const ORXValue* delimiter);

// $TRANSLATE(s,from[,to]): each byte of s that occurs in from (first
// occurrence at index i) becomes byte i of to, or is dropped when to is
// omitted or shorter; other bytes stay.
const ORXValue* FuncTranslate(const ORXValue* s, const ORXValue* from, const ORXValue* to);

// $REVERSE(s): the bytes in reverse order.
const ORXValue* FuncReverse(const ORXValue* s);

}  // namespace orx
