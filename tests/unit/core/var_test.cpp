// Values, the string stack, conversions and canonic numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/rt_job.h"
#include "locale_test_support.h"
#include "rt_math.h"
#include "value_test_support.h"

namespace orx::test {
namespace {

// Pushes values onto the string stack and checks their byte layout, then passes numbers and text
// through the conversions and compares results as "kind:text". The stack tests use a plain
// fixture, while the conversion tests run once per locale on a fixture that sets the stack up
// first and the locale second. They share global state: the top of the string stack, the last
// error and the pending math fault. Tests that fill the stack or loop over many cases therefore
// hold a StringStackGuard, and the fixture puts the top back at the end.
class StringStackTest : public ValueTest {};

// A string's head is its length, so its size is head + 2: 5 gives 7 and 32767 gives 32769. An
// int32 takes 2 + 4 bytes, an int64 or a double 2 + 8. Several special heads have size 0.
TEST_F(StringStackTest, ValueSizesFollowTheHead) {
  struct Case {
    uint16_t head;
    int32_t size;
  } cases[] = {{0, 2},           {5, 7},           {32767, 32769},   {kHeadInt32, 6},
               {kHeadInt64, 10}, {kHeadDouble, 10}, {kHeadReference, 530}, {kHeadMarker, 2},
               {kHeadLongString, 10}, {kHeadEntryRef, 0}, {kHeadNakedRef, 0},
               {kHeadSpecialTarget, 0}, {kHeadSetTarget, 0}, {kHeadLowestTyped, 0}};
  for (const Case& c : cases) {
    // Only the two head bytes exist here, so ValueSize has to answer from the head alone, even for
    // kHeadLongString.
    uint8_t image[2];
    std::memcpy(image, &c.head, 2);
    EXPECT_EQ(ValueSize(AsValue(image)), c.size) << std::hex << c.head;
  }
  EXPECT_EQ(ValueSize(EmptyValue()), 2);
  EXPECT_EQ(ValueSize(OneValue()), 6);
}

// The offsets are running sums of the sizes: 6 for the int32, 16 after the int64, 26 after the
// double, and 31 after "abc" with its two head bytes.
TEST_F(StringStackTest, PushesLayImagesBackToBack) {
  uint8_t* start = MarkStringStack();
  const ORXValue* a = PushInt32(-7);
  const ORXValue* b = PushInt64(int64_t{1} << 40);
  const ORXValue* c = MakeDoubleValue(2.5);
  const ORXValue* d = PushCString("abc");
  EXPECT_EQ(ValueBytes(a), start);
  EXPECT_EQ(ValueBytes(b), start + 6);
  EXPECT_EQ(ValueBytes(c), start + 16);
  EXPECT_EQ(ValueBytes(d), start + 26);
  EXPECT_EQ(MarkStringStack(), start + 31);
  EXPECT_EQ(Int32Of(a), -7);
  EXPECT_EQ(Int64Of(b), int64_t{1} << 40);
  EXPECT_EQ(DoubleOf(c), 2.5);
  // The head holds the length 3, low byte first, and the characters follow without a closing zero.
  const uint8_t expected[] = {3, 0, 'a', 'b', 'c'};
  EXPECT_EQ(std::memcmp(d, expected, sizeof expected), 0);
  // A copy reserves two bytes after the image.
  const ORXValue* copy = PushValueCopy(d);
  EXPECT_EQ(std::memcmp(copy, expected, sizeof expected), 0);
  // 7 is the 5-byte image plus the two reserved bytes, so a value pushed after a copy does not
  // start right at the end of its image.
  EXPECT_EQ(MarkStringStack(), ValueBytes(copy) + 7);
  const ORXValue* ref = PushEmptyReference();
  EXPECT_EQ(Head(ref), kHeadReference);
  EXPECT_EQ(MarkStringStack(), ValueBytes(ref) + 530);
  // Only the first 24 bytes after the head are checked for zero, not the whole 530-byte reference.
  const uint8_t zeros[24] = {};
  EXPECT_EQ(std::memcmp(ValueBytes(ref) + 2, zeros, sizeof zeros), 0);
}

TEST_F(StringStackTest, PushEndingAtTheLimitSucceedsOneByteMoreDoesNot) {
  StringStackGuard guard;
  // The free room is measured rather than assumed, since it depends on where the top stands now.
  // The check for more than 100 bytes keeps room - 10 from wrapping around, as size_t is unsigned.
  const size_t room = static_cast<size_t>(gStringStack.limit - gStringStack.top);
  ASSERT_GT(room, 100u);
  StringStackAlloc(room - 10);
  // Exactly 10 bytes remain: a 10-byte double fits and ends at the limit.
  const ORXValue* d = MakeDoubleValue(1.0);
  EXPECT_EQ(ValueBytes(d) + 10, gStringStack.limit);
  // One more byte does not fit: STRINGSTACK, top unchanged.
  uint8_t* top = gStringStack.top;
  // Even an empty string needs its two head bytes, and none are left. The failed push must not
  // move the top.
  EXPECT_TRUE(RaisesAt([] { (void)PushCString(""); }, ZErrorCode::StringStack, "rt_var*263"));
  EXPECT_EQ(gStringStack.top, top);
  // Stepping the top back frees exactly one byte, still fewer than the 6 an int32 needs. This
  // covers a partial fit, where the case above covered no room at all.
  RestoreStringStack(top - 1);
  EXPECT_TRUE(RaisesAt([] { (void)PushInt32(1); }, ZErrorCode::StringStack, "rt_var*263"));
  EXPECT_EQ(gStringStack.top, top - 1);
}

TEST_F(StringStackTest, GuardRestoresTheTopWhenAnErrorPasses) {
  uint8_t* outer = MarkStringStack();
  try {
    // The guard lives inside the try block, so unwinding destroys it before the handler is
    // entered. By the time the top is compared, it must be back at outer.
    StringStackGuard guard;
    (void)PushCString("temporary");
    // The loop has no other exit: each round takes 4096 bytes until the allocation raises.
    for (;;) (void)StringStackAlloc(4096);  // runs into STRINGSTACK
  } catch (const mexception&) {
  }
  EXPECT_EQ(MarkStringStack(), outer);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::StringStack));
}

// SetUp has already initialised the stack, so the call below is a repeated one. If it reset the
// top, the int32 pushed here would be overwritten by the next push.
TEST_F(StringStackTest, InitTwiceKeepsTheFirstTop) {
  (void)PushInt32(1);
  uint8_t* top = MarkStringStack();
  InitStringStack();
  EXPECT_EQ(MarkStringStack(), top);
}

// Creating a context also makes it the current one of the calling thread. FreeThreadContext takes
// no argument and leaves the thread with none, so c must not be used after it.
TEST(ThreadContextTest, CreatedFreshPerThread) {
  ThreadContext* c = CreateThreadContext();
  EXPECT_EQ(CurrentThreadContext(), c);
  EXPECT_EQ(c->journalWriteOk, 1u);
  EXPECT_EQ(c->interruptible, 0u);
  EXPECT_EQ(c->threadId, 0u);
  FreeThreadContext();
  EXPECT_EQ(CurrentThreadContext(), nullptr);
}

// ---------------------------------------------------------------------------
// Canonic text of doubles.

// Every conversion between numbers and text, in the C locale and in one with
// a decimal comma: the texts must be the same.
class ConversionTest : public ValueTest, public LocaleParam {
 protected:
  // The base SetUp must be called by hand because this override replaces it. Without it mark_
  // would stay null, and TearDown would restore the stack to that null mark.
  void SetUp() override {
    ValueTest::SetUp();
    ORX_ENTER_TEST_LOCALE();
  }
  // Undoes SetUp in reverse order: the locale is left first, then the stack top goes back.
  void TearDown() override {
    LeaveLocale();
    ValueTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Locales, ConversionTest, kNumberTestLocales, LocaleTestName);

// The cases fix the canonic form: at most 12 significant digits, no zero before the point, no
// trailing zeros, and no sign on zero. 999999999999 prints plainly, while 1E12 switches to an
// exponent. Small plain numbers keep 12 decimals, so 1.23456789E-7 is rounded to .000000123457.
TEST_P(ConversionTest, CanonicTextOfDoubles) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1E12, "1E+12"},
      {999999999999.0, "999999999999"},
      {1E11, "100000000000"},
      {1.23456789012345E14, "1.23456789012E+14"},
      {1.5E-11, ".000000000015"},
      {1.23456789E-7, ".000000123457"},
      {1E-5, ".00001"},
      {1E-12, "1E-12"},
      {1E-13, "1E-13"},
      {-0.5, "-.5"},
      {-0.25, "-.25"},
      {2.0 / 3.0, ".666666666667"},
      {0.1, ".1"},
      {0.1 + 0.2, ".3"},
      {1.5, "1.5"},
      {-1E12, "-1E+12"},
      {1E300, "1E+300"},
      {-1.5E-300, "-1.5E-300"},
      {123456.789, "123456.789"},
      {3.0, "3"},
      // Only a host can bring these; they print as "%G" prints them.
      {HUGE_VAL, "INF"},
      {-HUGE_VAL, "-INF"},
  };
  for (const Case& c : cases) {
    char buf[64];
    const int n = FormatNumber(buf, c.x);
    EXPECT_STREQ(buf, c.text) << c.x;
    // The returned length leaves out the closing zero. TextOf relies on this when it builds its
    // string from the buffer.
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
  }
}


// Integers escape the 12-digit rounding of doubles: the 15-digit 123456789012345 keeps every
// digit, where a double of that size would print with an exponent.
TEST_P(ConversionTest, IntegersPrintEveryDigit) {
  EXPECT_EQ(TextOf(I64(123456789012345)), "123456789012345");
  EXPECT_EQ(TextOf(I64(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(TextOf(I32(-42)), "-42");
  const ORXValue* s;
  ASSERT_TRUE(ToStringValue(I64(9223372036854775807), &s));
  EXPECT_EQ(Describe(s), "string:9223372036854775807");
  const ORXValue* same = Str("x");
  ASSERT_TRUE(ToStringValue(same, &s));
  // A value that is already a string comes back as the same pointer, not as a copy.
  EXPECT_EQ(s, same);
}

// ---------------------------------------------------------------------------
// Numeric interpretation.

struct InterpretCase {
  const char* text;
  const char* value;  // kind:canonic text
  // How many characters were read as the number. "1.50abc" gives 4 and "5E" gives 1, because an E
  // without digits is not taken. "." gives 1 although its value is 0, so a count of 0 means that
  // no number was found, not that the number is zero.
  int64_t count;
};

// Integer text becomes an int32, int64 or double by size. The step to int64 comes at 2147483647
// itself, one before the int32 limit, while -2147483647 is still an int32.
TEST_P(ConversionTest, NumericInterpretation) {
  const InterpretCase cases[] = {
      {"3 apples", "int32:3", 1},
      {" 1", "int32:0", 0},
      {"", "int32:0", 0},
      {"abc", "int32:0", 0},
      {".5.5", "double:.5", 2},
      {"1.E5", "int32:1", 2},
      {"1e3", "double:1000", 3},
      {"--5", "int32:0", 0},
      {"-+5", "int32:0", 0},
      {"+5", "int32:5", 2},
      {"5E", "int32:5", 1},
      {"12E+", "int32:12", 2},
      {"-", "int32:0", 0},
      {".", "int32:0", 1},
      {"007", "int32:7", 3},
      {"2147483646", "int32:2147483646", 10},
      {"2147483647", "int64:2147483647", 10},
      {"-2147483647", "int32:-2147483647", 11},
      {"-2147483648", "int64:-2147483648", 11},
      {"-0.0", "double:0", 4},
      {"1.50abc", "double:1.5", 4},
      {"-.5", "double:-.5", 3},
      {"1E-5", "double:.00001", 4},
      {"1E+12", "double:1E+12", 5},
      // Integer text reads exactly while it fits 64 bits...
      {"9223372036854775807", "int64:9223372036854775807", 19},
      {"-9223372036854775808", "int64:-9223372036854775808", 20},
      {"1234567890123456789", "int64:1234567890123456789", 19},
      // ...and longer integer text goes on in double precision.
      {"12345678901234567890", "double:1.23456789012E+19", 20},
      {"9223372036854775808", "double:9.22337203685E+18", 19},
      {"100000000000000000000000000000", "double:1E+29", 30},
      // Fraction digits past 19 are skipped; an exponent after them is read.
      {"0.12345678901234567890123E2", "double:12.3456789012", 27},
      {"1.0000000000000000000000001E3", "double:1000", 29},
  };
  for (const InterpretCase& c : cases) {
    StringStackGuard guard;
    const ORXValue* out = nullptr;
    const int64_t count =
        ParseNumber(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), &out, kInterpret);
    EXPECT_EQ(count, c.count) << c.text;
    ASSERT_NE(out, nullptr) << c.text;
    // With a count of 0 the value from ParseNumber is only required to be non-null. ToNumberValue
    // is the one that must then deliver int32:0, as checked below.
    if (count != 0) {
      EXPECT_EQ(Describe(out), c.value) << c.text;
    }
    const ORXValue* viaValue = nullptr;
    EXPECT_EQ(ToNumberValue(Str(c.text), &viaValue, kInterpret), count != 0) << c.text;
    EXPECT_EQ(Describe(viaValue), c.value) << c.text;
  }
  // A negative zero read from text keeps its sign.
  const ORXValue* negZero = NumericValueOf(Str("-0.0"));
  // The sign bit is tested directly because the canonic text of a negative zero is plain "0", so
  // Describe could not show the difference.
  EXPECT_TRUE(std::signbit(DoubleOf(negZero)));
}

TEST_P(ConversionTest, NumberOutOfRangeRaises) {
  // An exponent far out of range is refused while the text is read, so the place is in rt_var. The
  // later cases pass that check and fail in the arithmetic, so their place is in rt_math: 99E307
  // is 9.9E308, above the largest double.
  EXPECT_TRUE(RaisesAt([] { (void)NumericValueOf(Str("1E-400")); }, ZErrorCode::MinNumber,
                       "rt_var*1076"));
  EXPECT_TRUE(RaisesAt([] { (void)NumericValueOf(Str("1E400")); }, ZErrorCode::MaxNumber,
                       "rt_var*1084"));
  // Inside the exponent range but beyond the double range: the fault of the
  // computation is raised.
  EXPECT_TRUE(RaisesAt([] { (void)NumericValueOf(Str("99E307")); }, ZErrorCode::MaxNumber,
                       "rt_math*378"));
  // The value is 1E-309, which a double can still hold as a subnormal, yet it counts as too small.
  EXPECT_TRUE(RaisesAt([] { (void)NumericValueOf(Str(".001E-306")); }, ZErrorCode::MinNumber,
                       "rt_math*378"));
  // Below the least subnormal: the reading is 0, still MINNUMBER.
  EXPECT_TRUE(RaisesAt([] { (void)NumericValueOf(Str(".00000000000000000001E-306")); },
                       ZErrorCode::MinNumber, "rt_math*378"));
  // Raising must also clear the recorded fault, so that none is left pending for the next
  // computation.
  EXPECT_EQ(gMathFault.faultCode, 0u);
  // The canonic test merely refuses them, leaving no fault behind.
  for (const char* text : {"1E-400", "1E400", "99E307", ".001E-306", ".00000000000000000001E-306"}) {
    const ORXValue* out;
    EXPECT_FALSE(ToNumberValue(Str(text), &out, kCanonicTest)) << text;
    EXPECT_EQ(gMathFault.faultCode, 0u) << text;
  }
}

// ---------------------------------------------------------------------------
// The canonic test.

TEST_P(ConversionTest, CanonicTest) {
  // In these cases a text is canonic when it is exactly what its number would print. "05", "1.50"
  // and "1E5" fail because they would print as 5, 1.5 and 100000. "12345678901234567890" fails
  // because it reads as a double and would print as 1.23456789012E+19.
  struct Case {
    const char* text;
    const char* number;  // nullptr: not canonic
  } cases[] = {
      {"0", "int32:0"},
      {"5", "int32:5"},
      {"-5", "int32:-5"},
      {".5", "double:.5"},
      {"-.5", "double:-.5"},
      {"2147483648", "int64:2147483648"},
      {"123456789012345", "int64:123456789012345"},
      {"9223372036854775807", "int64:9223372036854775807"},
      {"1E+12", "double:1E+12"},
      {"1.5", "double:1.5"},
      {"", nullptr},
      {"-", nullptr},
      {"+5", nullptr},
      {"05", nullptr},
      {"00", nullptr},
      {"-0", nullptr},
      {"0.5", nullptr},
      {"5.", nullptr},
      {"1.50", nullptr},
      {"1E5", nullptr},
      {"1e+12", nullptr},
      {"5E", nullptr},
      {"5E-", nullptr},
      {"12345678901234567890", nullptr},
      {"9223372036854775808", nullptr},
      {" 5", nullptr},
      {"5 ", nullptr},
      {"abc", nullptr},
      {".", nullptr},
  };
  for (const auto& c : cases) {
    StringStackGuard guard;
    const ORXValue* out = nullptr;
    const bool canonic = ToNumberValue(Str(c.text), &out, kCanonicTest);
    EXPECT_EQ(canonic, c.number != nullptr) << '"' << c.text << '"';
    // Both conditions are needed: if a text is wrongly accepted, c.number is null and must not
    // reach the comparison.
    if (canonic && c.number) {
      EXPECT_EQ(Describe(out), c.number) << c.text;
    }
  }
}

TEST_P(ConversionTest, CanonicTextReadsBackToTheSameNumber) {
  // Round trip: the canonic text of a number is canonic and reads back equal.
  const double doubles[] = {0.5, -0.25, 1E12, 1.5E-11, 1E-12, 123.456, -9.87654321E-200,
                            1.23456789012E+19, 2.0 / 3.0};
  for (double x : doubles) {
    StringStackGuard guard;
    const ORXValue* text;
    ToStringValue(Dbl(x), &text);
    const ORXValue* back;
    ASSERT_TRUE(ToNumberValue(text, &back, kCanonicTest)) << TextOf(text);
    // Texts are compared, not doubles, since printing rounds to 12 digits: 2.0 / 3.0 comes back as
    // .666666666667, a slightly different number.
    EXPECT_EQ(TextOf(back), TextOf(text));
  }
}

// ---------------------------------------------------------------------------
// Kind conversions, truth, negation.

TEST_P(ConversionTest, KindConversions) {
  // Fractions are cut toward zero, so -3.99 gives -3. Values outside the int32 range stop at the
  // nearest limit instead of wrapping, and a string goes by its leading number.
  EXPECT_EQ(Describe(ToInt32(Dbl(3.99))), "int32:3");
  EXPECT_EQ(Describe(ToInt32(Dbl(-3.99))), "int32:-3");
  EXPECT_EQ(Describe(ToInt32(Dbl(1E10))), "int32:2147483647");
  EXPECT_EQ(Describe(ToInt32(Dbl(-1E10))), "int32:-2147483648");
  EXPECT_EQ(Describe(ToInt32(I64(-5000000000))), "int32:-2147483648");
  EXPECT_EQ(Describe(ToInt32(Str("12abc"))), "int32:12");
  const ORXValue* same = I32(4);
  EXPECT_EQ(ToInt32(same), same);

  const ORXValue* out;
  // This double is 2 to the power 63, one more than the largest int64, so it has to be clamped
  // before it is converted.
  ToInt64(Dbl(9223372036854775808.0), &out);
  EXPECT_EQ(Describe(out), "int64:9223372036854775807");
  ToInt64(Dbl(-1E30), &out);
  EXPECT_EQ(Describe(out), "int64:-9223372036854775808");
  ToInt64(I32(-3), &out);
  EXPECT_EQ(Describe(out), "int64:-3");
  ToInt64(Dbl(-2.7), &out);
  EXPECT_EQ(Describe(out), "int64:-2");
  EXPECT_EQ(Describe(ToDouble(I64(5))), "double:5");
  EXPECT_EQ(Describe(ToDouble(Str("2.5x"))), "double:2.5");
}

TEST_P(ConversionTest, TruthAndNot) {
  struct Case {
    // A function rather than a finished value, so each value is pushed only when its case runs.
    const ORXValue* (*make)();
    int truth;
  } cases[] = {
      {[] { return Str(""); }, 0},    {[] { return Str("0.0"); }, 0},
      {[] { return Str("abc"); }, 0}, {[] { return Str(".1"); }, 1},
      {[] { return Str("-1x"); }, 1}, {[] { return I64(0); }, 0},
      {[] { return Dbl(-0.0); }, 0},  {[] { return Dbl(NAN); }, 1},
      {[] { return I32(7); }, 1},
  };
  for (const Case& c : cases) {
    const ORXValue* v = c.make();
    // Truth means that the numeric value is not zero: "0.0" and "abc" are false, "-1x" is true
    // through its leading -1. NaN is true as well, as it does not compare equal to 0.
    EXPECT_EQ(Describe(ToTruth(v)), "int32:" + std::to_string(c.truth)) << Describe(v);
    EXPECT_EQ(Describe(NotValue(v)), "int32:" + std::to_string(1 - c.truth)) << Describe(v);
  }
}

// The lowest integer of each width has no positive counterpart in that width, so the result moves
// to the next kind: int32 to int64, and int64 to double.
TEST_P(ConversionTest, NegationWidensAtTheEdges) {
  EXPECT_EQ(Describe(NegateValue(I32(INT32_MIN))), "int64:2147483648");
  EXPECT_EQ(Describe(NegateValue(I64(INT64_MIN))), "double:9.22337203685E+18");
  EXPECT_EQ(Describe(NegateValue(I32(5))), "int32:-5");
  // The text reads as an int64, and the result stays one even though -2147483648 would fit an
  // int32: negation does not narrow.
  EXPECT_EQ(Describe(NegateValue(Str("2147483648"))), "int64:-2147483648");
  EXPECT_EQ(Describe(NegateValue(Str("-.5abc"))), "double:.5");
  EXPECT_EQ(Describe(NegateValue(Str("x"))), "int32:0");
  EXPECT_TRUE(std::signbit(DoubleOf(NegateValue(Dbl(0.0)))));
}

}  // namespace
}  // namespace orx::test

namespace orx::test {
namespace {

// The level comes back as an ordinary int32 value. The job record is released only after that
// value has been compared.
TEST_F(StringStackTest, TLevelOutsideATransactionIsZero) {
  EXPECT_EQ(Describe(GetTLevel()), "int32:0");
  ReleaseJobRecord();
}

}  // namespace
}  // namespace orx::test
