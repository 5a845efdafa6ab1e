// $FNUMBER: the codes (signs, grouping, parentheses, trailing sign, in
// either case), the decimals argument and its bounds, the six-decimal form
// of doubles with its canonic fallback, the rounding of the stored double,
// the largest doubles (no buffer limit), numeric interpretation of strings,
// and the code errors with their M code and place.
#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <string>

#include "func/m_error_job_support.h"
#include "func/rt_func_fnumber.h"

namespace orx {
namespace {

using test::Dbl;
using test::I32;
using test::I64;
using test::Str;
using test::TextOf;

class FNumberTest : public test::MErrorJobTest {};

// One row of a table for ExpectCases. The values are made while the table is initialised, so all
// of a table's numbers exist before the first call under test. An empty decimals means the
// argument is left out, which differs from 0: 1E20 without it keeps the exponent form, while a
// given 0 asks for all the digits and no point.
struct Case {
  const char* what;
  const ORXValue* number;
  // A C string ends at its first zero byte, so a code string holding one can't be a row here; the
  // table of bad codes uses std::string for that.
  const char* codes;
  std::optional<int32_t> decimals;
  std::string expected;
};

// The ASSERT ends only this helper, so a non-string result skips the table's remaining rows while
// the calling test goes on. Failures are reported at lines in here, so the row's text is what
// tells them apart.
void ExpectCases(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    const ORXValue* decimals = c.decimals ? I32(*c.decimals) : nullptr;
    const ORXValue* result = FuncFNumber(c.number, Str(c.codes), decimals);
    ASSERT_TRUE(IsString(result)) << c.what;
    EXPECT_EQ(TextOf(result), c.expected) << c.what;
  }
}

TEST_F(FNumberTest, SignCodes) {
  // Minus drops the sign on both sides: it turns -5 into 5 and also cancels a plus, so "-+" gives
  // 5 for 5. T is stronger for negatives, "T-" still giving "3-", but a minus beside "+T" leaves
  // only the blank. P and T put blanks where a sign or parentheses would stand, so 3 and -3 come
  // out equally wide.
  const Case cases[] = {
      {"no codes", I32(-3), "", {}, "-3"},
      {"P negative", I32(-3), "P", {}, "(3)"},
      {"P positive", I32(3), "P", {}, " 3 "},
      {"P zero", I32(0), "P", {}, " 0 "},
      {"p lower case", I32(-3), "p", {}, "(3)"},
      {"T negative", I32(-3), "T", {}, "3-"},
      {"T positive", I32(3), "T", {}, "3 "},
      {"t lower case", I32(-3), "t", {}, "3-"},
      {"T with minus still trails", I32(-3), "T-", {}, "3-"},
      {"minus suppressed", I32(-3), "-", {}, "3"},
      {"plus on zero", I32(0), "+", {}, "0"},
      {"plus positive", I32(5), "+", {}, "+5"},
      {"plus negative", I32(-5), "+", {}, "-5"},
      {"plus and minus", I32(-5), "+-", {}, "5"},
      {"plus and minus positive", I32(5), "-+", {}, "5"},
      {"plus with T negative: one sign", I32(-3), "+T", {}, "3-"},
      {"plus with T positive", I32(3), "T+", {}, "3+"},
      {"plus with T zero", I32(0), "+t", {}, "0 "},
      {"plus, T and minus", I32(3), "+T-", {}, "3 "},
      {"repeated letters", I32(1234), "++,,", {}, "+1,234"},
      {"P and comma", I32(-1234567), ",P", {}, "(1,234,567)"},
      {"T and comma", I32(-1234), ",T", {}, "1,234-"},
  };
  ExpectCases(cases, std::size(cases));
}

TEST_F(FNumberTest, GroupingCodes) {
  // Groups are counted from the right of the integer part, and a fraction gets no separators. The
  // European code also swaps the decimal point for a comma, even when no integer digit is left, as
  // in "-,25". The lowest int64 has a magnitude one above the largest int64, so it can't simply be
  // negated in that type.
  const Case cases[] = {
      {"comma", Dbl(1234567.891), ",", {}, "1,234,567.891"},
      {"European", Dbl(1234567.891), ".", {}, "1.234.567,891"},
      {"three digits, no separator", I32(123), ",", {}, "123"},
      {"four digits", I32(1234), ",", {}, "1,234"},
      {"six digits", I32(123456), ".", {}, "123.456"},
      {"fraction only", Dbl(0.25), ",", {}, ".25"},
      {"European fraction only", Dbl(-0.25), ".", {}, "-,25"},
      {"int64", I64(1234567890123LL), ",", {}, "1,234,567,890,123"},
      {"int64 lowest", I64(INT64_MIN), ",", {}, "-9,223,372,036,854,775,808"},
      {"with decimals", I32(1234567), ",", 2, "1,234,567.00"},
      {"European with decimals", Dbl(-1234.5), ".", 1, "-1.234,5"},
  };
  ExpectCases(cases, std::size(cases));
}

TEST_F(FNumberTest, Decimals) {
  // The count is held to 0 through 12, and a given count keeps the zero before the point: "0.50"
  // against ".5". 2.675 is stored slightly below that value and so gives 2.67, while 2.5 and 3.5
  // are exact ties and go to the even digit. The sign is chosen after rounding: -0.001 to two
  // places is zero and gets neither minus nor parentheses.
  const Case cases[] = {
      {"half, none", Dbl(0.5), "", {}, ".5"},
      {"half, two keeps the zero", Dbl(0.5), "", 2, "0.50"},
      {"integer, three", I32(7), "", 3, "7.000"},
      {"integer, zero decimals: no point", I32(7), "", 0, "7"},
      {"above twelve acts as twelve", I32(1), "", 20, "1.000000000000"},
      {"double above twelve", Dbl(0.1), "", 99, "0.100000000000"},
      {"negative acts as zero", I32(3), "", -4, "3"},
      {"negative, double", Dbl(2.75), "", -1, "3"},
      {"stored double below the half", Dbl(2.675), "", 2, "2.67"},
      {"exact half to even", Dbl(2.5), "", 0, "2"},
      {"exact half to even, up", Dbl(3.5), "", 0, "4"},
      {"carry into a new digit", Dbl(999.999), ",", 2, "1,000.00"},
      {"negative rounding to zero shows no sign", Dbl(-0.001), "", 2, "0.00"},
      {"rounding to zero takes no forced sign", Dbl(0.001), "+", 2, "0.00"},
      {"rounding to zero takes no parentheses", Dbl(-0.001), "P", 2, " 0.00 "},
      {"rounding to zero takes no trailing minus", Dbl(-0.001), "T", 2, "0.00 "},
      {"int64 with decimals", I64(-5000000000LL), "", 1, "-5000000000.0"},
  };
  ExpectCases(cases, std::size(cases));
  // The decimals argument is read by numeric interpretation.
  EXPECT_EQ(TextOf(FuncFNumber(I32(4), Str(""), Str("2.9xyz"))), "4.00");
  // Text with no leading number reads as 0, so no point is written.
  EXPECT_EQ(TextOf(FuncFNumber(I32(4), Str(""), Str("abc"))), "4");
}

TEST_F(FNumberTest, DoublesWithoutDecimals) {
  // Without a count, a double is rounded to six decimals and its trailing zeros are cut. When
  // those decimals all round to zero though a fraction exists, the canonic text is used instead:
  // 1.0000001 stays as it is and does not become 1. In exponent form grouping finds no run of
  // digits to split, but the European code still changes the point, giving "1,5E+20".
  const Case cases[] = {
      {"six decimals, rounded", Dbl(0.1234567), "", {}, ".123457"},
      {"trailing zeros cut", Dbl(12.5), "", {}, "12.5"},
      {"negative fraction", Dbl(-0.5), "", {}, "-.5"},
      {"zero", Dbl(0.0), "", {}, "0"},
      {"negative zero is zero", Dbl(-0.0), "", {}, "0"},
      {"negative zero with P", Dbl(-0.0), "P", {}, " 0 "},
      {"negative zero with T", Dbl(-0.0), "T", {}, "0 "},
      // Nothing of the six decimals left: the canonic text, never a point.
      {"too small for six decimals", Dbl(1E-10), "", {}, ".0000000001"},
      {"too small, negative", Dbl(-1E-10), "", {}, "-.0000000001"},
      {"tiny: exponent form", Dbl(1E-13), "", {}, "1E-13"},
      {"tiny negative with P", Dbl(-1E-13), "P", {}, "(1E-13)"},
      {"rounds to zero decimals", Dbl(1.0000001), "", {}, "1.0000001"},
      {"integral double", Dbl(5.0), "", {}, "5"},
      {"integral double, negative, T", Dbl(-42.0), "T", {}, "42-"},
      {"beyond 64 bits", Dbl(1E20), "", {}, "1E+20"},
      {"beyond 64 bits, grouped", Dbl(1E20), ",", {}, "1E+20"},
      {"beyond 64 bits, European", Dbl(1.5E20), ".", {}, "1,5E+20"},
      {"beyond 64 bits, plus", Dbl(1E300), "+", {}, "+1E+300"},
      {"largest", Dbl(-DBL_MAX), "", {}, "-1.79769313486E+308"},
  };
  ExpectCases(cases, std::size(cases));
}

TEST_F(FNumberTest, TheLargestDoublesWithDecimalsAreWrittenInFull) {
  // The stored double of 1E300 has 301 digits: 10000000000000000525...540160.
  const std::string grouped = TextOf(FuncFNumber(Dbl(1E300), Str(","), I32(12)));
  // 301 digits take (301 - 1) / 3 = 100 separators; the last 13 characters are the point and
  // twelve decimals.
  EXPECT_EQ(grouped.size(), 301u + 100u + 13u);
  // The 5 is the eighteenth digit, so the exact stored value must be written, not seventeen digits
  // padded with zeros.
  EXPECT_EQ(grouped.substr(0, 24), "1,000,000,000,000,000,05");
  EXPECT_EQ(grouped.substr(grouped.size() - 17), ",160.000000000000");

  // The largest double: 309 digits, 102 separators, parentheses.
  const std::string largest = TextOf(FuncFNumber(Dbl(-DBL_MAX), Str(".P"), I32(12)));
  // 309 digits divide evenly into 103 groups, hence 102 separators, with one parenthesis at each
  // end.
  EXPECT_EQ(largest.size(), 1u + 309u + 102u + 13u + 1u);
  EXPECT_EQ(largest.substr(0, 8), "(179.769");
  EXPECT_EQ(largest.substr(largest.size() - 18), ".368,000000000000)");

  // A given count of 0 still writes the number in full: the plus sign and 309 digits make 310
  // characters, with no exponent and no point.
  const std::string plain = TextOf(FuncFNumber(Dbl(DBL_MAX), Str("+"), I32(0)));
  EXPECT_EQ(plain.size(), 310u);
  EXPECT_EQ(plain.substr(0, 4), "+179");
}

TEST_F(FNumberTest, StringsAreReadAsNumbers) {
  // Reading stops at the first character that can't continue a number, and a leading space already
  // stops it, so " 5" is 0. That zero then follows the sign rules: "abc" with a plus shows no
  // sign.
  const Case cases[] = {
      {"leading number", Str("12abc"), "", {}, "12"},
      {"no number", Str("abc"), "+", {}, "0"},
      {"leading space", Str(" 5"), "", {}, "0"},
      {"not canonic", Str("-0012.50"), "", {}, "-12.5"},
      {"exponent", Str("1.5E3"), ",", {}, "1,500"},
  };
  ExpectCases(cases, std::size(cases));
}

TEST_F(FNumberTest, TheResultIsTheOnlyPush) {
  const ORXValue* number = Str("1234.5678");
  const ORXValue* codes = Str(",");
  const ORXValue* decimals = Str("2");
  // The mark is taken after the arguments are made, so whatever they push lies below it. The
  // result must start exactly at the mark, which shows that no working text was left beneath it.
  const StringStackMark before = MarkStringStack();
  const ORXValue* result = FuncFNumber(number, codes, decimals);
  EXPECT_EQ(ValueBytes(result), before);
  EXPECT_EQ(TextOf(result), "1,234.57");
  // Eight characters of "1,234.57" and two further bytes for the string entry.
  EXPECT_EQ(MarkStringStack(), before + 2 + 8);
}

TEST_F(FNumberTest, BadCodeCombinationsRaiseM2) {
  // Codes are checked from left to right, and the place tells which one was refused. "P+" fails at
  // the plus, "+P" at the P, so the same pair in another order has another place. Mixing the two
  // grouping codes gives Function, the other rows FnSyntax, all under M code 2.
  const struct {
    std::string codes;
    ZErrorCode code;
    const char* place;
  } cases[] = {
      {"P+", ZErrorCode::FnSyntax, "rt_func_fnumber*118"},
      {"p++", ZErrorCode::FnSyntax, "rt_func_fnumber*118"},
      {"P-", ZErrorCode::FnSyntax, "rt_func_fnumber*125"},
      {".,", ZErrorCode::Function, "rt_func_fnumber*132"},
      {",.", ZErrorCode::Function, "rt_func_fnumber*139"},
      {"PT", ZErrorCode::FnSyntax, "rt_func_fnumber*147"},
      {"pt", ZErrorCode::FnSyntax, "rt_func_fnumber*147"},
      {"+P", ZErrorCode::FnSyntax, "rt_func_fnumber*155"},
      {"-p", ZErrorCode::FnSyntax, "rt_func_fnumber*155"},
      {"tP", ZErrorCode::FnSyntax, "rt_func_fnumber*155"},
      {"x", ZErrorCode::FnSyntax, "rt_func_fnumber*161"},
      {"+x", ZErrorCode::FnSyntax, "rt_func_fnumber*161"},
      {"P ", ZErrorCode::FnSyntax, "rt_func_fnumber*161"},
      {"E", ZErrorCode::FnSyntax, "rt_func_fnumber*161"},
      {"1", ZErrorCode::FnSyntax, "rt_func_fnumber*161"},
      {std::string("\0", 1), ZErrorCode::FnSyntax, "rt_func_fnumber*161"},
  };
  for (const auto& c : cases) {
    // The arguments are made outside the lambda, so only the FuncFNumber call can be the source of
    // the raise.
    const ORXValue* number = I32(-5);
    const ORXValue* codes = Str(c.codes);
    EXPECT_TRUE(RaisesM([&] { (void)FuncFNumber(number, codes, nullptr); }, 2, c.code, c.place)) << c.codes;
  }
  // A number given as the codes is its text: 12 is no code.
  const ORXValue* twelve = I32(12);
  // The text "12" is refused at its first character, in the same place as the row with "1".
  EXPECT_TRUE(RaisesM([&] { (void)FuncFNumber(twelve, twelve, nullptr); }, 2, ZErrorCode::FnSyntax,
                      "rt_func_fnumber*161"));
}

}  // namespace
}  // namespace orx
