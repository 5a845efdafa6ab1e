// Helpers of the $LIST tests: list bytes written and read as hex text, and
// lists built element by element from values.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/value_test_support.h"
#include "func/rt_func_list.h"
#include "rt_var.h"

namespace orx::test {

// Bytes as two hex digits each, space-separated (upper case).
inline std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", p[i]);
    out += buf;
  }
  return out;
}
inline std::string Hex(const ORXValue* v) {
  EXPECT_TRUE(IsString(v));
  return Hex(StringData(v), StringLength(v));
}
// The raw bytes of hex digits ("03 04 00").
inline std::string RawBytes(const std::string& hex) {
  std::string raw;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return raw;
}
// A string value of the bytes of hex digits.
inline const ORXValue* Bytes(const std::string& hex) { return Str(RawBytes(hex)); }
// The element of one value as hex.
inline std::string ElementOf(const ORXValue* v) {
  std::vector<uint8_t> buf(kMaxStringLength);
  const int32_t n = EncodeListElement(buf.data(), v, kMaxStringLength);
  return Hex(buf.data(), static_cast<size_t>(n));
}
// A list of the elements of the values (null: an undefined element).
inline const ORXValue* ListOf(const std::vector<const ORXValue*>& values) {
  std::string raw;
  std::vector<uint8_t> buf(kMaxStringLength);
  for (const ORXValue* v : values) {
    if (v == nullptr) {
      raw.push_back('\x01');
    } else {
      const int32_t n = EncodeListElement(buf.data(), v, kMaxStringLength);
      raw.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    }
  }
  return Str(raw);
}
inline const ORXValue* Decode(const ORXValue* bytes) {
  return DecodeListElement(StringData(bytes), StringLength(bytes));
}

}  // namespace orx::test
