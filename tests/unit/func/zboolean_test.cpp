// $ZBOOLEAN: the truth table of all sixteen operations, the integer form
// (with the kind of the result), the string form byte by byte with b
// repeated, the folding of the operation, the double operands and their
// errors, and the function called from M code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "func/list_test_support.h"
#include "func/rt_func_zboolean.h"
#include "interp/run_code_test_support.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Bytes;
using test::Dbl;
using test::Describe;
using test::Hex;
using test::I32;
using test::I64;
using test::RaisesAt;
using test::Str;

class ZBooleanTest : public test::ValueTest {};

TEST_F(ZBooleanTest, EveryOperationFollowsItsTruthTable) {
  // Operand 3 is the bits 1 1 and operand 5 the bits 1 0 1 (low first): the
  // low three bits of the result are op(1,1), op(1,0), op(0,1).
  for (int32_t op = 0; op < 16; ++op) {
    const int64_t r = IntegerOf(FuncZBoolean(I32(3), I32(5), I32(op)));
    EXPECT_EQ(r & 1, (op >> 0) & 1) << "op " << op << " a=1 b=1";
    EXPECT_EQ((r >> 1) & 1, (op >> 1) & 1) << "op " << op << " a=1 b=0";
    EXPECT_EQ((r >> 2) & 1, (op >> 2) & 1) << "op " << op << " a=0 b=1";
    EXPECT_EQ((r >> 3) & 1, (op >> 3) & 1) << "op " << op << " a=0 b=0";
    // Every higher bit is a=0 b=0 too: the sign follows bit 3.
    EXPECT_EQ(r < 0, ((op >> 3) & 1) != 0) << "op " << op;
  }
}

TEST_F(ZBooleanTest, IntegerFormCombinesSixtyFourBits) {
  struct Case {
    const ORXValue* a;
    const ORXValue* b;
    const ORXValue* op;
    const char* result;
  };
  const Case cases[] = {
      {I32(12), I32(10), I32(1), "int32:8"},
      {I32(12), I32(10), I32(7), "int32:14"},
      {I32(12), I32(10), I32(6), "int32:6"},
      {I32(12), I32(10), I32(14), "int32:-9"},
      {I32(12), I32(10), I32(3), "int32:12"},
      {I32(12), I32(10), I32(0), "int32:0"},
      {I32(12), I32(10), I32(15), "int32:-1"},
      {I32(5), I32(0), I32(12), "int32:-6"},
      {I32(5), I32(0), I32(28), "int32:-6"},    // 28 acts as 12
      {I32(12), I32(10), I32(16), "int32:0"},   // 16 acts as 0
      {I32(12), I32(10), I32(17), "int32:8"},   // 17 acts as 1
      {I32(12), I32(10), I32(-7), "int32:0"},   // negative: 0
      {I32(12), I32(10), Str("7abc"), "int32:14"},
      {I32(12), I32(10), Dbl(7.9), "int32:14"},
      {I32(12), I32(10), Str("1E20"), "int32:-1"},  // saturates to 2^31 - 1: low bits 15
      {Dbl(6.0), I32(3), I32(1), "int32:2"},
      {I32(3), Dbl(-2.0), I32(7), "int32:-1"},
      // Only results strictly inside the int32 range are int32.
      {I32(2147483647), I32(0), I32(3), "int64:2147483647"},
      {I32(-2147483647 - 1), I32(0), I32(3), "int64:-2147483648"},
      {I32(2147483646), I32(0), I32(3), "int32:2147483646"},
      {I32(-2147483647), I32(0), I32(3), "int32:-2147483647"},
      {I64(int64_t{1} << 40), I32(1), I32(7), "int64:1099511627777"},
      {I64(INT64_MIN), I32(0), I32(12), "int64:9223372036854775807"},
      {Dbl(-9223372036854775808.0), I32(0), I32(3), "int64:-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(FuncZBoolean(c.a, c.b, c.op)), c.result)
        << Describe(c.a) << "," << Describe(c.b) << "," << Describe(c.op);
  }
}

TEST_F(ZBooleanTest, StringFormCombinesBytesWithBRepeated) {
  struct Case {
    const ORXValue* a;
    const ORXValue* b;
    int32_t op;
    const char* bytes;
  };
  const Case cases[] = {
      {Str("A"), Bytes("20 01"), 7, "61"},             // surplus of b ignored
      {Str("ABC"), Bytes("20"), 7, "61 62 63"},        // one byte of b for all
      {Str("ABCDE"), Bytes("FF 00"), 6, "BE 42 BC 44 BA"},
      {I32(5), Str("A"), 7, "75"},                        // the integer as its digits
      {Str("12"), I32(10), 1, "31 30"},                   // a numeric string stays text
      {Dbl(6.0), Str("\x01"), 6, "37"},                   // a whole double as its digits
      {Str(""), Str("xyz"), 15, ""},
      {Str("abc"), Str(""), 0, "61 62 63"},               // b empty: a itself
      {Str("abc"), Str(""), 15, "61 62 63"},
      {Str("abc"), Str(""), 12, "61 62 63"},
      {I32(-12), Str(""), 6, "2D 31 32"},
      {Str("ab"), Str("xyz"), 0, "00 00"},
      {Str("ab"), Str("xyz"), 15, "FF FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(FuncZBoolean(c.a, c.b, I32(c.op))), c.bytes)
        << Describe(c.a) << "," << Describe(c.b) << "," << c.op;
  }
  // Longest strings keep their length.
  const ORXValue* longest = Str(std::string(kMaxStringLength, 'a'));
  EXPECT_EQ(StringLength(FuncZBoolean(longest, Str(" "), I32(6))), kMaxStringLength);
}

TEST_F(ZBooleanTest, DoublesMustHoldWholeNumbersThatFitSixtyFourBits) {
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBoolean(Dbl(2.5), I32(1), I32(1)); }, ZErrorCode::Function,
                       "rt_func_zboolean*1"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBoolean(Dbl(2.5), Str("text"), I32(1)); }, ZErrorCode::Function,
                       "rt_func_zboolean*1"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBoolean(Str("text"), Dbl(-0.25), I32(1)); }, ZErrorCode::Function,
                       "rt_func_zboolean*2"));
  // The first operand is tested first.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBoolean(Dbl(1e20), Dbl(0.5), I32(1)); }, ZErrorCode::Function,
                       "rt_func_zboolean*3"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBoolean(I32(1), Dbl(-1e20), I32(1)); }, ZErrorCode::Function,
                       "rt_func_zboolean*4"));
  EXPECT_TRUE(RaisesAt([&] { (void)FuncZBoolean(I32(1), Dbl(9223372036854775808.0), I32(1)); },
                       ZErrorCode::Function, "rt_func_zboolean*4"));
  // A string that reads as a fraction is text, not a double.
  EXPECT_EQ(Hex(FuncZBoolean(Str("2.5"), Str(""), I32(1))), "32 2E 35");
}

class ZBooleanRunTest : public test::RunCodeTest {};

TEST_F(ZBooleanRunTest, RunsFromMCode) {
  Run("S A=$ZBOOLEAN(12,10,1),B=$ZB(12,10,14),C=$ZBOOLEAN(\"A\",\" \",7),D=$ZB(5,\"A\",7),E=$ZB(6/1,3,1)");
  EXPECT_EQ(Var("A"), "8");
  EXPECT_EQ(Var("B"), "-9");
  EXPECT_EQ(Var("C"), "a");
  EXPECT_EQ(Var("D"), "u");
  EXPECT_EQ(Var("E"), "2");
  EXPECT_TRUE(RunRaises("S Q=$ZBOOLEAN(5/2,1,1)", ZErrorCode::Function, "rt_func_zboolean*1"));
}

}  // namespace
}  // namespace orx
