// rt_func_zlc.cpp - binary packing (contract in rt_func_zlc.h).
//
// A packed result is written straight into string-stack space reserved for
// every argument; each argument is converted under a guard above that
// space, and the space an argument skipped is given back at the end, so the
// result is the one push that outlives the call.
#include "func/rt_func_zlc.h"

#include <cstring>

#include "rt_error.h"

namespace orx {

namespace {

constexpr int32_t kMErrorStringTooLong = 75;

// Packs each argument's integer into width bytes, least significant first,
// when it is at most max taken as unsigned; skips it otherwise.
const ORXValue* PackIntegers(int32_t argc, const ORXValue* const* argv, int32_t width, uint64_t max) {
  const int64_t room = int64_t{width} * (argc < 0 ? 0 : argc);
  if (room > kMaxStringLength) {
    throw RaiseMError(kMErrorStringTooLong, ZErrorCode::MaxString, place::ZPackTooLong);
  }
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(room));
  uint8_t* out = StringData(result);
  int32_t used = 0;
  for (int32_t i = 0; i < argc; ++i) {
    uint64_t n;
    {
      StringStackGuard guard;
      n = static_cast<uint64_t>(ValueToInt64(argv[i]));
    }
    if (n > max) continue;
    for (int32_t k = 0; k < width; ++k) out[used + k] = static_cast<uint8_t>(n >> (8 * k));
    used += width;
  }
  const uint16_t head = static_cast<uint16_t>(used);
  std::memcpy(ValueBytes(result), &head, 2);
  RestoreStringStack(out + used);
  return result;
}

// The width bytes at position (from 1) of the string, least significant
// first, as an unsigned number; false when the position is below 1 or the
// string is too short.
bool ReadPacked(const ORXValue* string, const ORXValue* position, int32_t width, uint64_t* out) {
  char buf[64];
  const TextView text = ValueText(string, buf);
  int32_t p = 1;
  if (position != nullptr) {
    StringStackGuard guard;
    p = ValueToInt32(position);
  }
  if (p < 1 || text.length < int64_t{p} + width - 1) return false;
  uint64_t n = 0;
  for (int32_t k = 0; k < width; ++k) n |= uint64_t{text.bytes[p - 1 + k]} << (8 * k);
  *out = n;
  return true;
}

}  // namespace

const ORXValue* FuncZWChar(int32_t argc, const ORXValue* const* argv) { return PackIntegers(argc, argv, 2, 0xFFFF); }
const ORXValue* FuncZLChar(int32_t argc, const ORXValue* const* argv) {
  return PackIntegers(argc, argv, 4, 0xFFFFFFFFu);
}
const ORXValue* FuncZQChar(int32_t argc, const ORXValue* const* argv) {
  return PackIntegers(argc, argv, 8, ~uint64_t{0});
}

const ORXValue* FuncZWAscii(const ORXValue* string, const ORXValue* position) {
  uint64_t n;
  if (!ReadPacked(string, position, 2, &n)) return PushInt32(-1);
  return PushInt32(static_cast<int32_t>(n));
}

const ORXValue* FuncZLAscii(const ORXValue* string, const ORXValue* position) {
  uint64_t n;
  if (!ReadPacked(string, position, 4, &n)) return PushInt32(-1);
  return PushInt32(static_cast<int32_t>(static_cast<uint32_t>(n)));
}

const ORXValue* FuncZQAscii(const ORXValue* string, const ORXValue* position) {
  uint64_t n;
  if (!ReadPacked(string, position, 8, &n)) return PushInt64(-1);
  return PushInt64(static_cast<int64_t>(n));
}

}  // namespace orx
