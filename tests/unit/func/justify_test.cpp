// $JUSTIFY: texts padded in front to the width or returned unchanged,
// numbers with decimals rounded from the stored double, counts of decimals
// far beyond any fixed buffer, and MAXSTRING (M75) for a width or a number
// text above 32,767 bytes, with nothing pushed.
#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <string>

#include "func/m_error_job_support.h"
#include "func/rt_func_justify.h"

namespace orx {
namespace {

using test::Dbl;
using test::I32;
using test::Str;
using test::TextOf;

// Calls FuncJustify directly with built values and checks the returned text, the movement of the
// string stack, and the error raised when a result would pass kMaxStringLength. The tests run from
// small tables of ordinary cases to decimal counts in the thousands and then to both sides of the
// length limit. Results are pushed on a string stack that the tests share with their arguments, so
// a test that measures the stack has to mind when each argument is created.
class JustifyTest : public test::MErrorJobTest {};

// Place expected from each failing call, whether the width or the number text is too long.
constexpr const char* kTooLong = "rt_func_justify*57";

TEST_F(JustifyTest, PadsOrReturnsTheText) {
  const struct {
    const char* what;
    const ORXValue* value;
    const ORXValue* width;
    // Empty is distinct from 0: 0 rounds 2.5 to "2", while empty keeps a number's canonic text, so
    // 0.5 stays ".5".
    std::optional<int32_t> decimals;
    // Rounding comes before padding: 9.999 with 2 decimals becomes "10.00", five bytes, and width
    // 6 adds one space. 2.675 is stored slightly below the half, hence "2.67".
    std::string expected;
  } cases[] = {
      {"text padded", Str("abc"), I32(5), {}, "  abc"},
      {"text as wide as the field", Str("abc"), I32(3), {}, "abc"},
      {"text wider than the field", Str("abcdef"), I32(3), {}, "abcdef"},
      {"negative width", Str("abc"), I32(-5), {}, "abc"},
      {"empty, no width", Str(""), I32(0), {}, ""},
      {"empty padded", Str(""), I32(3), {}, "   "},
      {"text is not a number", Str("007"), I32(4), {}, " 007"},
      {"int32 canonic", I32(-12), I32(5), {}, "  -12"},
      {"double canonic", Dbl(0.5), I32(3), {}, " .5"},
      {"width read as a number", Str("ab"), Str("4x"), {}, "  ab"},
      {"stored double below the half", Dbl(2.675), I32(6), 2, "  2.67"},
      {"zero before the point", Dbl(0.5), I32(1), 2, "0.50"},
      {"negative", Dbl(-0.5), I32(6), 2, " -0.50"},
      {"negative rounding to zero", Dbl(-0.001), I32(6), 2, "  0.00"},
      {"negative zero", Dbl(-0.0), I32(6), 1, "   0.0"},
      {"value read as a number", Str("3.14159abc"), I32(1), 3, "3.142"},
      {"no number", Str("x"), I32(3), 1, "0.0"},
      {"exact half to even", Dbl(2.5), I32(1), 0, "2"},
      {"exact half to even, up", Dbl(3.5), I32(1), 0, "4"},
      {"negative decimals act as zero", I32(12), I32(5), -3, "   12"},
      {"integer with decimals", I32(7), I32(0), 3, "7.000"},
      {"carry", Dbl(9.999), I32(6), 2, " 10.00"},
  };
  for (const auto& c : cases) {
    const ORXValue* decimals = c.decimals ? I32(*c.decimals) : nullptr;
    const ORXValue* result = FuncJustify(c.value, c.width, decimals);
    ASSERT_TRUE(IsString(result)) << c.what;
    EXPECT_EQ(TextOf(result), c.expected) << c.what;
  }
  // Compares pointers, not texts: the empty result must be the very value EmptyValue() returns.
  EXPECT_EQ(FuncJustify(Str(""), I32(0), nullptr), EmptyValue());
}

TEST_F(JustifyTest, ManyDecimalsAreWrittenInFull) {
  // Far more decimals than any double has: zeros after the exact digits.
  const std::string five = TextOf(FuncJustify(I32(1), I32(9), I32(5000)));
  EXPECT_EQ(five, "1." + std::string(5000, '0'));

  // The smallest subnormal has exactly 1,074 decimals, ending ...47265625.
  const std::string tiny = TextOf(FuncJustify(Dbl(5E-324), I32(1), I32(1100)));
  // The 2 counts "0." before the decimals. An assertion, because substr below throws when its
  // start lies past the end.
  ASSERT_EQ(tiny.size(), 2u + 1100u);
  EXPECT_EQ(tiny.substr(0, 6), "0.0000");
  EXPECT_EQ(tiny.substr(2 + 1074 - 8, 8), "47265625");
  // 1100 - 1074 leaves 26 places after the last exact digit.
  EXPECT_EQ(tiny.substr(2 + 1074), std::string(26, '0'));

  // The largest double with the most exact decimals: 309 digits, a point,
  // 1,074 zeros, a sign.
  const std::string largest = TextOf(FuncJustify(Dbl(-DBL_MAX), I32(0), I32(1074)));
  EXPECT_EQ(largest.size(), 1u + 309u + 1u + 1074u);
  EXPECT_EQ(largest.substr(0, 5), "-1797");

  // The longest string that a number text can be.
  EXPECT_EQ(StringLength(FuncJustify(I32(1), I32(1), I32(32765))), kMaxStringLength);
}

TEST_F(JustifyTest, TheResultIsTheOnlyPush) {
  const ORXValue* value = Str("2.5");
  const ORXValue* width = Str("6");
  const ORXValue* decimals = Str("1");
  // Taken after the three arguments exist, so whatever they pushed is not counted.
  StringStackMark before = MarkStringStack();
  const ORXValue* result = FuncJustify(value, width, decimals);
  EXPECT_EQ(ValueBytes(result), before);
  EXPECT_EQ(TextOf(result), "   2.5");
  // The six bytes of "   2.5" plus 2 more that the stack uses for a string.
  EXPECT_EQ(MarkStringStack(), before + 2 + 6);

  const ORXValue* number = Dbl(-1.25);
  before = MarkStringStack();
  result = FuncJustify(number, I32(7), nullptr);
  EXPECT_EQ(TextOf(result), "  -1.25");
  // Measured from the result's own start, because the width is created inside the call expression,
  // after the mark was taken.
  EXPECT_EQ(MarkStringStack(), ValueBytes(result) + 2 + 7);
}

TEST_F(JustifyTest, WidthUpToTheStringLimit) {
  const ORXValue* widest = FuncJustify(Str("a"), I32(kMaxStringLength), nullptr);
  // Must hold before the last byte is indexed below.
  ASSERT_EQ(StringLength(widest), kMaxStringLength);
  EXPECT_EQ(StringData(widest)[0], ' ');
  EXPECT_EQ(StringData(widest)[kMaxStringLength - 1], 'a');
  // The longest text needs no padding in a field of its own width.
  const std::string full(kMaxStringLength, 'y');
  EXPECT_EQ(TextOf(FuncJustify(Str(full), I32(kMaxStringLength), nullptr)), full);
  // Subtracting the text length from this width in 32 bits would overflow; it has to act like any
  // other negative width.
  EXPECT_EQ(TextOf(FuncJustify(Str(full), I32(INT32_MIN), nullptr)), full);
}

TEST_F(JustifyTest, TooLongRaisesMaxString) {
  // Exactly at the limit and so valid by itself; only the field of 40000 makes its case fail.
  const ORXValue* longest = Str(std::string(kMaxStringLength, 'x'));
  const struct {
    const char* what;
    const ORXValue* value;
    const ORXValue* width;
    // A value rather than an int32_t, so that a text beyond the int32 range can be passed as well.
    const ORXValue* decimals;
  } cases[] = {
      {"width one above the limit", Str("a"), I32(kMaxStringLength + 1), nullptr},
      {"width saturated", Str("a"), Str("1E10"), nullptr},
      {"longest text in a wider field", longest, I32(40000), nullptr},
      {"number text one above the limit", I32(1), I32(1), I32(32766)},
      {"negative number text above the limit", I32(-1), I32(1), I32(32765)},
      {"largest decimal count", Dbl(0.5), I32(1), I32(INT32_MAX)},
      {"decimals from a text", I32(1), I32(1), Str("99999999999")},
  };
  for (const auto& c : cases) {
    // "1." with 32766 decimals is 32768 bytes, one too many; with -1 the sign takes a byte, so
    // 32765 decimals already fail.
    EXPECT_TRUE(RaisesM([&] { (void)FuncJustify(c.value, c.width, c.decimals); }, 75, ZErrorCode::MaxString,
                        kTooLong))
        << c.what;
  }
}

}  // namespace
}  // namespace orx
