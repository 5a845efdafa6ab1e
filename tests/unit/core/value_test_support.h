// Helpers shared by the run-time core tests: building values, reading them
// back as (kind, canonic text), and checking a raised error's number and
// place.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rt_error.h"
#include "rt_var.h"

namespace orx::test {

// Sets the string stack up and drops everything a test pushed.
class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    mark_ = MarkStringStack();
  }
  void TearDown() override { RestoreStringStack(mark_); }

 private:
  StringStackMark mark_ = nullptr;
};

inline const ORXValue* Str(const std::string& s) {
  return MakeStringValue(s.data(), static_cast<uint32_t>(s.size()));
}
inline const ORXValue* I32(int32_t x) { return PushInt32(x); }
inline const ORXValue* I64(int64_t x) { return PushInt64(x); }
inline const ORXValue* Dbl(double x) { return MakeDoubleValue(x); }

enum class Kind { String, Int32, Int64, Double, Other };

inline Kind KindOf(const ORXValue* v) {
  if (IsString(v)) return Kind::String;
  switch (Head(v)) {
    case kHeadInt32: return Kind::Int32;
    case kHeadInt64: return Kind::Int64;
    case kHeadDouble: return Kind::Double;
    default: return Kind::Other;
  }
}

inline const char* KindName(Kind k) {
  switch (k) {
    case Kind::String: return "string";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Double: return "double";
    default: return "other";
  }
}

// The text of a value: strings as they are, numbers canonic.
inline std::string TextOf(const ORXValue* v) {
  if (v == nullptr) return "<null>";
  if (IsString(v)) return std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v));
  char buf[64];
  const int n = FormatNumberValue(buf, v);
  return std::string(buf, static_cast<size_t>(n));
}

// "kind:text", so one comparison shows both in a failure message.
inline std::string Describe(const ORXValue* v) {
  return std::string(KindName(KindOf(v))) + ":" + TextOf(v);
}

// Runs f, which must raise; checks the error number and the place text.
template <class F>
::testing::AssertionResult RaisesAt(F&& f, ZErrorCode code, const char* placeText) {
  const uint64_t before = GetErrorState().count;
  try {
    f();
  } catch (const mexception&) {
    const ErrorState& e = GetErrorState();
    if (e.count != before + 1)
      return ::testing::AssertionFailure() << "error count moved by " << (e.count - before);
    if (e.code != static_cast<int32_t>(code))
      return ::testing::AssertionFailure() << "error " << e.code << " at " << e.place << ", wanted "
                                           << static_cast<int32_t>(code) << " at " << placeText;
    if (std::strcmp(e.place, placeText) != 0)
      return ::testing::AssertionFailure() << "place " << e.place << ", wanted " << placeText;
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "nothing was raised";
}

}  // namespace orx::test
