// arith_test.cpp - the binary arithmetic operators + - * / \ # ** : result
// kinds and canonic texts, the fault errors with their numbers and places,
// the clear fault record after each error, and checks of the integer paths
// against 128-bit reference arithmetic over replayable random operands.
//
// Runs on the test's main thread, which owns the string stack; every test
// holds a StringStackGuard so its pushes are dropped when it ends.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "core/rt_binary_oper.h"
#include "locale_test_support.h"
#include "rt_error.h"
#include "rt_math.h"
#include "rt_var.h"

namespace orx {
namespace {

using OpFunction = const ORXValue* (*)(const ORXValue*, const ORXValue*);

// An operand described in a table and pushed when the case runs.
struct Arg {
  // Selects which of the fields below holds the value; i serves both integer kinds, and the fields
  // not in use are only filler.
  enum class Kind { Int32, Int64, Double, String } kind;
  // Push narrows this with a plain cast for Kind::Int32, so a row built with I32 must stay within
  // the int32 range.
  int64_t i;
  double d;
  // Null unless kind is String; Push and Show read it only after the other kinds have returned.
  const char* s;

  // Builds the operand image at the moment of the call, so a table can be a plain array set up
  // before anything is on the string stack.
  const ORXValue* Push() const {
    switch (kind) {
      case Kind::Int32: return PushInt32(static_cast<int32_t>(i));
      case Kind::Int64: return PushInt64(i);
      case Kind::Double: return MakeDoubleValue(d);
      // Strings leave the switch and share the return below. That gives the function a final
      // return without a default label, so a compiler can still warn about an enumerator that has
      // no case.
      case Kind::String: break;
    }
    return PushCString(s);
  }
  // Text for failure messages only. It names the operand kind as well as the value, because int32
  // 0 and int64 0 can take different routes through an operator.
  std::string Show() const {
    switch (kind) {
      case Kind::Int32: return "int32 " + std::to_string(i);
      case Kind::Int64: return "int64 " + std::to_string(i);
      case Kind::Double: {
        char buf[64];
        // Seventeen significant digits tell any two doubles apart, so 0.1 + 0.2 shows as
        // 0.30000000000000004 and is not mistaken for 0.3.
        std::snprintf(buf, sizeof buf, "double %.17g", d);
        return buf;
      }
      case Kind::String: break;
    }
    return std::string("string \"") + s + "\"";
  }
};

constexpr Arg I32(int64_t x) { return Arg{Arg::Kind::Int32, x, 0.0, nullptr}; }
// Keeps a small value in the 64-bit kind. I64(0) and I32(0) are different operands, as the places
// expected for 0**0 show.
constexpr Arg I64(int64_t x) { return Arg{Arg::Kind::Int64, x, 0.0, nullptr}; }
constexpr Arg Dbl(double x) { return Arg{Arg::Kind::Double, 0, x, nullptr}; }
constexpr Arg Str(const char* x) { return Arg{Arg::Kind::String, 0, 0.0, x}; }

constexpr int64_t kInt64Max = INT64_MAX;
constexpr int64_t kInt64Min = INT64_MIN;

// The kind of a result, separate from the nested Arg::Kind. Anything that is not one of the three
// number kinds, a string included, counts as Other.
enum class Kind { Int32, Int64, Double, Other };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Double: return "double";
    case Kind::Other: break;
  }
  return "other";
}

Kind KindOf(const ORXValue* v) {
  switch (Head(v)) {
    case kHeadInt32: return Kind::Int32;
    case kHeadInt64: return Kind::Int64;
    case kHeadDouble: return Kind::Double;
    default: return Kind::Other;
  }
}

// "kind:canonic text" of a number, so one comparison shows both.
std::string Describe(const ORXValue* v) {
  // This text has no colon, so it can never equal a string built by Expected, and a result that is
  // not a number fails the comparison instead of reaching the formatter.
  if (KindOf(v) == Kind::Other) return "not a number";
  char buf[64];
  const int n = FormatNumberValue(buf, v);
  // The length returned by the formatter bounds the copy, so no terminating zero is needed here.
  return std::string(KindName(KindOf(v))) + ":" + std::string(buf, static_cast<size_t>(n));
}

// Must build exactly the same "kind:text" shape as Describe, since the tests compare the two
// strings whole.
std::string Expected(Kind k, const char* text) { return std::string(KindName(k)) + ":" + text; }

struct Case {
  Arg left;
  Arg right;
  // Checked apart from the value because int32 5 and int64 5 print the same text; without it a
  // missed narrowing would go unnoticed.
  Kind kind;
  const char* text;
};

struct ErrorCase {
  // Held per row, unlike in Case, so one table can mix operators.
  OpFunction op;
  const char* opName;
  Arg left;
  Arg right;
  ZErrorCode code;
  // Compared as a whole string with the place recorded in the error state, so two raises with the
  // same code can still be told apart.
  const char* place;
};

// Run in the C locale and in one with a decimal comma: operands read from
// text and results printed must not change with it.
class ArithTest : public ::testing::Test, public test::LocaleParam {
 protected:
  // The stack is initialised before the guard is made, so the guard starts from a usable stack.
  // Clearing the fault record keeps a fault left by an earlier test from showing up in this one.
  void SetUp() override {
    InitStringStack();
    guard_.emplace();
    gMathFault = MathFaultRecord{};
    ORX_ENTER_TEST_LOCALE();
  }
  // Undoes SetUp in reverse order: the locale first, then the guard, which drops what the test
  // pushed.
  void TearDown() override {
    LeaveLocale();
    guard_.reset();
  }

  // Runs every case through op and checks kind and text, and that the
  // result is a fresh image pushed by the operator.
  template <size_t N>
  void RunCases(OpFunction op, const char* opName, const Case (&cases)[N]) {
    // Operands and results of all rows pile up under the fixture's guard and are dropped together
    // at the end of the test.
    for (const Case& c : cases) {
      const ORXValue* left = c.left.Push();
      const ORXValue* right = c.right.Push();
      // Taken after both operands are pushed. An operator that handed back one of these operands,
      // say for x + 0 or x ** 1, would return an address below this mark.
      const uint8_t* before = gStringStack.top;
      const ORXValue* result = nullptr;
      try {
        result = op(left, right);
      } catch (const mexception&) {
        ADD_FAILURE() << c.left.Show() << " " << opName << " " << c.right.Show() << " raised error "
                      << GetErrorState().code << " at " << GetErrorState().place;
        // There is no result to inspect after an error. The failure is already recorded, so the
        // remaining rows still run.
        continue;
      }
      EXPECT_EQ(Describe(result), Expected(c.kind, c.text))
          << c.left.Show() << " " << opName << " " << c.right.Show();
      EXPECT_GE(ValueBytes(result), before) << "not pushed: " << c.left.Show() << " " << opName << " "
                                            << c.right.Show();
      // The result must end exactly at the stack top, so an operator may not leave scratch data
      // above it. With the check before it, this pins down where the new image lies.
      EXPECT_EQ(ValueBytes(result) + ValueSize(result), gStringStack.top)
          << "result is not the top image: " << c.left.Show() << " " << opName << " " << c.right.Show();
    }
  }

  // After an error: the fault record is clear and arithmetic works again.
  void ExpectRecovered(const std::string& what) {
    // Both fields must be zero before the sums below run; a fault left here could be charged to
    // the next operation.
    EXPECT_EQ(gMathFault.faultClass, 0u) << what;
    EXPECT_EQ(gMathFault.faultCode, 0u) << what;
    const ORXValue* sum = nullptr;
    // Adds a double to an int32, so the sum takes the floating-point path. If the call throws, sum
    // stays null and the check below is skipped rather than reading a null value.
    EXPECT_NO_THROW(sum = OpAdd(MakeDoubleValue(1.5), PushInt32(2))) << what;
    if (sum != nullptr) {
      EXPECT_EQ(Describe(sum), "double:3.5") << what;
    }
    const ORXValue* quotient = nullptr;
    // Integer operands also give a double under division, so this checks a second floating-point
    // operator: 1 / 4 is .25.
    EXPECT_NO_THROW(quotient = OpDivide(PushInt32(1), PushInt32(4))) << what;
    if (quotient != nullptr) {
      EXPECT_EQ(Describe(quotient), "double:.25") << what;
    }
  }

  template <size_t N>
  void RunErrorCases(const ErrorCase (&cases)[N]) {
    for (const ErrorCase& c : cases) {
      const std::string what = c.left.Show() + " " + c.opName + " " + c.right.Show();
      const ORXValue* left = c.left.Push();
      const ORXValue* right = c.right.Push();
      // Read after the operands are pushed, so the difference counts only errors raised by the
      // operator itself.
      const uint64_t countBefore = GetErrorState().count;
      bool raised = false;
      try {
        const ORXValue* result = c.op(left, right);
        // Reached only when the operator returns normally; the result is shown because it tells
        // which check was missed.
        ADD_FAILURE() << what << " gave " << Describe(result) << " without an error";
      } catch (const mexception&) {
        raised = true;
      }
      if (raised) {
        const ErrorState& e = GetErrorState();
        // One fault must count as one error. A count that is two higher would mean the error was
        // raised again on its way out.
        EXPECT_EQ(e.count, countBefore + 1) << what;
        EXPECT_EQ(e.code, static_cast<int32_t>(c.code)) << what << " raised at " << e.place;
        EXPECT_STREQ(e.place, c.place) << what;
      }
      // Runs for each row, whether or not the error came, so a fault that leaks is reported with
      // the operation that caused it and not with the next row.
      ExpectRecovered(what);
    }
  }

 private:
  // Optional because the guard has to live from SetUp to TearDown, longer than either function's
  // scope, and can only be made after the stack is initialised.
  std::optional<StringStackGuard> guard_;
};

// Runs each TEST_P below once for every entry of kNumberTestLocales, with names taken from
// LocaleTestName.
INSTANTIATE_TEST_SUITE_P(Locales, ArithTest, test::kNumberTestLocales, test::LocaleTestName);

// Compared in full with the recorded place, so a change to the place that rt_math reports has to
// be made here too.
constexpr const char* kMaxNumberPlace = "rt_math*378";  // also ILLEGAL, MINNUMBER
constexpr const char* kDividePlace = "rt_math*376";

// ---------------------------------------------------------------------------
// Results.

TEST_P(ArithTest, Add) {
  // An integer sum takes the smallest kind that holds it and becomes a double beyond 64 bits,
  // while a double operand keeps the result a double even when it is whole: 1.5 + 1.5 is double 3.
  // Texts carry 12 significant digits, so 2^63 prints as 9.22337203685E+18. A string counts by its
  // leading number, "4abc" as 4.
  const Case cases[] = {
      {I32(2), I32(3), Kind::Int32, "5"},
      {I32(2147483647), I32(1), Kind::Int64, "2147483648"},
      {I32(-2147483648), I32(-1), Kind::Int64, "-2147483649"},
      {I32(-2147483648), I32(-2147483648), Kind::Int64, "-4294967296"},
      {I64(2147483648), I32(-1), Kind::Int32, "2147483647"},  // narrowed back
      {I64(-2147483649), I64(1), Kind::Int32, "-2147483648"},
      {I32(7), I64(10000000000), Kind::Int64, "10000000007"},
      {I64(9000000000000000000), I64(1000000000000000000), Kind::Double, "1E+19"},
      {I64(-9000000000000000000), I64(-1000000000000000000), Kind::Double, "-1E+19"},
      {I64(kInt64Max), I32(0), Kind::Int64, "9223372036854775807"},
      {I64(kInt64Max), I32(1), Kind::Double, "9.22337203685E+18"},
      {I64(kInt64Min), I32(-1), Kind::Double, "-9.22337203685E+18"},
      {I64(kInt64Max), I64(kInt64Min), Kind::Int32, "-1"},
      {I64(kInt64Min), I64(kInt64Min), Kind::Double, "-1.84467440737E+19"},
      {Dbl(1.5), Dbl(1.5), Kind::Double, "3"},
      {Dbl(0.1), Dbl(0.2), Kind::Double, ".3"},
      {I32(1), Dbl(-1.0), Kind::Double, "0"},
      {Dbl(1E300), Dbl(1E300), Kind::Double, "2E+300"},
      {Str("3"), Str("4abc"), Kind::Int32, "7"},
      {Str(""), I32(5), Kind::Int32, "5"},
      {Str(" 5"), I32(1), Kind::Int32, "1"},  // a leading blank reads as 0
      {Str("-"), I32(1), Kind::Int32, "1"},
      {Str("2.5x"), Str("1"), Kind::Double, "3.5"},
      {Str("1E3"), I32(1), Kind::Double, "1001"},
      // The text reads as an int64; the sum is narrowed like any other.
      {Str("2147483647"), I32(0), Kind::Int32, "2147483647"},
      {Str("2147483648"), I32(-1), Kind::Int32, "2147483647"},
  };
  RunCases(OpAdd, "+", cases);
}

TEST_P(ArithTest, Subtract) {
  // The rows treat x - y as x + (-y), and this decides some kinds. For -1 - (-2^63) the exact
  // answer 2^63 - 1 would fit an int64, yet a double is expected because the negated right operand
  // already is one. For -1 - (-2147483648) the negated operand is an int64 and the sum narrows
  // back to int32 2147483647.
  const Case cases[] = {
      {I32(5), I32(3), Kind::Int32, "2"},
      {I32(3), I32(5), Kind::Int32, "-2"},
      {I32(-2147483647), I32(1), Kind::Int32, "-2147483648"},
      {I32(-2147483648), I32(1), Kind::Int64, "-2147483649"},
      // The least int32 negates to the int64 2147483648.
      {I32(0), I32(-2147483648), Kind::Int64, "2147483648"},
      {I32(-1), I32(-2147483648), Kind::Int32, "2147483647"},
      // The least int64 negates to a double, so the difference is a double.
      {I32(0), I64(kInt64Min), Kind::Double, "9.22337203685E+18"},
      {I32(-1), I64(kInt64Min), Kind::Double, "9.22337203685E+18"},
      {I64(kInt64Min), I32(1), Kind::Double, "-9.22337203685E+18"},
      {I64(kInt64Max), I32(-1), Kind::Double, "9.22337203685E+18"},
      {I64(kInt64Max), I64(kInt64Max), Kind::Int32, "0"},
      {Dbl(2.5), Dbl(0.5), Kind::Double, "2"},
      {I32(0), Dbl(0.0), Kind::Double, "0"},
      {Dbl(0.3), Dbl(0.1), Kind::Double, ".2"},
      {Str("10"), Str("2.5"), Kind::Double, "7.5"},
      {Str("abc"), I32(4), Kind::Int32, "-4"},
  };
  RunCases(OpSubtract, "-", cases);
}

TEST_P(ArithTest, Multiply) {
  // The pairs sit on both sides of each limit. 46340 squared is 2147395600 and fits an int32,
  // 46341 squared is 2147488281 and needs an int64. 3037000499 squared still fits an int64, while
  // 3037000500 squared is 9223372037000250000, just past 9223372036854775807, and turns into a
  // double.
  const Case cases[] = {
      {I32(6), I32(7), Kind::Int32, "42"},
      {I32(-46340), I32(46340), Kind::Int32, "-2147395600"},
      {I32(46341), I32(46341), Kind::Int64, "2147488281"},
      {I32(65536), I32(65536), Kind::Int64, "4294967296"},
      {I32(-2147483648), I32(-2147483648), Kind::Int64, "4611686018427387904"},
      {I64(4000000000), I64(4000000000), Kind::Double, "1.6E+19"},
      {I64(3037000499), I64(3037000499), Kind::Int64, "9223372030926249001"},
      {I64(-3037000500), I64(-3037000500), Kind::Double, "9.223372037E+18"},
      {I64(-4611686018427387904), I32(2), Kind::Int64, "-9223372036854775808"},
      // One past the least int64: the wrapped 64-bit product would be
      // positive, and the double product rounds to exactly -2^63.
      {I64(-4611686018427387905), I32(2), Kind::Double, "-9.22337203685E+18"},
      {I64(4611686018427387904), I32(2), Kind::Double, "9.22337203685E+18"},
      {I64(kInt64Min), I32(-1), Kind::Double, "9.22337203685E+18"},
      {I64(kInt64Min), I32(1), Kind::Int64, "-9223372036854775808"},
      {I32(0), I64(kInt64Min), Kind::Int32, "0"},
      {Dbl(1.5), I32(2), Kind::Double, "3"},
      {I32(2), Str("1.5"), Kind::Double, "3"},
      {Dbl(0.0), Dbl(1E300), Kind::Double, "0"},
      {Dbl(-0.5), Dbl(0.5), Kind::Double, "-.25"},
      {Str("abc"), I32(2), Kind::Int32, "0"},
  };
  RunCases(OpMultiply, "*", cases);
}

TEST_P(ArithTest, Divide) {
  // The result is a double even when the quotient is whole, as in 6 / 3. The last row gives
  // 1E-307, which is small but still above the smallest normal double, about 2.2E-308; the same
  // dividend over 1E8 is in the error table.
  const Case cases[] = {
      {I32(7), I32(2), Kind::Double, "3.5"},
      {I32(6), I32(3), Kind::Double, "2"},
      {I32(1), I32(3), Kind::Double, ".333333333333"},
      {I32(-2), I32(3), Kind::Double, "-.666666666667"},
      {I32(0), I32(5), Kind::Double, "0"},
      {I64(kInt64Max), I32(1), Kind::Double, "9.22337203685E+18"},
      {Dbl(1.0), Dbl(8.0), Kind::Double, ".125"},
      {Str("9"), Str("3xyz"), Kind::Double, "3"},
      {Dbl(1E-300), Dbl(1E7), Kind::Double, "1E-307"},
  };
  RunCases(OpDivide, "/", cases);
}

TEST_P(ArithTest, IntegerDivide) {
  const Case cases[] = {
      {I32(7), I32(2), Kind::Int32, "3"},
      {I32(-7), I32(2), Kind::Int32, "-3"},
      {I32(7), I32(-2), Kind::Int32, "-3"},
      {I32(-7), I32(-2), Kind::Int32, "3"},
      {I32(0), I32(5), Kind::Int32, "0"},
      {I32(-2147483648), I32(-1), Kind::Int64, "2147483648"},
      {I64(4294967296), I32(2), Kind::Int64, "2147483648"},
      {I64(4294967294), I32(2), Kind::Int32, "2147483647"},
      // Integer operands divide exactly, with no double quotient between.
      {I64(1234567890123456789), I32(1), Kind::Int64, "1234567890123456789"},
      {I64(kInt64Max), I32(1), Kind::Int64, "9223372036854775807"},
      {I64(kInt64Max), I64(kInt64Max), Kind::Int32, "1"},
      {I64(kInt64Min), I32(1), Kind::Int64, "-9223372036854775808"},
      {I64(kInt64Min), I32(2), Kind::Int64, "-4611686018427387904"},
      {I64(kInt64Max), I32(-3), Kind::Int64, "-3074457345618258602"},
      // A double operand: the double quotient truncated toward zero.
      {Dbl(7.9), I32(2), Kind::Int32, "3"},
      {Dbl(-7.9), I32(2), Kind::Int32, "-3"},
      {I32(7), Dbl(0.5), Kind::Int32, "14"},
      {Dbl(1E10), I32(1), Kind::Int64, "10000000000"},
      {Dbl(-9223372036854775808.0), I32(1), Kind::Int64, "-9223372036854775808"},
      {Dbl(0.5), I32(3), Kind::Int32, "0"},
      {Str("7"), Str("2abc"), Kind::Int32, "3"},
      {Str("7.5"), Str("2"), Kind::Int32, "3"},
  };
  RunCases(OpIntDivide, "\\", cases);
}

TEST_P(ArithTest, ModuloOfIntegers) {
  // The rows follow a - b * floor(a / b). For -7 # 3 the floor is -3, giving -7 + 9 = 2, where the
  // C++ % gives -1. The least int64 by -1 needs care in an implementation, because in C++
  // INT64_MIN % -1 is undefined: its quotient does not fit.
  const Case cases[] = {
      // The result is 0 or has the sign of the right operand.
      {I32(7), I32(3), Kind::Int32, "1"},
      {I32(-7), I32(3), Kind::Int32, "2"},
      {I32(7), I32(-3), Kind::Int32, "-2"},
      {I32(-7), I32(-3), Kind::Int32, "-1"},
      {I32(6), I32(3), Kind::Int32, "0"},
      {I32(-6), I32(3), Kind::Int32, "0"},
      {I32(0), I32(5), Kind::Int32, "0"},
      {I32(5), I32(1), Kind::Int32, "0"},
      {I32(2147483647), I32(-2147483648), Kind::Int32, "-1"},
      {I64(1000000000000000), I32(7), Kind::Int32, "6"},
      {I64(kInt64Max), I32(10), Kind::Int32, "7"},
      {I64(kInt64Min), I32(10), Kind::Int32, "2"},
      {I64(kInt64Min), I64(kInt64Max), Kind::Int64, "9223372036854775806"},
      {I64(kInt64Max), I64(kInt64Min), Kind::Int32, "-1"},
      {I64(-1), I64(kInt64Max), Kind::Int64, "9223372036854775806"},
      // x # -1 is 0 for every x, the least integers included.
      {I32(7), I32(-1), Kind::Int32, "0"},
      {I32(-2147483648), I32(-1), Kind::Int32, "0"},
      {I64(kInt64Min), I32(-1), Kind::Int32, "0"},
      {I64(kInt64Min), I64(-1), Kind::Int32, "0"},
      {Str("17"), Str("5"), Kind::Int32, "2"},
  };
  RunCases(OpModulo, "#", cases);
}

TEST_P(ArithTest, ModuloWithADouble) {
  // The result stays a double even when whole, and the sign rule is that of integers: for -5.5 # 2
  // the floor is -3, giving -5.5 + 6 = .5. Plain fmod is not enough, since on the binary values
  // 0.3 and 0.1 it leaves nearly 0.1 instead of 0. With 1234567890123, rounding to 12 digits would
  // give the even 1234567890120 and a wrong 0. For -0.5 # 1E20 the exact 1E20 - 0.5 rounds to
  // 1E20, the right operand itself.
  const Case cases[] = {
      {Dbl(5.5), I32(2), Kind::Double, "1.5"},
      {Dbl(-5.5), I32(2), Kind::Double, ".5"},
      {Dbl(5.5), I32(-2), Kind::Double, "-.5"},
      {Dbl(-5.5), I32(-2), Kind::Double, "-1.5"},
      {Dbl(0.3), Dbl(0.1), Kind::Double, "0"},  // no binary residue
      {Dbl(0.35), Dbl(0.1), Kind::Double, ".05"},
      {Dbl(0.1 + 0.2), Dbl(0.3), Kind::Double, "0"},  // operands count as 12 digits
      {Dbl(7.0), I32(2), Kind::Double, "1"},
      {I32(-7), Dbl(3.0), Kind::Double, "2"},
      {I32(0), Dbl(2.5), Kind::Double, "0"},
      {Dbl(1E-5), Dbl(3E-6), Kind::Double, ".000001"},
      {Str("5.5"), Str("2"), Kind::Double, "1.5"},
      // 1E12 and above: the exact answer, not a wrapped or unscaled one.
      {Dbl(1E15), I32(7), Kind::Double, "6"},
      {Dbl(-1E15), I32(7), Kind::Double, "1"},
      {Dbl(1E15), I32(-7), Kind::Double, "-1"},
      {Dbl(1.5E12), I32(1), Kind::Double, "0"},
      {Dbl(1E20), I32(3), Kind::Double, "1"},
      {Dbl(1E20), Dbl(0.3), Kind::Double, ".1"},
      {Dbl(1E22), Dbl(1E-5), Kind::Double, "0"},
      // 1E30 is the decimal 10^30 (its text reads back as the same double),
      // not the binary value 1000000000000000019884624838656 (which # 7 is 5).
      {Dbl(1E30), I32(7), Kind::Double, "1"},
      // An integral double whose 12 digits lose its last digits counts as
      // its exact integer.
      {Dbl(1234567890123.0), I32(2), Kind::Double, "1"},
      {I64(1234567890123), Dbl(2.5), Kind::Double, ".5"},
      {I64(kInt64Max), Dbl(2.0), Kind::Double, "1"},  // integers stay exact
      // A non-integral double above 1E12: the exact binary remainder.
      {Dbl(1234567890123.5), I32(2), Kind::Double, "1.5"},
      {Dbl(2.5), Dbl(1E25), Kind::Double, "2.5"},
      {Dbl(-0.5), Dbl(1E20), Kind::Double, "1E+20"},
      // Scales too far apart for the decimal form.
      {Dbl(1E-300), I32(7), Kind::Double, "1E-300"},
      {Dbl(1.5E-306), Dbl(1E-306), Kind::Double, "5E-307"},
  };
  RunCases(OpModulo, "#", cases);
}

TEST_P(ArithTest, Power) {
  // Whole powers stay integers while they fit 64 bits, so (-2)**63 is an int64 but 2**63 a double.
  // A negative exponent gives a double, even for base 1, and so does base 0 with a positive
  // exponent. Powers of 1 and -1 never overflow, so a multiply loop would not stop early for an
  // exponent of 2^63 - 1; for -1 the parity of the exponent gives the answer.
  const Case cases[] = {
      {I32(2), I32(10), Kind::Int32, "1024"},
      {I32(2), I32(0), Kind::Int32, "1"},
      {I32(5), I32(1), Kind::Int32, "5"},
      {I32(2), I32(30), Kind::Int32, "1073741824"},
      {I32(2), I32(31), Kind::Int64, "2147483648"},
      {I32(-2), I32(31), Kind::Int64, "-2147483648"},
      {I32(-2), I32(3), Kind::Int32, "-8"},
      // The int32 kind holds only -2147483647..2147483646 here.
      {I32(2147483646), I32(1), Kind::Int32, "2147483646"},
      {I32(2147483647), I32(1), Kind::Int64, "2147483647"},
      {I32(-2147483647), I32(1), Kind::Int32, "-2147483647"},
      {I32(-2147483648), I32(1), Kind::Int64, "-2147483648"},
      {I32(2), I32(62), Kind::Int64, "4611686018427387904"},
      {I32(-2), I32(63), Kind::Int64, "-9223372036854775808"},
      {I64(3037000499), I32(2), Kind::Int64, "9223372030926249001"},
      {I32(10), I32(18), Kind::Int64, "1000000000000000000"},
      {I32(10), I32(19), Kind::Double, "1E+19"},
      {I32(2), I32(63), Kind::Double, "9.22337203685E+18"},
      {I32(2), I32(64), Kind::Double, "1.84467440737E+19"},
      {I32(3), I32(44), Kind::Double, "9.84770902184E+20"},
      {I32(2), I32(-1), Kind::Double, ".5"},
      {I32(2), I32(-2), Kind::Double, ".25"},
      {I32(0), I32(5), Kind::Double, "0"},
      {I32(0), I64(kInt64Max), Kind::Double, "0"},
      // The bases 1 and -1 with exponents far too large to multiply out.
      {I32(1), I64(kInt64Max), Kind::Int32, "1"},
      {I64(1), I64(kInt64Max), Kind::Int32, "1"},
      {I32(-1), I64(kInt64Max), Kind::Int32, "-1"},
      {I32(-1), I64(kInt64Max - 1), Kind::Int32, "1"},
      {I32(-1), I32(-3), Kind::Double, "-1"},
      {I32(1), I64(kInt64Min), Kind::Double, "1"},
      {Dbl(1.5), I32(2), Kind::Double, "2.25"},
      {I32(4), Dbl(0.5), Kind::Double, "2"},
      {Dbl(2.0), Dbl(3.0), Kind::Double, "8"},
      {Dbl(0.0), I32(3), Kind::Double, "0"},
      {I32(0), Dbl(2.5), Kind::Double, "0"},
      {Str("2"), Str("3abc"), Kind::Int32, "8"},
      {Str("9"), Str(".5"), Kind::Double, "3"},
  };
  RunCases(OpPower, "**", cases);
}

// ---------------------------------------------------------------------------
// Errors.

TEST_P(ArithTest, FaultsRaiseTheirErrors) {
  const ErrorCase cases[] = {
      // Beyond the double range, and nonzero below the smallest normal.
      {OpMultiply, "*", Dbl(1E200), Dbl(1E200), ZErrorCode::MaxNumber, kMaxNumberPlace},
      {OpMultiply, "*", Dbl(1E-200), Dbl(1E-200), ZErrorCode::MinNumber, kMaxNumberPlace},
      {OpMultiply, "*", Dbl(-1E200), Dbl(1E200), ZErrorCode::MaxNumber, kMaxNumberPlace},
      {OpAdd, "+", Dbl(1E308), Dbl(1E308), ZErrorCode::MaxNumber, kMaxNumberPlace},
      {OpSubtract, "-", Dbl(-1E308), Dbl(1E308), ZErrorCode::MaxNumber, kMaxNumberPlace},
      {OpDivide, "/", Dbl(1E308), Dbl(1E-10), ZErrorCode::MaxNumber, kMaxNumberPlace},
      {OpDivide, "/", Dbl(1E-300), Dbl(1E10), ZErrorCode::MinNumber, kMaxNumberPlace},
      {OpDivide, "/", Dbl(1E-300), Dbl(1E8), ZErrorCode::MinNumber, kMaxNumberPlace},  // subnormal
      // Division by zero: M9 with DIVIDE; 0/0 and 0\0 are invalid: ILLEGAL.
      {OpDivide, "/", I32(1), I32(0), ZErrorCode::Divide, kDividePlace},
      {OpDivide, "/", Dbl(-1.5), Dbl(0.0), ZErrorCode::Divide, kDividePlace},
      {OpDivide, "/", I32(0), I32(0), ZErrorCode::Illegal, kMaxNumberPlace},
      {OpIntDivide, "\\", I32(1), I32(0), ZErrorCode::Divide, kDividePlace},
      {OpIntDivide, "\\", I64(kInt64Min), I64(0), ZErrorCode::Divide, kDividePlace},
      {OpIntDivide, "\\", Dbl(1.5), I32(0), ZErrorCode::Divide, kDividePlace},
      {OpIntDivide, "\\", I32(1), Dbl(0.0), ZErrorCode::Divide, kDividePlace},
      {OpIntDivide, "\\", I32(0), I32(0), ZErrorCode::Illegal, kMaxNumberPlace},
      {OpIntDivide, "\\", Dbl(0.0), I32(0), ZErrorCode::Illegal, kMaxNumberPlace},
      {OpIntDivide, "\\", Str(""), Str("abc"), ZErrorCode::Illegal, kMaxNumberPlace},
      {OpModulo, "#", I32(1), I32(0), ZErrorCode::Divide, kDividePlace},
      {OpModulo, "#", I32(0), I32(0), ZErrorCode::Divide, kDividePlace},
      {OpModulo, "#", I64(kInt64Min), I64(0), ZErrorCode::Divide, kDividePlace},
      {OpModulo, "#", Dbl(1.5), I32(0), ZErrorCode::Divide, kDividePlace},
      {OpModulo, "#", I32(1), Dbl(0.0), ZErrorCode::Divide, kDividePlace},
      {OpModulo, "#", Dbl(1E20), Dbl(-0.0), ZErrorCode::Divide, kDividePlace},
      // The one integer quotient beyond 64 bits.
      {OpIntDivide, "\\", I64(kInt64Min), I32(-1), ZErrorCode::MaxNumber, kMaxNumberPlace},
      // A double quotient outside the int64 range.
      {OpIntDivide, "\\", Dbl(1E300), I32(1), ZErrorCode::Illegal, kMaxNumberPlace},
      {OpIntDivide, "\\", Dbl(-1E19), I32(1), ZErrorCode::Illegal, kMaxNumberPlace},
      {OpIntDivide, "\\", I64(kInt64Max), Dbl(1.0), ZErrorCode::Illegal, kMaxNumberPlace},
      // A decimal remainder below the smallest normal double.
      {OpModulo, "#", Dbl(1.00000000001E-306), Dbl(1E-306), ZErrorCode::MinNumber, kMaxNumberPlace},
      // Powers in the double phase.
      {OpPower, "**", I32(10), I32(400), ZErrorCode::MaxNumber, kMaxNumberPlace},
      {OpPower, "**", I32(2), I32(2147483647), ZErrorCode::MaxNumber, kMaxNumberPlace},
      {OpPower, "**", I32(-3), I64(kInt64Max), ZErrorCode::MaxNumber, kMaxNumberPlace},
      {OpPower, "**", I32(2), I32(-1100), ZErrorCode::MinNumber, kMaxNumberPlace},
      {OpPower, "**", Dbl(1E200), I32(2), ZErrorCode::MaxNumber, kMaxNumberPlace},
      {OpPower, "**", I32(0), I32(-1), ZErrorCode::Divide, kDividePlace},
      {OpPower, "**", I32(-8), Dbl(0.5), ZErrorCode::Illegal, kMaxNumberPlace},
      // Operand reading: an exponent out of range in a string operand.
      {OpAdd, "+", Str("1E400"), I32(1), ZErrorCode::MaxNumber, "rt_var*1084"},
      {OpMultiply, "*", I32(1), Str("1E-400"), ZErrorCode::MinNumber, "rt_var*1076"},
  };
  RunErrorCases(cases);
}

TEST_P(ArithTest, ZeroToTheZeroAtEachPlace) {
  // Each of the nine pairs of operand kinds, int32, int64 and double on either side, has its own
  // place, so the place shows which branch was taken. Negative zero counts as zero and shares the
  // place of the double pair.
  const ErrorCase cases[] = {
      {OpPower, "**", I32(0), I32(0), ZErrorCode::IllegalValue, "rt_binary_oper*54"},
      {OpPower, "**", I32(0), I64(0), ZErrorCode::IllegalValue, "rt_binary_oper*70"},
      {OpPower, "**", I64(0), I32(0), ZErrorCode::IllegalValue, "rt_binary_oper*91"},
      {OpPower, "**", I64(0), I64(0), ZErrorCode::IllegalValue, "rt_binary_oper*107"},
      {OpPower, "**", I32(0), Dbl(0.0), ZErrorCode::IllegalValue, "rt_binary_oper*179"},
      {OpPower, "**", I64(0), Dbl(0.0), ZErrorCode::IllegalValue, "rt_binary_oper*208"},
      {OpPower, "**", Dbl(0.0), I32(0), ZErrorCode::IllegalValue, "rt_binary_oper*223"},
      {OpPower, "**", Dbl(0.0), I64(0), ZErrorCode::IllegalValue, "rt_binary_oper*230"},
      {OpPower, "**", Dbl(0.0), Dbl(0.0), ZErrorCode::IllegalValue, "rt_binary_oper*237"},
      {OpPower, "**", Dbl(-0.0), Dbl(0.0), ZErrorCode::IllegalValue, "rt_binary_oper*237"},
      // Strings read as numbers first: "0" is an int32, "0.0" a double.
      {OpPower, "**", Str("0"), Str("abc"), ZErrorCode::IllegalValue, "rt_binary_oper*54"},
      {OpPower, "**", Str("0"), Str("0.0"), ZErrorCode::IllegalValue, "rt_binary_oper*179"},
      {OpPower, "**", Str(".0"), Str(""), ZErrorCode::IllegalValue, "rt_binary_oper*223"},
  };
  RunErrorCases(cases);
}

// Status flags left raised by earlier work do not turn into faults.
TEST_P(ArithTest, StaleFloatingPointFlagsAreIgnored) {
  // The flags are raised again before each operator, because an operator may clear them and the
  // next one would then start clean. Each call uses a double operand, and none of these operations
  // is itself a fault, so an error could only come from the old flags.
  std::feraiseexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID | FE_UNDERFLOW);
  EXPECT_EQ(Describe(OpMultiply(MakeDoubleValue(1.5), PushInt32(2))), "double:3");
  std::feraiseexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID | FE_UNDERFLOW);
  EXPECT_EQ(Describe(OpModulo(MakeDoubleValue(5.5), PushInt32(2))), "double:1.5");
  std::feraiseexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID | FE_UNDERFLOW);
  EXPECT_EQ(Describe(OpIntDivide(MakeDoubleValue(7.5), PushInt32(2))), "int32:3");
  std::feraiseexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID | FE_UNDERFLOW);
  EXPECT_EQ(Describe(OpPower(PushInt32(2), MakeDoubleValue(-1.0))), "double:.5");
  EXPECT_EQ(gMathFault.faultClass, 0u);
  EXPECT_EQ(gMathFault.faultCode, 0u);
}

// ---------------------------------------------------------------------------
// The integer paths against 128-bit reference arithmetic.

using Int128 = __int128;

bool FitsInt64(Int128 x) { return x >= INT64_MIN && x <= INT64_MAX; }

// Operands of mixed magnitudes, so that both the small cases and the
// overflow edges are reached often.
int64_t RandomOperand(std::mt19937_64& rng) {
  // Two draws at least: these bits make the value, the next draw picks its range. The third branch
  // from the end of the list takes one more, which does no harm, as the sequence still depends
  // only on the seed.
  const uint64_t bits = rng();
  switch (rng() % 6) {
    // Gives -10 to 10, so zero and -1 come up often enough to reach the special cases of division
    // and modulo.
    case 0: return static_cast<int64_t>(bits % 21) - 10;
    case 1: return static_cast<int32_t>(bits);
    case 2: return static_cast<int64_t>(bits);
    // The shift of 1 to 63 clears the top bit, so the value is a nonnegative int64 and can be
    // negated without overflow. Varying the shift spreads the operands over all magnitudes.
    case 3: return static_cast<int64_t>(bits >> (1 + rng() % 63)) * ((bits & 1) ? -1 : 1);
    // The five values at either end of the int64 range, where sums and products most readily leave
    // it.
    case 4: return (bits & 1) ? INT64_MIN + static_cast<int64_t>(bits % 5) : INT64_MAX - static_cast<int64_t>(bits % 5);
    // The three values around each int32 limit, one of them just outside: -2147483649 to
    // -2147483647 and 2147483646 to 2147483648. The sum is done in int64, so stepping past
    // INT32_MAX does not overflow.
    default: return (bits & 1) ? INT32_MIN + static_cast<int64_t>(bits % 3) - 1 : INT32_MAX + static_cast<int64_t>(bits % 3) - 1;
  }
}

const ORXValue* PushIntegerOperand(int64_t x, bool asInt64) {
  // A small value can go in as either kind, which reaches the mixed int32 and int64 paths; one
  // outside the int32 range is pushed as int64 whatever the flag says.
  if (!asInt64 && x >= INT32_MIN && x <= INT32_MAX) return PushInt32(static_cast<int32_t>(x));
  return PushInt64(x);
}

std::string IntegerText(Int128 x) {
  // Uses the full int32 range, as the other integer operators do; powers have a narrower one and
  // work out their kind in their own test. The value must fit 64 bits, because it is cast to long
  // long for printing.
  const Kind kind = (x >= INT32_MIN && x <= INT32_MAX) ? Kind::Int32 : Kind::Int64;
  return Expected(kind, std::to_string(static_cast<long long>(x)).c_str());
}

std::string DoubleText(double x) {
  char buf[64];
  // Reads the buffer as a C string, so it relies on FormatNumber to end the text with a zero.
  // Doubles are thus compared by their printed digits, not bit by bit.
  FormatNumber(buf, x);
  return Expected(Kind::Double, buf);
}

TEST_P(ArithTest, IntegerPathsMatchExactArithmetic) {
  // Fixed and printed with each failure, so a failing case can be run again by its number.
  const uint64_t seed = 20240611;
  std::mt19937_64 rng(seed);
  for (int n = 0; n < 20000; ++n) {
    // Drops the pushes of each round; otherwise the operands and results of 20000 rounds would
    // pile up on the string stack.
    StringStackGuard each;
    const int64_t a = RandomOperand(rng);
    const int64_t b = RandomOperand(rng);
    // Each draw has its own statement. Inside one call's arguments the order of the draws would be
    // unspecified, and a case might not be the same under another compiler.
    const bool wideA = rng() & 1;
    const bool wideB = rng() & 1;
    // The same two images feed all the operators below, so this also relies on an operator leaving
    // its operands unchanged.
    const ORXValue* left = PushIntegerOperand(a, wideA);
    const ORXValue* right = PushIntegerOperand(b, wideB);
    const std::string what = "seed " + std::to_string(seed) + " case " + std::to_string(n) + ": " +
                             std::to_string(a) + " op " + std::to_string(b);

    // Widened before adding; a + b in int64 could overflow, which is undefined for signed
    // integers.
    const Int128 sum = Int128{a} + b;
    // Past 64 bits the expected value adds the operands after each is rounded to double. Rounding
    // the exact 128-bit sum instead would describe a different calculation.
    EXPECT_EQ(Describe(OpAdd(left, right)),
              FitsInt64(sum) ? IntegerText(sum) : DoubleText(static_cast<double>(a) + static_cast<double>(b)))
        << what << " (+)";

    const Int128 product = Int128{a} * b;
    EXPECT_EQ(Describe(OpMultiply(left, right)),
              FitsInt64(product) ? IntegerText(product)
                                 : DoubleText(static_cast<double>(a) * static_cast<double>(b)))
        << what << " (*)";

    // Leaves out the two inputs that raise an error, a zero divisor and the quotient 2^63; both
    // are covered by the error table. Otherwise C++ division cuts toward zero just as the operator
    // does.
    if (b != 0 && !(a == INT64_MIN && b == -1)) {
      EXPECT_EQ(Describe(OpIntDivide(left, right)), IntegerText(Int128{a} / b)) << what << " (\\)";
    }
    // The least int64 with -1 stays in here, unlike above: in 128 bits its quotient 2^63 is exact,
    // and the remainder is 0.
    if (b != 0) {
      // left - right * floor(left / right)
      Int128 quotient = Int128{a} / b;
      // Turns the truncated quotient into the floor when there is a remainder and the signs
      // differ. For -7 and 2 it goes from -3 to -4, so the expected result is -7 + 8 = 1.
      if ((Int128{a} % b != 0) && ((a < 0) != (b < 0))) --quotient;
      EXPECT_EQ(Describe(OpModulo(left, right)), IntegerText(Int128{a} - Int128{b} * quotient))
          << what << " (#)";
    }
  }
}

TEST_P(ArithTest, IntegerPowersMatchExactArithmetic) {
  // Exponents up to 70 carry even base 2 past 64 bits, while 40**70, about 1E112, stays well
  // inside the double range, so no pair here raises an overflow error.
  for (int64_t base = -40; base <= 40; ++base) {
    for (int64_t exponent = 0; exponent <= 70; ++exponent) {
      // 0**0 raises an error and has its own test.
      if (base == 0 && exponent == 0) continue;
      StringStackGuard each;
      const std::string what = std::to_string(base) + "**" + std::to_string(exponent);
      Int128 power = 1;
      bool fits = true;
      // Stops at the first power that leaves 64 bits. The last product is at most 40 times an
      // int64, so the 128-bit value cannot overflow, and with a base beyond 1 in size later powers
      // only grow.
      for (int64_t k = 0; k < exponent && fits; ++k) {
        power *= base;
        fits = FitsInt64(power);
      }
      std::string expected;
      // A zero base gives a double 0, not an int32, so it goes to the other branch although it
      // fits.
      if (fits && power != 0) {
        // Both ends of the int32 range are left out for powers, so (-2)**31, which is -2147483648,
        // is expected as an int64.
        const Kind kind = (power >= -2147483647 && power <= 2147483646) ? Kind::Int32 : Kind::Int64;
        expected = Expected(kind, std::to_string(static_cast<long long>(power)).c_str());
      } else {
        expected = DoubleText(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
      }
      // The base is pushed as an int32 and the exponent as an int64, so this loop covers that one
      // pair of kinds; the Power table has rows for others.
      EXPECT_EQ(Describe(OpPower(PushInt32(static_cast<int32_t>(base)), PushInt64(exponent))), expected)
          << what;
    }
  }
}

}  // namespace
}  // namespace orx
