// orx_zerror.cpp - the store of $ZERROR and of the error place.
//
// Both live in the ErrorState. A ready mark, cleared when the library is
// loaded and at VM release, makes the first write after it start from empty
// texts; the raisers set the mark before they write the place of the error
// they report, so that place survives.
#include "core/orx_zerror.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace orx {

void FormatZError(const char* format, ...) {
  ErrorState& state = GetErrorState();
  if (state.textsReady == 0) ResetErrorTexts();
  // vsnprintf writes a terminator; the data area has room for 32,767 bytes
  // and one more byte is borrowed from nothing: format into a scratch buffer.
  static char scratch[kMaxStringLength + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  const uint16_t length =
      static_cast<uint16_t>(n < 0 ? 0 : (n > kMaxStringLength ? kMaxStringLength : n));
  std::memcpy(state.zerror, &length, 2);
  std::memcpy(state.zerror + 2, scratch, length);
}

const ORXValue* GetZError() {
  const ORXValue* stored = AsValue(GetErrorState().zerror);
  if (IsString(stored)) return MakeStringValue(StringData(stored), StringLength(stored));
  const ORXValue* text;
  ToStringValue(stored, &text);
  return text;
}

const ORXValue* GetErrorPlace() { return PushCString(GetErrorState().place); }

void SetZErrorValue(const ORXValue* v) {
  ErrorState& state = GetErrorState();
  if (IsStringOrNumber(v)) std::memcpy(state.zerror, v, static_cast<size_t>(ValueSize(v)));
}

}  // namespace orx
