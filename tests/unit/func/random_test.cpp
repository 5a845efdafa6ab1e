// $RANDOM: results are int32 values from 0 to the limit less one, for small,
// odd and saturated limits; a limit below 1 raises M3 with FUNCTION.
// The values themselves are never checked beyond their range.
#include <gtest/gtest.h>

#include <string>

#include "func/m_error_job_support.h"
#include "func/rt_func_random.h"

namespace orx {
namespace {

using test::I32;
using test::Str;

class RandomTest : public test::MErrorJobTest {};

TEST_F(RandomTest, OneAlwaysGivesZero) {
  for (int i = 0; i < 100; ++i) EXPECT_EQ(FuncRandom(OneValue()), ZeroValue());
  EXPECT_EQ(FuncRandom(Str("1.9")), ZeroValue());
}

TEST_F(RandomTest, ResultsLieBelowTheLimit) {
  const struct {
    const char* what;
    const ORXValue* limit;
    int64_t expectedLimit;
  } cases[] = {
      {"two", I32(2), 2},
      {"seven", I32(7), 7},
      {"a thousand", I32(1000), 1000},
      {"fraction truncated", Str("3.99"), 3},
      {"largest int32", I32(INT32_MAX), INT32_MAX},
      {"saturated", Str("1E20"), INT32_MAX},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 200; ++i) {
      const ORXValue* r = FuncRandom(c.limit);
      ASSERT_TRUE(IsInt32(r)) << c.what;
      ASSERT_GE(Int32Of(r), 0) << c.what;
      ASSERT_LT(Int32Of(r), c.expectedLimit) << c.what;
    }
  }
}

TEST_F(RandomTest, LimitBelowOneRaisesM3) {
  const ORXValue* limits[] = {ZeroValue(), I32(-1), I32(INT32_MIN), Str("abc"), Str("0.99"), Str("-1E20")};
  for (const ORXValue* limit : limits) {
    EXPECT_TRUE(RaisesM([&] { (void)FuncRandom(limit); }, 3, ZErrorCode::Function, "rt_func_random*29"))
        << test::Describe(limit);
  }
}

}  // namespace
}  // namespace orx
