// rt_zwrite.cpp - the store of $ZTRAP (see rt_zwrite.h).
//
// The value is kept as a string image (u16 length, then the bytes) in a
// fixed area big enough for the longest string, so a SET never allocates
// and a read is one copy.
#include "func/rt_zwrite.h"

#include <cstring>

namespace orx {

namespace {

// The $ZTRAP image: head = length, then the text. Zero-filled at load, so
// it starts as the empty string.
uint8_t gZTrapImage[kMaxValueImage];

}  // namespace

const ORXValue* GetZTrap() {
  const ORXValue* stored = AsValue(gZTrapImage);
  return MakeStringValue(StringData(stored), StringLength(stored));
}

void SetZTrapValue(const ORXValue* v) {
  StringStackGuard scratch;
  // Only strings and numbers have a text; anything else stores "".
  const ORXValue* text = EmptyValue();
  if (v != nullptr && IsStringOrNumber(v)) ToStringValue(v, &text);
  const uint16_t length = StringLength(text);
  std::memcpy(gZTrapImage, &length, 2);
  std::memcpy(gZTrapImage + 2, StringData(text), length);
}

void ResetZTrapValue() { std::memset(gZTrapImage, 0, 2); }

}  // namespace orx
