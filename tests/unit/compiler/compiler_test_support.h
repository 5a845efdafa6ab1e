// Helpers shared by the compiler tests: the fixture (string stack set up,
// every test's pushes dropped), fresh compile contexts, value builders and
// the check of a raised error's number and place.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler/rt_compile.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::test {

class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    guard_.emplace();
  }
  void TearDown() override { guard_.reset(); }

  // A context prepared for direct mode (or routine mode on request).
  static std::unique_ptr<CompileContext> NewContext(int64_t mode = kDirectMode) {
    auto ctx = std::make_unique<CompileContext>();
    ctx->keepSource = 0;
    InitCompileContext(*ctx);
    ctx->mode = mode;
    return ctx;
  }

 private:
  std::optional<StringStackGuard> guard_;
};

inline const ORXValue* Str(const std::string& s) {
  return MakeStringValue(s.data(), static_cast<uint32_t>(s.size()));
}

inline const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

inline std::string TextOf(const ORXValue* v) {
  if (v == nullptr) return "<null>";
  return std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v));
}

inline std::vector<uint8_t> TapeBytes(const OpTape& tape) {
  return std::vector<uint8_t>(tape.bytes, tape.bytes + tape.length);
}

// Runs fn, which must raise; checks the error number and the place text.
inline void ExpectRaise(const std::function<void()>& fn, ZErrorCode code, const char* place) {
  bool raised = false;
  try {
    fn();
  } catch (const mexception&) {
    raised = true;
  }
  ASSERT_TRUE(raised) << "expected error " << static_cast<int>(code) << " at " << place;
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(code));
  EXPECT_STREQ(GetErrorState().place, place);
}

}  // namespace orx::test
