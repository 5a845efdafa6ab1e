// Concatenation: strings and numbers (as their canonic text) joined in
// order, the empty cases, the 32,767-byte limit with MAXSTRING (M75) at the
// function's place, and nothing left on the string stack by a refusal.
#include <gtest/gtest.h>

#include <string>

#include "core/rt_etrap.h"
#include "core/rt_job.h"
#include "core/rt_storage.h"
#include "core/value_test_support.h"
#include "func/rt_func_concat.h"
#include "interp/orx_frame.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Dbl;
using test::I32;
using test::I64;
using test::RaisesAt;
using test::Str;
using test::TextOf;

class ConcatenateTest : public test::ValueTest {
 protected:
  void TearDown() override {
    if (jobMade_) {
      ClearECode();
      PopFrame();  // the bottom frame's records and code text
      ReleaseJobRecord();
    }
    ValueTest::TearDown();
  }
  // A job whose $ECODE shows the M code of a raise.
  void MakeJob() {
    CreateJobRecord();
    InitJobStorage();
    ClearECode();
    jobMade_ = true;
  }

 private:
  bool jobMade_ = false;
};

TEST_F(ConcatenateTest, JoinsTheTextsOfStringsAndNumbers) {
  struct Case {
    const char* what;
    const ORXValue* left;
    const ORXValue* right;
    std::string expected;
  };
  const Case cases[] = {
      {"two strings", Str("ab"), Str("cd"), "abcd"},
      {"empty left", Str(""), Str("xyz"), "xyz"},
      {"empty right", Str("xyz"), Str(""), "xyz"},
      {"int32 and string", I32(-12), Str("x"), "-12x"},
      {"string and int64", Str("n="), I64(1234567890123LL), "n=1234567890123"},
      {"double canonic", Dbl(0.5), Dbl(-2.25), ".5-2.25"},
      {"integral double", Dbl(3.0), I32(0), "30"},
      {"strings stay as written", Str("007"), Str("1.50"), "0071.50"},
      {"bytes kept", Str(std::string("a\0b", 3)), Str("\xff"), std::string("a\0b\xff", 4)},
      {"constants", OneValue(), ZeroValue(), "10"},
  };
  for (const Case& c : cases) {
    const ORXValue* result = Concatenate(c.left, c.right);
    ASSERT_TRUE(IsString(result)) << c.what;
    EXPECT_EQ(TextOf(result), c.expected) << c.what;
  }
}

TEST_F(ConcatenateTest, TheResultIsTheOnlyPushAndTwoEmptiesPushNothing) {
  StringStackMark before = MarkStringStack();
  EXPECT_EQ(Concatenate(EmptyValue(), EmptyValue()), EmptyValue());
  EXPECT_EQ(Concatenate(Str(""), EmptyValue()), EmptyValue());
  const ORXValue* l = I32(42);
  const ORXValue* r = Dbl(1.5);
  before = MarkStringStack();
  const ORXValue* result = Concatenate(l, r);
  EXPECT_EQ(ValueBytes(result), before);
  EXPECT_EQ(MarkStringStack(), before + 2 + 5);  // "421.5"
  // The operands are untouched.
  EXPECT_EQ(Int32Of(l), 42);
  EXPECT_EQ(DoubleOf(r), 1.5);
}

TEST_F(ConcatenateTest, ResultsOverTheStringLimitRaiseMaxString) {
  const std::string where = std::string(place::ConcatTooLong.file) + "*" +
                            std::to_string(place::ConcatTooLong.line);
  EXPECT_EQ(where, "rt_func_concat*35");

  const std::string half(16384, 'h');
  const ORXValue* a = Str(half);
  const ORXValue* b = Str(std::string(16383, 'g'));
  const ORXValue* longest = Concatenate(b, a);
  EXPECT_EQ(StringLength(longest), kMaxStringLength);
  EXPECT_EQ(StringData(longest)[16382], 'g');
  EXPECT_EQ(StringData(longest)[16383], 'h');
  EXPECT_EQ(StringData(longest)[kMaxStringLength - 1], 'h');

  // 16,384 + 16,384, the longest string and one more byte (also as a
  // number's text), and two of the longest: refused, with nothing pushed.
  const ORXValue* full = Str(std::string(kMaxStringLength, 'f'));
  const struct {
    const char* what;
    const ORXValue* left;
    const ORXValue* right;
  } over[] = {
      {"two halves", a, a},
      {"longest and a byte", full, Str("z")},
      {"a byte and longest", Str("z"), full},
      {"longest and a number", full, I32(7)},
      {"a number and longest", Dbl(0.25), full},
      {"two longest", full, full},
  };
  MakeJob();
  for (const auto& c : over) {
    const StringStackMark before = MarkStringStack();
    ClearECode();
    EXPECT_TRUE(RaisesAt([&] { (void)Concatenate(c.left, c.right); }, ZErrorCode::MaxString,
                         where.c_str()))
        << c.what;
    EXPECT_EQ(MarkStringStack(), before) << c.what;
    EXPECT_EQ(TextOf(GetECode()), ",M75,") << c.what;
    RestoreStringStack(before);
  }
  ClearECode();
  // The longest string with an empty one is still allowed.
  EXPECT_EQ(StringLength(Concatenate(full, EmptyValue())), kMaxStringLength);
}

}  // namespace
}  // namespace orx
