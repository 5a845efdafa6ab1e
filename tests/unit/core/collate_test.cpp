// Collation compare, the relational and logical operators, the national
// tables and the character classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/orx_char_class.h"
#include "core/rt_binary_oper.h"
#include "core/rt_collate.h"
#include "core/rt_national.h"
#include "core/rt_relation_oper.h"
#include "value_test_support.h"

namespace orx::test {
namespace {

// Pins down how values are ordered and compared: the collation compare, the operators that return
// 0 or 1, the national tables that give characters their sort position, and the character class
// table. Most tests build operands with helpers such as Str and I32 and check the sign of a
// compare or the described result of an operator. The installed national tables are shared state
// that outlives a test, so this fixture puts the built-in ones back after each of its tests. Tests
// that watch the string stack build their operands before they mark its top.
class CollateTest : public ValueTest {
 protected:
  // Runs even if a test ends early, so a changed sort order can't leak into the next one. The
  // tables are restored before the base class tears down its part.
  void TearDown() override {
    InstallBuiltinNationalTables();
    ValueTest::TearDown();
  }
};

// Reduces a compare result to -1, 0 or 1, so that these tests depend on its sign and not on its
// size.
int Sign(int32_t x) { return (x > 0) - (x < 0); }

TEST_F(CollateTest, BuiltinOrderOfMixedValues) {
  // Expected order with the built-in tables.
  std::vector<const ORXValue*> ordered = {
      Str(""),   I32(-1),    Str("0"),  Dbl(0.5), I32(1),   Str("2"), I64(10),
      Str("-"),  Str("0.5"), Str("01"), Str("A"), Str("AB"), Str("B"), Str("a"),
  };
  // Compares each value with each, in both directions and with itself, which checks the order as a
  // whole and not just between neighbours. The list runs from the empty string through the numbers
  // to the other strings; "0.5" and "01" are among the strings because they aren't written the way
  // a number is.
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      const int expected = (i < j) ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(Sign(CollateCompare(ordered[i], ordered[j])), expected)
          << Describe(ordered[i]) << " vs " << Describe(ordered[j]);
    }
  }
}

TEST_F(CollateTest, EqualityAcrossKinds) {
  // A string counts as a number only in its exact canonic form: "1E+12" does, while "1e+12", "+1",
  // " 1" and "1.0" are strings and sort after the numbers. The pair 2000000000 and -2000000000
  // differs by 4000000000, more than an int32 holds, so a compare by plain subtraction would get
  // the wrong sign.
  struct Case {
    std::function<const ORXValue*()> left, right;
    int order;
  } cases[] = {
      {[] { return Str("10"); }, [] { return I32(10); }, 0},
      {[] { return Str("1E+12"); }, [] { return Dbl(1E12); }, 0},
      {[] { return Str("1e+12"); }, [] { return Dbl(1E12); }, 1},
      {[] { return Str("+1"); }, [] { return I32(1); }, 1},
      {[] { return Str(" 1"); }, [] { return I32(1); }, 1},
      {[] { return Str("1.0"); }, [] { return I32(1); }, 1},
      {[] { return I32(2000000000); }, [] { return I32(-2000000000); }, 1},
      {[] { return I64(9000000000000000000); }, [] { return I64(-9000000000000000000); }, 1},
      {[] { return I64(INT64_MIN); }, [] { return I64(INT64_MAX); }, -1},
      // Numbers order as their subscript encodings: an integer keeps every
      // digit, a double twelve, so a 15-digit int64 sorts after the double
      // of the same value (which stands for 123456789012E3)...
      {[] { return I64(123456789012345); }, [] { return Dbl(123456789012345.0); }, 1},
      // ...and equals the double only where that encodes the same digits.
      {[] { return I64(123456789012000); }, [] { return Dbl(123456789012345.0); }, 0},
      // Two 15-digit integers differing in the last digit differ.
      {[] { return I64(123456789012345); }, [] { return I64(123456789012346); }, -1},
      // Doubles compare at 12 digits.
      {[] { return Dbl(0.1 + 0.2); }, [] { return Dbl(0.3); }, 0},
      {[] { return Dbl(1.5); }, [] { return I32(2); }, -1},
      {[] { return Str(""); }, [] { return Str(""); }, 0},
      {[] { return Str("ab"); }, [] { return Str("abc"); }, -1},
  };
  for (const Case& c : cases) {
    const ORXValue* l = c.left();
    const ORXValue* r = c.right();
    EXPECT_EQ(Sign(CollateCompare(l, r)), c.order) << Describe(l) << " vs " << Describe(r);
    // Swapping the operands must flip the sign, which also runs each pair of kinds in the opposite
    // order.
    EXPECT_EQ(Sign(CollateCompare(r, l)), -c.order) << Describe(r) << " vs " << Describe(l);
  }
}

TEST_F(CollateTest, TypedCompareTakesKindsAsTheyAre) {
  // Without the canonic test, the string "10" is a string: after all numbers.
  EXPECT_GT(CollateCompareTyped(Str("10"), I32(99)), 0);
  // The empty string comes before numbers here too, even negative ones.
  EXPECT_LT(CollateCompareTyped(Str(""), I32(-99)), 0);
}

TEST_F(CollateTest, NationalTableReordersStrings) {
  // Give "a" the sort position just after "A": then "a" comes before "B".
  NationalTables t = BuiltinNationalTables();
  // Lists the character codes in their new order, with 'a' taken from its own place and put after
  // 'A'. 'A' keeps position 65, 'a' gets 66, and codes 66 to 96 move up by one; from 98 on nothing
  // changes.
  std::vector<uint8_t> order;
  for (int c = 0; c < 256; ++c) {
    if (c != 'a') order.push_back(static_cast<uint8_t>(c));
    if (c == 'A') order.push_back('a');
  }
  // Turns the list around: order maps a position to a code, weight maps a code to its position.
  for (int pos = 0; pos < 256; ++pos) t.weight[order[pos]] = static_cast<uint8_t>(pos);
  // Has to follow the change of weight, because inverse and identityWeights are derived from it.
  CompleteNationalTables(t);
  EXPECT_FALSE(t.identityWeights);
  EXPECT_EQ(t.inverse[t.weight['a']], 'a');
  InstallNationalTables(t);
  EXPECT_LT(CollateCompare(Str("a"), Str("B")), 0);
  EXPECT_GT(CollateCompare(Str("a"), Str("A")), 0);
  // The first characters are equal, so the second ones decide, again by the new weights.
  EXPECT_LT(CollateCompare(Str("Aa"), Str("AB")), 0);
  InstallBuiltinNationalTables();
  EXPECT_GT(CollateCompare(Str("a"), Str("B")), 0);
}

TEST(NationalTablesTest, BuiltinTablesAndInverse) {
  const NationalTables& t = BuiltinNationalTables();
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(t.weight[c], c);
    EXPECT_EQ(t.inverse[c], c);
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    // Only the ASCII letters have a case here, 32 codes apart; bytes from 128 up map to
    // themselves.
    EXPECT_EQ(t.upper[c], lower ? c - 32 : c) << c;
    EXPECT_EQ(t.lower[c], upper ? c + 32 : c) << c;
  }
  EXPECT_TRUE(t.identityWeights);
  // A weight map that is no permutation: the highest code wins, unused
  // positions hold 0.
  NationalTables bad = t;
  // Both letters now have weight 97. Position 97 therefore goes to 'b', the higher code, and no
  // code is left for position 98.
  bad.weight['b'] = bad.weight['a'];
  CompleteNationalTables(bad);
  EXPECT_EQ(bad.inverse['a'], 'b');
  EXPECT_EQ(bad.inverse['b'], 0);
  uint8_t file[kCollationFileSize];
  // The file image is three tables of 256 bytes in a row, with the weights first and the lower
  // case map third. Each gets its own pattern, so a mixed-up offset shows: weight[0] is 255 - 0 =
  // 255 and lower[2] is 2 ^ 1 = 3.
  for (int i = 0; i < 256; ++i) {
    file[i] = static_cast<uint8_t>(255 - i);
    file[256 + i] = static_cast<uint8_t>(i);
    file[512 + i] = static_cast<uint8_t>(i ^ 1);
  }
  const NationalTables fromFile = NationalTablesFromFile(file);
  EXPECT_EQ(fromFile.weight[0], 255);
  EXPECT_EQ(fromFile.inverse[255], 0);
  EXPECT_EQ(fromFile.lower[2], 3);
}

TEST_F(CollateTest, CompareTextNoCase) {
  EXPECT_EQ(CompareTextNoCase(Str("print"), Str("PRINT")), 0);
  // The value itself is checked, not just the sign. It is the difference of the first characters
  // that differ, 'N' - 'I' = 5, or else the difference in length, as in 2 - 5 = -3 on the next
  // line.
  EXPECT_EQ(CompareTextNoCase(Str("PRN"), Str("PRINT")), 'N' - 'I');
  EXPECT_EQ(CompareTextNoCase(Str("PR"), Str("PRINT")), -3);
  EXPECT_EQ(CompareTextNoCase(I32(12), Str("12")), 0);
  EXPECT_EQ(CompareTextNoCase(Dbl(0.5), Str(".5")), 0);
  const ORXValue* big = I64(1234567890123);
  const ORXValue* half = Dbl(2.5);
  // Marked after the operands exist, so that only the compare is measured. Any text it makes for
  // the two numbers must be gone from the string stack when it returns.
  uint8_t* top = MarkStringStack();
  (void)CompareTextNoCase(big, half);
  EXPECT_EQ(MarkStringStack(), top);
}

// ---------------------------------------------------------------------------
// Relational and logical operators.

using Operator = const ORXValue* (*)(const ORXValue*, const ORXValue*);

// One row of the operator table. name is used only in failure messages, and left and right are
// functions so that the operands are built when the row is run.
struct OperatorCase {
  const char* name;
  Operator op;
  std::function<const ORXValue*()> left, right;
  int32_t expected;
};

TEST_F(CollateTest, RelationalAndLogicalOperators) {
  // OpContains and OpFollows work on texts: .25 contains 25, and 10 does not follow 9 because '1'
  // is below '9', while OpSortsAfter compares the same pair as numbers. "\xE9" follows "z" only if
  // bytes compare as unsigned, 233 against 122. For the arithmetic operators "1.5x" counts as 1.5
  // and "abc" as 0. Logical operators ask only whether a value is zero, so 2 !! 3 is 0, where a
  // bitwise operator would give 1.
  const OperatorCase cases[] = {
      {"[", OpContains, [] { return Str("abc"); }, [] { return Str(""); }, 1},
      {"[", OpContains, [] { return Str(""); }, [] { return Str(""); }, 1},
      {"[", OpContains, [] { return Str(""); }, [] { return Str("a"); }, 0},
      {"[", OpContains, [] { return Str("abc"); }, [] { return Str("bc"); }, 1},
      {"[", OpContains, [] { return Str("abc"); }, [] { return Str("c"); }, 1},
      {"[", OpContains, [] { return Str("abc"); }, [] { return Str("abcd"); }, 0},
      {"[", OpContains, [] { return I32(123); }, [] { return Str("23"); }, 1},
      {"[", OpContains, [] { return Dbl(0.25); }, [] { return I32(25); }, 1},
      {"]", OpFollows, [] { return Str("b"); }, [] { return Str("a"); }, 1},
      {"]", OpFollows, [] { return Str("ab"); }, [] { return Str("a"); }, 1},
      {"]", OpFollows, [] { return Str("a"); }, [] { return Str("a"); }, 0},
      {"]", OpFollows, [] { return Str("a"); }, [] { return Str("ab"); }, 0},
      {"]", OpFollows, [] { return I32(10); }, [] { return I32(9); }, 0},
      {"]", OpFollows, [] { return Str("\xE9"); }, [] { return Str("z"); }, 1},
      {"]]", OpSortsAfter, [] { return I32(10); }, [] { return I32(9); }, 1},
      {"]]", OpSortsAfter, [] { return Str("a"); }, [] { return I32(9); }, 1},
      {"=", OpEquals, [] { return Str("10"); }, [] { return I32(10); }, 1},
      {"=", OpEquals, [] { return Str("010"); }, [] { return I32(10); }, 0},
      {"=", OpEquals, [] { return Str(""); }, [] { return I32(0); }, 0},
      {"=", OpEquals, [] { return Str("-0"); }, [] { return I32(0); }, 0},
      {"=", OpEquals, [] { return Dbl(1.0); }, [] { return Str("1"); }, 1},
      {"=", OpEquals, [] { return Dbl(0.1 + 0.2); }, [] { return Dbl(0.3); }, 1},
      {">", OpGreater, [] { return Str("abc"); }, [] { return I32(1); }, 0},
      {"<", OpLess, [] { return Str("abc"); }, [] { return I32(1); }, 1},
      {">", OpGreater, [] { return I32(2000000000); }, [] { return I32(-2000000000); }, 1},
      {">", OpGreater, [] { return Str("10"); }, [] { return Str("9"); }, 1},
      {"<", OpLess, [] { return Str("1.5x"); }, [] { return Str("2"); }, 1},
      {">", OpGreater, [] { return Dbl(1E12 + 0.1); }, [] { return Dbl(1E12); }, 0},
      {"&", OpAnd, [] { return I32(1); }, [] { return Str("0"); }, 0},
      {"&", OpAnd, [] { return Dbl(0.5); }, [] { return I32(1); }, 1},
      {"!", OpOr, [] { return I32(1); }, [] { return Str(""); }, 1},
      {"!", OpOr, [] { return Str("a"); }, [] { return I32(0); }, 0},
      {"!!", OpXor, [] { return I32(2); }, [] { return I32(3); }, 0},
      {"!!", OpXor, [] { return I32(2); }, [] { return I32(0); }, 1},
      {"]]=", OpSortsAfterOrEqual, [] { return I32(5); }, [] { return I32(5); }, 1},
      {"]]=", OpSortsAfterOrEqual, [] { return Str("b"); }, [] { return Str("a"); }, 1},
      {"]]=", OpSortsAfterOrEqual, [] { return Str("a"); }, [] { return Str("b"); }, 0},
      {"]=", OpFollowsOrEqual, [] { return I32(5); }, [] { return I32(5); }, 1},
      {"]=", OpFollowsOrEqual, [] { return Str("b"); }, [] { return Str("a"); }, 1},
      {"]=", OpFollowsOrEqual, [] { return Str("a"); }, [] { return Str("b"); }, 0},
      // Equal by collation though the texts differ.
      {"]=", OpFollowsOrEqual, [] { return Str("10"); }, [] { return Dbl(10.0); }, 1},
  };
  for (const OperatorCase& c : cases) {
    const ORXValue* l = c.left();
    const ORXValue* r = c.right();
    const ORXValue* result = c.op(l, r);
    // The described text includes the kind, so a result of the right value but another kind fails.
    EXPECT_EQ(Describe(result), "int32:" + std::to_string(c.expected))
        << Describe(l) << ' ' << c.name << ' ' << Describe(r);
  }
}

TEST_F(CollateTest, SumsCompareAtTwelveDigits) {
  // .1+.2=.3 holds because doubles are compared at 12 digits, and so do the
  // orderings: neither is greater.
  const ORXValue* sum = OpAdd(Str(".1"), Str(".2"));
  EXPECT_EQ(Describe(OpEquals(sum, Str(".3"))), "int32:1");
  EXPECT_EQ(Describe(OpGreater(sum, Str(".3"))), "int32:0");
  EXPECT_EQ(Describe(OpLess(sum, Str(".3"))), "int32:0");
  // In binary doubles 1.1 times 1.1 is slightly more than 1.21; the difference lies beyond the
  // twelfth digit.
  EXPECT_EQ(Describe(OpEquals(OpMultiply(Str("1.1"), Str("1.1")), Str("1.21"))), "int32:1");
}

TEST_F(CollateTest, ContainsPushesNothing) {
  const ORXValue* l = I32(12345);
  const ORXValue* r = Str("34");
  uint8_t* top = MarkStringStack();
  // The results are compared as pointers, so the operator must return the shared one and zero
  // values and not a new value that is equal. The number stands once on each side, so that its
  // conversion to text is covered for both operands.
  EXPECT_EQ(OpContains(l, r), OneValue());
  EXPECT_EQ(OpContains(r, l), ZeroValue());
  EXPECT_EQ(MarkStringStack(), top);
}

TEST_F(CollateTest, OperandsOutOfRangeRaise) {
  // Both operators need their operands as numbers. 1E999 is above the range of a double and 1E-999
  // below it, and each must raise its own error instead of becoming infinity or zero.
  EXPECT_TRUE(RaisesAt([] { (void)OpGreater(Str("1E999"), I32(1)); }, ZErrorCode::MaxNumber,
                       "rt_var*1084"));
  EXPECT_TRUE(RaisesAt([] { (void)OpAnd(I32(1), Str("1E-999")); }, ZErrorCode::MinNumber,
                       "rt_var*1076"));
}

// ---------------------------------------------------------------------------
// Character classes.

TEST(CharClassTest, ClassesOfEveryByte) {
  // The expected classes are spelled out as character lists, independent of the table. A byte may
  // be in several: a tab is in all three lists, while a space is a blank and a terminator but no
  // punctuation.
  const std::string punctuation = "!#$%&'()*+,-./:<=>?@[\\|]^_{}~\t";
  const std::string blanks = " \t\r\n\xA0\x0B";
  const std::string terminators = ",) \t\r\n($.:@^{}~";
  for (int c = 0; c < 256; ++c) {
    // Bytes from 128 up must become char before the search, because the lists hold char values;
    // this is how 0xA0 is found among the blanks.
    const char ch = static_cast<char>(c);
    uint32_t expected = 0;
    if (c >= '0' && c <= '9') expected |= kClassDigit | kClassNumeric;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) expected |= kClassLetter;
    if (punctuation.find(ch) != std::string::npos) expected |= kClassPunctuation;
    if (blanks.find(ch) != std::string::npos) expected |= kClassBlank;
    if (terminators.find(ch) != std::string::npos) expected |= kClassTerminator;
    // Sign and decimal point count as numeric without being digits, so '-' is punctuation and
    // numeric, and '.' is a terminator as well.
    if (c == '-' || c == '.') expected |= kClassNumeric;
    // Compares the whole mask, so an extra class fails as much as a missing one.
    EXPECT_EQ(kCharClassTable[c], expected) << "byte " << c;
  }
  EXPECT_EQ(kCharClassTable['"'], 0u);
  EXPECT_EQ(kCharClassTable[';'], 0u);
  EXPECT_EQ(kCharClassTable[0xE9], 0u);
}

}  // namespace
}  // namespace orx::test
