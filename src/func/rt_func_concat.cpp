// rt_func_concat.cpp - string concatenation (contract in rt_func_concat.h).
// Numbers are printed into local buffers, so the only push is the result.
#include "func/rt_func_concat.h"

#include <cstring>

namespace orx {

namespace {
constexpr int32_t kMErrorStringTooLong = 75;
}  // namespace

const ORXValue* Concatenate(const ORXValue* left, const ORXValue* right) {
  char leftBuf[64];
  char rightBuf[64];
  const TextView a = ValueText(left, leftBuf);
  const TextView b = ValueText(right, rightBuf);
  const int64_t total = a.length + b.length;
  if (total > kMaxStringLength) {
    throw RaiseMError(kMErrorStringTooLong, ZErrorCode::MaxString, place::ConcatTooLong);
  }
  if (total == 0) return EmptyValue();
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(total));
  uint8_t* out = StringData(result);
  if (a.length != 0) std::memcpy(out, a.bytes, static_cast<size_t>(a.length));
  if (b.length != 0) std::memcpy(out + a.length, b.bytes, static_cast<size_t>(b.length));
  return result;
}

}  // namespace orx
