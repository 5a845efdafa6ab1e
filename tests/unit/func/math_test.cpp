// The $Z math functions: $ZABS and the kinds it keeps, the transcendental
// functions against the C library and against known values, the four
// floating-point faults with their M errors and places, the floating-point
// status around a call (stale flags, inexact results, the state after a
// fault), and the functions called from M code.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "func/m_error_job_support.h"
#include "func/rt_func_math.h"
#include "interp/run_code_test_support.h"
#include "rt_error.h"
#include "rt_math.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Dbl;
using test::Describe;
using test::I32;
using test::I64;
using test::Str;
using test::TextOf;

using MathFunction = const ORXValue* (*)(const ORXValue*);
using LibraryFunction = double (*)(double);

// The place expected for three of the four faults: ILLEGAL, MAXNUMBER and MINNUMBER. They differ
// only in error code and $ECODE text, so the tests check those besides the place.
constexpr const char* kFaultPlace = "rt_math*378";
// Division by zero has a place of its own and sets $ECODE to an M number, M9, where the other
// faults set a Z name.
constexpr const char* kDividePlace = "rt_math*376";

// Distance in units in the last place between two finite doubles of the
// same sign (0 when equal).
uint64_t UlpDistance(double a, double b) {
  // Comparing as doubles first gives 0 for +0 against -0, whose bit patterns lie far apart.
  if (a == b) return 0;
  int64_t ia;
  int64_t ib;
  std::memcpy(&ia, &a, 8);
  std::memcpy(&ib, &b, 8);
  // Across zero the bit patterns don't count steps, so a wrong sign gets the largest distance,
  // which exceeds every limit used here.
  if ((ia < 0) != (ib < 0)) return UINT64_MAX;
  // Finite doubles of one sign that follow each other have bit patterns that follow each other as
  // integers: 1.0 is 3FF0000000000000 and the next double 3FF0000000000001, distance 1. With equal
  // signs the subtraction can't overflow.
  return ia > ib ? static_cast<uint64_t>(ia - ib) : static_cast<uint64_t>(ib - ia);
}

// Reads a result that must be of the double kind. A result of another kind is reported and becomes
// NaN, so DoubleOf isn't applied to it and the caller's comparison fails as well, because NaN
// equals nothing and its bits are far from those of any finite double.
double ResultDouble(const ORXValue* v) {
  EXPECT_TRUE(IsDouble(v)) << Describe(v);
  return IsDouble(v) ? DoubleOf(v) : std::nan("");
}

// Uses the fixture with a job record because the fault tests compare $ECODE, which a raise sets
// only when there is a job.
class ZMathTest : public test::MErrorJobTest {};

// ---------------------------------------------------------------------------
// $ZABS and $ZPI.

TEST_F(ZMathTest, ZAbsKeepsTheKindOfTheNumber) {
  struct Case {
    const ORXValue* x;
    const char* result;
  };
  // The kind follows the argument, not the size of the result: an int64 -5 gives an int64 5
  // although it would fit an int32. A string takes the kind of the number it starts with, so -7abc
  // is the int32 7, while -4294967296 needs an int64. -2147483647 and -9223372036854775807 are the
  // lowest values whose negation still fits their own width.
  const Case cases[] = {
      {I32(-3), "int32:3"},
      {I32(3), "int32:3"},
      {I32(0), "int32:0"},
      {I32(-2147483647), "int32:2147483647"},
      {I64(-5), "int64:5"},
      {I64(-9223372036854775807), "int64:9223372036854775807"},
      {I64(4294967296), "int64:4294967296"},
      {Dbl(-2.5), "double:2.5"},
      {Dbl(1e-300), "double:1E-300"},
      {Str("-2.5"), "double:2.5"},
      {Str("-3"), "int32:3"},
      {Str("-7abc"), "int32:7"},
      {Str("abc"), "int32:0"},
      {Str(""), "int32:0"},
      {Str("-4294967296"), "int64:4294967296"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(FuncZAbs(c.x)), c.result) << Describe(c.x);
}

TEST_F(ZMathTest, ZAbsOfTheLeastIntegersWidens) {
  // Negation in the argument's own width would give the negative value back.
  EXPECT_EQ(Describe(FuncZAbs(I32(INT32_MIN))), "int64:2147483648");
  EXPECT_EQ(Describe(FuncZAbs(Str("-2147483648"))), "int64:2147483648");
  // 2^63 is one more than the largest int64, so the result moves on to a double. As a power of two
  // it is held exactly, and the comparison below needs no tolerance.
  const ORXValue* r = FuncZAbs(I64(INT64_MIN));
  ASSERT_TRUE(IsDouble(r)) << Describe(r);
  EXPECT_EQ(DoubleOf(r), 9223372036854775808.0);
  // Compared with the description of the result above, since the canonic text of a double has
  // fewer digits than 9223372036854775808.
  EXPECT_EQ(Describe(FuncZAbs(Str("-9223372036854775808"))), Describe(r));
}

TEST_F(ZMathTest, ZAbsOfNegativeZeroStaysNegativeZero) {
  const ORXValue* r = FuncZAbs(Dbl(-0.0));
  ASSERT_TRUE(IsDouble(r));
  EXPECT_EQ(DoubleOf(r), 0.0);
  // -0.0 == 0.0 is true, so the comparison above can't tell the two zeros apart; only the sign bit
  // shows that the argument came back unchanged.
  EXPECT_TRUE(std::signbit(DoubleOf(r)));
}

TEST_F(ZMathTest, ZAbsOfAStringLeavesOnlyItsResultPushed) {
  const StringStackMark before = MarkStringStack();
  const ORXValue* r = FuncZAbs(Str("-12.75"));
  // The 6 is the length of the text -12.75, with 2 more bytes for its string image. The mark is
  // read after Describe, so Describe must not leave anything pushed either.
  EXPECT_EQ(Describe(r), "double:12.75");
  // The string argument and one double image; the parsed -12.75 is gone.
  EXPECT_EQ(MarkStringStack() - before, 2 + 6 + kDoubleImageSize);
}

TEST_F(ZMathTest, ZPiIsTheDoubleNearestToPi) {
  const ORXValue* pi = GetZPi();
  ASSERT_TRUE(IsDouble(pi));
  EXPECT_EQ(DoubleOf(pi), std::numbers::pi);
  EXPECT_EQ(DoubleOf(pi), 3.141592653589793);
  // The text has 12 significant digits, which many doubles near pi share. The exact value is
  // therefore checked separately above.
  EXPECT_EQ(TextOf(pi), "3.14159265359");
}

// ---------------------------------------------------------------------------
// Results.

struct LibraryCase {
  const char* name;
  MathFunction function;
  // The same quantity from the C library. The reciprocal functions have a second step here, 1.0 /
  // tan(v) for example, so their reference is rounded twice.
  LibraryFunction reference;
  double low;  // arguments drawn from [low, high]
  double high;
};

const LibraryCase kLibraryCases[] = {
    {"ZARCCOS", FuncZArcCos, [](double v) { return std::acos(v); }, -1.0, 1.0},
    {"ZARCSIN", FuncZArcSin, [](double v) { return std::asin(v); }, -1.0, 1.0},
    {"ZARCTAN", FuncZArcTan, [](double v) { return std::atan(v); }, -1e6, 1e6},
    {"ZCOS", FuncZCos, [](double v) { return std::cos(v); }, -1e4, 1e4},
    {"ZSIN", FuncZSin, [](double v) { return std::sin(v); }, -1e4, 1e4},
    {"ZTAN", FuncZTan, [](double v) { return std::tan(v); }, -1e4, 1e4},
    {"ZCOT", FuncZCot, [](double v) { return 1.0 / std::tan(v); }, -1e4, 1e4},
    {"ZCSC", FuncZCsc, [](double v) { return 1.0 / std::sin(v); }, -1e4, 1e4},
    {"ZSEC", FuncZSec, [](double v) { return 1.0 / std::cos(v); }, -1e4, 1e4},
    {"ZEXP", FuncZExp, [](double v) { return std::exp(v); }, -708.0, 709.0},
    {"ZLN", FuncZLn, [](double v) { return std::log(v); }, 1e-300, 1e300},
    {"ZLOG", FuncZLog, [](double v) { return std::log10(v); }, 1e-300, 1e300},
    {"ZSQR", FuncZSqr, [](double v) { return std::sqrt(v); }, 0.0, 1e300},
};

TEST_F(ZMathTest, ResultsAgreeWithTheLibraryOverTheDomain) {
  // One generator serves the whole table, so adding or moving a row changes the arguments drawn
  // for the rows after it.
  std::mt19937_64 random(20240611);  // fixed: a failure replays
  for (const LibraryCase& c : kLibraryCases) {
    // The logarithms and the square root are drawn on a log scale too, so
    // that small arguments are as well covered as large ones.
    const bool logScale = c.low >= 0.0 && c.high > 1e100;
    // Between 1e-300 and 1e300 a uniform draw is almost always above 1e297, so by itself it would
    // hardly test a small argument.
    std::uniform_real_distribution<double> linear(c.low, c.high);
    std::uniform_real_distribution<double> exponent(-300.0, 300.0);
    for (int i = 0; i < 2000; ++i) {
      // Odd rounds of the log-scale functions take 10 to a random power, even rounds a uniform
      // draw.
      const double x = logScale && (i & 1) ? std::pow(10.0, exponent(random)) : linear(random);
      // One guard per round, since each round pushes an argument and a result.
      const StringStackGuard keep;
      const double got = ResultDouble(c.function(Dbl(x)));
      const double want = c.reference(x);
      EXPECT_LE(UlpDistance(got, want), 2u) << "$" << c.name << "(" << x << ") = " << got << ", wanted " << want;
    }
  }
}

TEST_F(ZMathTest, ResultsMatchKnownValues) {
  struct Case {
    MathFunction function;
    const ORXValue* x;
    double want;
    // 0 asks for the exact double, as for $ZLOG(1000) = 3. Arguments such as pi / 6 are already
    // rounded, so their results get some room.
    uint64_t ulps;  // allowed distance
  };
  const double pi = std::numbers::pi;
  // Strings go through numeric interpretation first, so abc is 0 and its root is 0. INT64_MAX has
  // no exact double: it rounds to 2^63, whose root is 2^31.5, about 3037000499.976.
  const Case cases[] = {
      {FuncZArcTan, I32(1), pi / 4, 1},
      {FuncZArcSin, I32(1), pi / 2, 1},
      {FuncZArcCos, I32(-1), pi, 1},
      {FuncZArcCos, I32(1), 0.0, 0},
      {FuncZArcCos, Str("0.5"), pi / 3, 1},
      {FuncZSin, Dbl(pi / 6), 0.5, 2},
      {FuncZCos, I32(0), 1.0, 0},
      {FuncZCos, Dbl(pi / 3), 0.5, 2},
      {FuncZTan, Dbl(pi / 4), 1.0, 2},
      {FuncZCot, Dbl(pi / 4), 1.0, 2},
      {FuncZCsc, Dbl(pi / 2), 1.0, 1},
      {FuncZSec, I32(0), 1.0, 0},
      {FuncZSec, Dbl(pi), -1.0, 1},
      {FuncZExp, I32(0), 1.0, 0},
      {FuncZExp, I32(1), std::numbers::e, 1},
      {FuncZExp, Str("709"), 8.218407461554972e307, 2},
      {FuncZExp, Dbl(-708.0), 3.307553003638408e-308, 2},  // still normal
      {FuncZLn, I32(1), 0.0, 0},
      {FuncZLn, Dbl(std::numbers::e), 1.0, 1},
      {FuncZLn, I64(int64_t{1} << 40), 40 * std::numbers::ln2, 2},
      {FuncZLog, I32(1000), 3.0, 0},
      {FuncZLog, Str("1E-5"), -5.0, 0},
      {FuncZLog, Dbl(DBL_MIN), -307.6526555685888, 2},
      {FuncZSqr, I32(16), 4.0, 0},
      {FuncZSqr, I32(2), std::numbers::sqrt2, 0},
      {FuncZSqr, I32(0), 0.0, 0},
      {FuncZSqr, Str("abc"), 0.0, 0},
      {FuncZSqr, I64(INT64_MAX), 3037000499.97605, 4},
      {FuncZSqr, Dbl(DBL_MAX), 1.3407807929942596e154, 1},
  };
  for (const Case& c : cases) {
    const double got = ResultDouble(c.function(c.x));
    EXPECT_LE(UlpDistance(got, c.want), c.ulps) << Describe(c.x) << ": " << got << ", wanted " << c.want;
  }
}

// Unlike $ZABS, these functions return a double even for an integer argument with a whole result.
TEST_F(ZMathTest, EveryResultIsADouble) {
  EXPECT_EQ(Describe(FuncZSqr(I32(16))), "double:4");
  EXPECT_EQ(Describe(FuncZLog(Str("100"))), "double:2");
  EXPECT_EQ(Describe(FuncZSin(I32(0))), "double:0");
  EXPECT_EQ(Describe(FuncZExp(Str(""))), "double:1");
}

TEST_F(ZMathTest, IdentitiesHoldToTheLastFewUlps) {
  std::mt19937_64 random(77);
  std::uniform_real_distribution<double> angle(-10.0, 10.0);
  for (int i = 0; i < 500; ++i) {
    const double x = angle(random);
    const StringStackGuard keep;
    const double s = ResultDouble(FuncZSin(Dbl(x)));
    const double c = ResultDouble(FuncZCos(Dbl(x)));
    // Each square carries the rounding of its function, so the sum is only near 1; the allowance
    // is about 8.9E-16.
    EXPECT_NEAR(s * s + c * c, 1.0, 4 * DBL_EPSILON) << x;
    // exp rounds relative to e^x, about 1 here: the error of ln is absolute.
    EXPECT_NEAR(ResultDouble(FuncZLn(FuncZExp(Dbl(x)))), x, 4 * DBL_EPSILON * std::max(1.0, std::fabs(x))) << x;
    // The arc sine needs an argument in [-1, 1], and x / 10 gives one. The sine is applied last
    // because it is flat near 1 and shrinks the error of the arc sine there; the other order would
    // magnify it.
    const double t = std::fabs(x) / 10.0;  // in [0, 1]
    EXPECT_LE(UlpDistance(ResultDouble(FuncZSin(FuncZArcSin(Dbl(t)))), t), 4u) << t;
  }
}

// ---------------------------------------------------------------------------
// Faults.

TEST_F(ZMathTest, FaultsBecomeTheirMErrors) {
  struct Case {
    MathFunction function;
    const ORXValue* x;
    ZErrorCode code;
  };
  // The arguments are pushed here, outside the lambda, so that the string stack check of
  // RaisesWithECode sees only what the function leaves. Several sit right at a limit:
  // -1.0000000000000002 is the next double below -1, e^709.7828 just passes DBL_MAX, and e^-708.4
  // is subnormal but not zero, while e^-746 rounds to zero.
  const Case cases[] = {
      // Invalid operation: ILLEGAL.
      {FuncZArcCos, I32(2), ZErrorCode::Illegal},
      {FuncZArcCos, Dbl(-1.0000000000000002), ZErrorCode::Illegal},
      {FuncZArcSin, I32(-2), ZErrorCode::Illegal},
      {FuncZArcSin, Str("1.5"), ZErrorCode::Illegal},
      {FuncZSqr, I32(-1), ZErrorCode::Illegal},
      {FuncZSqr, Dbl(-1e-300), ZErrorCode::Illegal},
      {FuncZLn, I32(-1), ZErrorCode::Illegal},
      {FuncZLog, Str("-0.5"), ZErrorCode::Illegal},
      {FuncZLn, I64(INT64_MIN), ZErrorCode::Illegal},
      // Overflow: MAXNUMBER.
      {FuncZExp, I32(710), ZErrorCode::MaxNumber},
      {FuncZExp, Dbl(709.7828), ZErrorCode::MaxNumber},
      {FuncZExp, I64(int64_t{1} << 40), ZErrorCode::MaxNumber},
      // Underflow: a result below the smallest normal double, zero or not.
      {FuncZExp, I32(-746), ZErrorCode::MinNumber},
      {FuncZExp, Dbl(-708.4), ZErrorCode::MinNumber},  // subnormal
      {FuncZExp, I32(-709), ZErrorCode::MinNumber},
      {FuncZExp, Str("-1E6"), ZErrorCode::MinNumber},
      {FuncZSin, Dbl(DBL_MIN / 2), ZErrorCode::MinNumber},
      {FuncZArcTan, Dbl(std::numeric_limits<double>::denorm_min()), ZErrorCode::MinNumber},
  };
  for (const Case& c : cases) {
    // The last branch takes every code that is neither ILLEGAL nor MAXNUMBER. A row with a fourth
    // code needs a branch of its own.
    const char* ecode = c.code == ZErrorCode::Illegal     ? ",ZILLEGAL,"
                        : c.code == ZErrorCode::MaxNumber ? ",ZMAXNUMBER,"
                                                          : ",ZMINNUMBER,";
    EXPECT_TRUE(RaisesWithECode([&] { (void)c.function(c.x); }, c.code, kFaultPlace, ecode)) << Describe(c.x);
  }
}

TEST_F(ZMathTest, DivisionByZeroIsM9) {
  struct Case {
    MathFunction function;
    const ORXValue* x;
  };
  // The empty string and abc count as 0 here. Negative zero does too: its logarithm is a division
  // by zero, not ILLEGAL as for a negative number.
  const Case cases[] = {
      {FuncZLn, I32(0)},      {FuncZLog, I32(0)},        {FuncZLn, Str("")},
      {FuncZLog, Dbl(-0.0)},  {FuncZCot, I32(0)},        {FuncZCsc, I32(0)},
      {FuncZCot, Str("abc")}, {FuncZCsc, Dbl(-0.0)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(RaisesM([&] { (void)c.function(c.x); }, 9, ZErrorCode::Divide, kDividePlace)) << Describe(c.x);
  }
}

TEST_F(ZMathTest, ReciprocalsRaiseTheFaultOfTheirFirstStep) {
  // A subnormal sine is MINNUMBER, before 1 / sin x could be tried.
  const ORXValue* tiny = Dbl(DBL_MIN / 4);
  // For so small an x, sin x is x itself, here 2^-1024. Its reciprocal 2^1024 is beyond DBL_MAX,
  // so if the sine weren't checked before the division, the error would be MAXNUMBER. With
  // DBL_MIN, 2^-1022, the reciprocal is 2^1022 and fits.
  EXPECT_TRUE(RaisesWithECode([&] { (void)FuncZCsc(tiny); }, ZErrorCode::MinNumber, kFaultPlace, ",ZMINNUMBER,"));
  EXPECT_TRUE(RaisesWithECode([&] { (void)FuncZCot(tiny); }, ZErrorCode::MinNumber, kFaultPlace, ",ZMINNUMBER,"));
  // The smallest normal argument: 1 / x is finite.
  EXPECT_LE(UlpDistance(ResultDouble(FuncZCsc(Dbl(DBL_MIN))), 1.0 / DBL_MIN), 1u);
}

TEST_F(ZMathTest, ResultsNearTheLimitsOfExp) {
  // The library's own limits: the largest argument whose e^x is finite, and
  // the least whose e^x is still a normal double.
  double largest = std::log(DBL_MAX);
  while (!std::isfinite(std::exp(largest))) largest = std::nextafter(largest, 0.0);
  // The logarithm is itself rounded, so e^x of it may fall just below DBL_MIN. Stepping toward
  // zero raises the negative argument until the result is normal.
  double least = std::log(DBL_MIN);
  while (!(std::exp(least) >= DBL_MIN)) least = std::nextafter(least, 0.0);
  // Pins the two searched limits to known values, so that a search gone astray stops the test
  // here.
  ASSERT_NEAR(largest, 709.782712893384, 1e-12);
  ASSERT_NEAR(least, -708.3964185322641, 1e-12);
  // The arguments up to them work; one step beyond does not.
  EXPECT_EQ(ResultDouble(FuncZExp(Dbl(largest))), std::exp(largest));
  EXPECT_EQ(ResultDouble(FuncZExp(Dbl(least))), std::exp(least));
  // Pushed before the checks, which require an unchanged string stack.
  const ORXValue* over = Dbl(std::nextafter(largest, INFINITY));
  const ORXValue* under = Dbl(std::nextafter(least, -INFINITY));
  EXPECT_TRUE(RaisesWithECode([&] { (void)FuncZExp(over); }, ZErrorCode::MaxNumber, kFaultPlace, ",ZMAXNUMBER,"));
  EXPECT_TRUE(RaisesWithECode([&] { (void)FuncZExp(under); }, ZErrorCode::MinNumber, kFaultPlace, ",ZMINNUMBER,"));
}

TEST_F(ZMathTest, AnExactSubnormalIsAnUnderflowToo) {
  // DBL_MIN / 2 is exact, so the processor raises no underflow flag for it;
  // the capture classifies it by the result.
  FloatFaultGuard guard;
  // The division must take place at run time, after the guard is set up, for the flag test below
  // to say anything about it.
  const double half = FloatBarrier(FloatBarrier(DBL_MIN) / 2.0);
  // 2^-1023 is held exactly as a subnormal. Under default handling the underflow flag goes up only
  // for a tiny result that is also inexact, so flags alone would miss this case.
  EXPECT_EQ(std::fetestexcept(FE_UNDERFLOW | FE_INEXACT), 0);
  // Check reports the fault and keeps it recorded without raising. CheckMathError below raises
  // from that record, so the order of the two matters.
  EXPECT_TRUE(guard.Check(half));
  EXPECT_TRUE(RaisesWithECode([] { CheckMathError(); }, ZErrorCode::MinNumber, kFaultPlace, ",ZMINNUMBER,"));
  // The same rule for a function: the arc tangent of a subnormal argument.
  const ORXValue* subnormal = Dbl(DBL_MIN / 2);
  EXPECT_TRUE(RaisesWithECode([&] { (void)FuncZArcTan(subnormal); }, ZErrorCode::MinNumber, kFaultPlace,
                              ",ZMINNUMBER,"));
}

// ---------------------------------------------------------------------------
// The floating-point status around a call.

TEST_F(ZMathTest, InexactAloneIsNoFault) {
  for (const LibraryCase& c : kLibraryCases) {
    // The library computation raises the inexact flag for 0.3 (and nothing
    // else); the function must give its result all the same.
    const StringStackGuard keep;
    // Cleared so that the flags read after the reference computation are its own.
    std::feclearexcept(FE_ALL_EXCEPT);
    const double want = FloatBarrier(c.reference(FloatBarrier(0.3)));
    ASSERT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_INEXACT) << c.name;
    // Exact equality, where the test over the whole domain allows two units.
    EXPECT_EQ(ResultDouble(c.function(Dbl(0.3))), want) << c.name;
  }
}

TEST_F(ZMathTest, FlagsLeftFromEarlierWorkAreNoFault) {
  // A call starts from a clear status: flags raised before it do not count.
  for (const int stale : {FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW, FE_UNDERFLOW}) {
    const StringStackGuard keep;
    std::feraiseexcept(stale);
    EXPECT_EQ(ResultDouble(FuncZSqr(I32(9))), 3.0) << "stale flag " << stale;
    // Raised again so that the second call meets the stale flag whatever the first one did with
    // it. $ZCOT is chosen as a function of two steps, the tangent and the division.
    std::feraiseexcept(stale);
    EXPECT_EQ(ResultDouble(FuncZCot(Dbl(std::numbers::pi / 4))), 1.0 / std::tan(std::numbers::pi / 4));
  }
  // The flags belong to the thread and would otherwise stay up for the tests that run after this
  // one.
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST_F(ZMathTest, AfterAFaultTheNextCallWorks) {
  const ORXValue* zero = I32(0);
  const ORXValue* big = I32(710);
  const ORXValue* negative = I32(-1);
  EXPECT_TRUE(RaisesM([&] { (void)FuncZLn(zero); }, 9, ZErrorCode::Divide, kDividePlace));
  // Inexact is left out of the mask, as it is no fault and may stay up.
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW), 0);
  // A raise must also empty the fault record; otherwise the next CheckMathError would report the
  // same fault again.
  EXPECT_EQ(gMathFault.faultClass, 0u);
  EXPECT_EQ(gMathFault.faultCode, 0u);
  CheckMathError();  // nothing left recorded: returns
  EXPECT_EQ(ResultDouble(FuncZLn(I32(1))), 0.0);
  // Each further fault is followed by a good call of the same function, so a leftover of any of
  // these kinds would show.
  EXPECT_TRUE(RaisesWithECode([&] { (void)FuncZExp(big); }, ZErrorCode::MaxNumber, kFaultPlace, ",ZMAXNUMBER,"));
  EXPECT_EQ(ResultDouble(FuncZExp(I32(0))), 1.0);
  EXPECT_TRUE(RaisesWithECode([&] { (void)FuncZSqr(negative); }, ZErrorCode::Illegal, kFaultPlace, ",ZILLEGAL,"));
  EXPECT_EQ(ResultDouble(FuncZSqr(I32(4))), 2.0);
}

// ---------------------------------------------------------------------------
// From M code.

class ZMathRunTest : public test::RunCodeTest {};

TEST_F(ZMathRunTest, RunsFromMCode) {
  Run("S A=$ZABS(-3),B=$ZPI,C=$ZPOWER(2,10),D=$ZSQR(16),E=$ZABS(\"-2.5\"),F=$ZLOG(1000),G=$ZEXP(0)");
  EXPECT_EQ(Var("A"), "3");
  EXPECT_EQ(Var("B"), "3.14159265359");
  EXPECT_EQ(Var("C"), "1024");
  EXPECT_EQ(Var("D"), "4");
  EXPECT_EQ(Var("E"), "2.5");
  EXPECT_EQ(Var("F"), "3");
  EXPECT_EQ(Var("G"), "1");
  // X stays set for the next Run. A to G are assigned anew here and there, so the values of the
  // first Run had to be read before this line.
  Run("S X=.5,A=$ZARCCOS(X),B=$ZARCSIN(X),C=$ZARCTAN(X),D=$ZCOS(X),E=$ZSIN(X),F=$ZTAN(X)");
  Run("S G=$ZCOT(X),H=$ZCSC(X),I=$ZSEC(X),J=$ZLN(X),K=$ZPOWER(X,2),L=$ZABS(-X)");
  char buf[64];
  // Expected text comes from the same formatter as the variables' canonic text, so both sides are
  // rounded to the same digits. Each call reuses buf, and the returned string is a copy.
  const auto canonic = [&buf](double v) {
    const int n = FormatNumber(buf, v);
    return std::string(buf, static_cast<size_t>(n));
  };
  EXPECT_EQ(Var("A"), canonic(std::acos(0.5)));
  EXPECT_EQ(Var("B"), canonic(std::asin(0.5)));
  EXPECT_EQ(Var("C"), canonic(std::atan(0.5)));
  EXPECT_EQ(Var("D"), canonic(std::cos(0.5)));
  EXPECT_EQ(Var("E"), canonic(std::sin(0.5)));
  EXPECT_EQ(Var("F"), canonic(std::tan(0.5)));
  EXPECT_EQ(Var("G"), canonic(1.0 / std::tan(0.5)));
  EXPECT_EQ(Var("H"), canonic(1.0 / std::sin(0.5)));
  EXPECT_EQ(Var("I"), canonic(1.0 / std::cos(0.5)));
  EXPECT_EQ(Var("J"), canonic(std::log(0.5)));
  EXPECT_EQ(Var("K"), ".25");
  EXPECT_EQ(Var("L"), ".5");
}

TEST_F(ZMathRunTest, FaultsRaiseFromMCode) {
  EXPECT_TRUE(RunRaises("S Q=$ZARCCOS(2)", ZErrorCode::Illegal, kFaultPlace));
  EXPECT_TRUE(RunRaises("S Q=$ZLOG(0)", ZErrorCode::Divide, kDividePlace));
  EXPECT_TRUE(RunRaises("S Q=$ZCSC(0)", ZErrorCode::Divide, kDividePlace));
  EXPECT_TRUE(RunRaises("S Q=$ZEXP(710)", ZErrorCode::MaxNumber, kFaultPlace));
  EXPECT_TRUE(RunRaises("S Q=$ZEXP(-746)", ZErrorCode::MinNumber, kFaultPlace));
  // $ZPOWER reports 0 to the power 0 as an error of its own, at a place outside the shared fault
  // check.
  EXPECT_TRUE(RunRaises("S Q=$ZPOWER(0,0)", ZErrorCode::IllegalValue, "rt_binary_oper*54"));
  // The error comes before the assignment in each SET above, so Q was never created.
  EXPECT_EQ(Var("Q"), "<undefined>");
  // A trapped fault leaves the next computation clean.
  Run("S $ET=\"S $EC=\"\"\"\"\" S R=$ZLN(0)");
  // ln 1 is 0 and e^1 is shown with 12 digits. A fault left over from $ZLN(0) would raise here
  // instead, and R would not get this text.
  Run("S R=$ZLN(1)_\"/\"_$ZEXP(1)");
  EXPECT_EQ(Var("R"), "0/2.71828182846");
}

}  // namespace
}  // namespace orx
