// The expression parser: strict left-to-right postfix code, unary operators,
// the literals in both modes, every dyadic operator with its opcode, the
// short-circuit headers with their one- and two-byte distances, the pattern
// operand, parentheses, the postcondition and expression-list parsers,
// backtracking on failure and a full tape. Each compile is compared with the
// disassembly of the line tape (with the pool in routine mode).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser.h"
#include "compiler/rt_compile.h"
#include "compiler_test_support.h"

namespace orx::test {
namespace {

using Parser = int64_t (*)(CompileContext&);

int64_t ParseStringOnly(CompileContext& ctx) { return ParseStringLiteral(ctx, false); }
int64_t CheckStringOnly(CompileContext& ctx) { return ParseStringLiteral(ctx, true); }

struct Golden {
  std::string text;
  int64_t mode;
  int64_t consumed;     // the parser's answer
  std::string listing;  // of the line tape afterwards ("" when nothing stays)
};

class ExpressionParserTest : public CompilerTest {
 protected:
  static void RunGolden(Parser parse, const char* parserName, const Golden* cases, size_t count);
};

// Runs the parser at the start of each text; checks the answer, the position
// it leaves and the code. A negative answer must leave an empty tape.
void ExpressionParserTest::RunGolden(Parser parse, const char* parserName, const Golden* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Golden& c = cases[i];
    auto ctx = NewContext(c.mode);
    const ORXValue* text = Str(c.text);
    SetSourceLine(*ctx, text);
    const std::string label = std::string(parserName) + " on '" + c.text + "' mode " +
                              std::to_string(c.mode);
    EXPECT_EQ(parse(*ctx), c.consumed) << label;
    EXPECT_EQ(Listing(*ctx), c.listing) << label;
    const int64_t moved = c.consumed > 0 ? c.consumed : 0;
    EXPECT_EQ(ctx->sourcePosition, StringData(text) + moved) << label;
    if (c.consumed <= 0) {
      EXPECT_EQ(ctx->lineTape.length, 0u) << label;
    }
  }
}

constexpr int64_t D = kDirectMode;
constexpr int64_t R = kRoutineMode;

TEST_F(ExpressionParserTest, NoPrecedenceStrictlyLeftToRight) {
  const Golden cases[] = {
      {"1+2*3", D, 5,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA FF FF 02 ..  PushInlineValue 2\n"
       "000E  0F              Add\n"
       "000F  DA FF FF 03 ..  PushInlineValue 3\n"
       "0016  11              Multiply\n"},
      {"1+2*3", R, 5,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  01 06           PushPoolByte [6]=2\n"
       "0004  0F              Add\n"
       "0005  01 0C           PushPoolByte [12]=3\n"
       "0007  11              Multiply\n"},
      // Parentheses group and emit nothing of their own.
      {"2*(1+3)", D, 7,
       "0000  DA FF FF 02 ..  PushInlineValue 2\n"
       "0007  DA FF FF 01 ..  PushInlineValue 1\n"
       "000E  DA FF FF 03 ..  PushInlineValue 3\n"
       "0015  0F              Add\n"
       "0016  11              Multiply\n"},
      {"(1)", D, 3, "0000  DA FF FF 01 ..  PushInlineValue 1\n"},
      {"((1))", R, 5, "0000  01 00           PushPoolByte [0]=1\n"},
      // A constant used twice is one pool entry.
      {"1-1", R, 3,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  01 00           PushPoolByte [0]=1\n"
       "0004  10              Subtract\n"},
      // The expression stops before a terminator and before a single "|".
      {"1,2", D, 1, "0000  DA FF FF 01 ..  PushInlineValue 1\n"},
      {"1 2", D, 1, "0000  DA FF FF 01 ..  PushInlineValue 1\n"},
      {"1)", D, 1, "0000  DA FF FF 01 ..  PushInlineValue 1\n"},
      {"1:2", D, 1, "0000  DA FF FF 01 ..  PushInlineValue 1\n"},
      {"1|2", D, 1, "0000  DA FF FF 01 ..  PushInlineValue 1\n"},
      // Failures: nothing stays.
      {"(1", D, -1, ""},
      {"()", D, -1, ""},
      {"1+", D, -1, ""},
      {"1|", D, -1, ""},
      {"1+2+", R, -1, ""},
      {"", D, -1, ""},
      {")", D, -1, ""},
      {"1'+2", D, -1, ""},
  };
  RunGolden(ParseExpression, "ParseExpression", cases, std::size(cases));
}

TEST_F(ExpressionParserTest, UnaryOperatorsBindToTheNextAtom) {
  const Golden cases[] = {
      {"-5", D, 2,
       "0000  DA FF FF 05 ..  PushInlineValue 5\n"
       "0007  17              UnaryMinus\n"},
      {"--5", D, 3,
       "0000  DA FF FF 05 ..  PushInlineValue 5\n"
       "0007  17              UnaryMinus\n"
       "0008  17              UnaryMinus\n"},
      {"+5", R, 2,
       "0000  01 00           PushPoolByte [0]=5\n"
       "0002  16              UnaryPlus\n"},
      {"'0", D, 2,
       "0000  DA FF FF 00 ..  PushInlineValue 0\n"
       "0007  18              Not\n"},
      {"'-+\"7\"", D, 6,
       "0000  DA 01 00 37     PushInlineValue \"7\"\n"
       "0004  16              UnaryPlus\n"  // innermost first
       "0005  17              UnaryMinus\n"
       "0006  18              Not\n"},
      {"-.5", D, 3,
       "0000  DA FD FF 00 ..  PushInlineValue double:0.5\n"
       "000B  17              UnaryMinus\n"},
      // The unary operator takes one atom, not the expression behind it.
      {"-1+2", D, 4,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  17              UnaryMinus\n"
       "0008  DA FF FF 02 ..  PushInlineValue 2\n"
       "000F  0F              Add\n"},
      {"1--1", D, 4,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA FF FF 01 ..  PushInlineValue 1\n"
       "000E  17              UnaryMinus\n"
       "000F  10              Subtract\n"},
      {"-", D, -1, ""},
      {"-)", D, -1, ""},
      {"'", R, -1, ""},
      {"+-", D, -1, ""},
  };
  RunGolden(ParseExpression, "ParseExpression", cases, std::size(cases));
}

TEST_F(ExpressionParserTest, StringLiterals) {
  const Golden cases[] = {
      {"\"abc\"", D, 5, "0000  DA 03 00 61 ..  PushInlineValue \"abc\"\n"},
      {"\"abc\"", R, 5, "0000  01 00           PushPoolByte [0]=\"abc\"\n"},
      // Two quotes in a row stand for one: a, quote, b.
      {"\"a\"\"b\"", D, 6, "0000  DA 03 00 61 ..  PushInlineValue \"a\"\"b\"\n"},
      {"\"a\"\"b\"", R, 6, "0000  01 00           PushPoolByte [0]=\"a\"\"b\"\n"},
      {"\"\"", D, 2, "0000  DA 00 00        PushInlineValue \"\"\n"},
      {"\"\"\"\"", R, 4, "0000  01 00           PushPoolByte [0]=\"\"\"\"\n"},
      // The literal ends at the first quote that is not doubled.
      {"\"x\"_1", D, 3, "0000  DA 01 00 78     PushInlineValue \"x\"\n"},
      {"\"a\"\"\"b", D, 5, "0000  DA 02 00 61 22  PushInlineValue \"a\"\"\"\n"},
      {"\"abc", D, -1, ""},
      {"\"ab\"\"", D, -1, ""},
      {"\"", D, -1, ""},
      {"abc\"", D, -1, ""},
  };
  RunGolden(ParseStringOnly, "ParseStringLiteral", cases, std::size(cases));

  // Checking only emits nothing but reads the same characters.
  const Golden check[] = {
      {"\"a\"\"b\"", D, 6, ""},
      {"\"abc\"", R, 5, ""},
      {"\"abc", D, -1, ""},
  };
  RunGolden(CheckStringOnly, "ParseStringLiteral(check)", check, std::size(check));
}

TEST_F(ExpressionParserTest, NumericLiterals) {
  const Golden cases[] = {
      {"12", D, 2, "0000  DA FF FF 0C ..  PushInlineValue 12\n"},
      {"12", R, 2, "0000  01 00           PushPoolByte [0]=12\n"},
      {"1.5", D, 3, "0000  DA FD FF 00 ..  PushInlineValue double:1.5\n"},
      {"1.5", R, 3, "0000  01 00           PushPoolByte [0]=double:1.5\n"},
      {".5", D, 2, "0000  DA FD FF 00 ..  PushInlineValue double:0.5\n"},
      {"1E3", D, 3, "0000  DA FD FF 00 ..  PushInlineValue double:1000\n"},
      {"007", D, 3, "0000  DA FF FF 07 ..  PushInlineValue 7\n"},
      // 2147483647 itself is an int64, as the number reader gives it.
      {"2147483647", D, 10, "0000  DA FE FF FF ..  PushInlineValue int64:2147483647\n"},
      {"2147483647", R, 10, "0000  01 00           PushPoolByte [0]=int64:2147483647\n"},
      {"12abc", D, 2, "0000  DA FF FF 0C ..  PushInlineValue 12\n"},
      {"5E", D, 1, "0000  DA FF FF 05 ..  PushInlineValue 5\n"},
      {"abc", D, -1, ""},
      {"", D, -1, ""},
  };
  RunGolden(ParseNumericLiteral, "ParseNumericLiteral", cases, std::size(cases));
}

TEST_F(ExpressionParserTest, HexadecimalLiterals) {
  const Golden cases[] = {
      {"#ff", D, 3, "0000  DA FF FF FF ..  PushInlineValue 255\n"},
      {"#FF", D, 3, "0000  DA FF FF FF ..  PushInlineValue 255\n"},
      {"#FF", R, 3, "0000  01 00           PushPoolByte [0]=255\n"},
      {"#7FFFFFFF", D, 9, "0000  DA FF FF FF ..  PushInlineValue 2147483647\n"},
      {"#80000000", D, 9, "0000  DA FE FF 00 ..  PushInlineValue int64:2147483648\n"},
      {"#FFFFFFFF", D, 9, "0000  DA FE FF FF ..  PushInlineValue int64:4294967295\n"},
      {"#FFFFFFFF", R, 9, "0000  01 00           PushPoolByte [0]=int64:4294967295\n"},
      {"#7FFFFFFFFFFFFFFF", D, 17,
       "0000  DA FE FF FF ..  PushInlineValue int64:9223372036854775807\n"},
      // Sixteen digits with the high bit set: the int64 of that bit pattern.
      {"#FFFFFFFFFFFFFFFF", D, 17, "0000  DA FE FF FF ..  PushInlineValue int64:-1\n"},
      // Leading zeros are not significant digits.
      {"#00000000000000000001", D, 21, "0000  DA FF FF 01 ..  PushInlineValue 1\n"},
      {"#0", D, 2, "0000  DA FF FF 00 ..  PushInlineValue 0\n"},
      {"#1fz", D, 3, "0000  DA FF FF 1F ..  PushInlineValue 31\n"},
      // A 17th significant digit would wrap to another number: no literal.
      {"#10000000000000000", D, -1, ""},
      {"#FFFFFFFFFFFFFFFFF", R, -1, ""},
      {"#G", D, -1, ""},
      {"#", D, -1, ""},
      {"FF", D, -1, ""},
  };
  RunGolden(ParseHexLiteral, "ParseHexLiteral", cases, std::size(cases));

  // As an operand after the modulo operator.
  const Golden expressions[] = {
      {"5##FF", D, 5,
       "0000  DA FF FF 05 ..  PushInlineValue 5\n"
       "0007  DA FF FF FF ..  PushInlineValue 255\n"
       "000E  13              Modulo\n"},
      {"-#10", R, 4,
       "0000  01 00           PushPoolByte [0]=16\n"
       "0002  17              UnaryMinus\n"},
      // The text that would wrap is no operand, so the expression fails.
      {"5##10000000000000000", D, -1, ""},
      {"#10000000000000000", R, -1, ""},
  };
  RunGolden(ParseExpression, "ParseExpression", expressions, std::size(expressions));
}

// Every dyadic operator between the constants 1 and 2, in direct mode: the
// two constants, then the operator's code.
TEST_F(ExpressionParserTest, DyadicOperatorTable) {
  struct Case {
    const char* op;
    const char* line;  // the operator's line at 000E; nullptr: not an operator here
  };
  const Case cases[] = {
      {"_", "000E  0E              Concatenate\n"},
      {"+", "000E  0F              Add\n"},
      {"-", "000E  10              Subtract\n"},
      {"*", "000E  11              Multiply\n"},
      {"/", "000E  12              Divide\n"},
      {"#", "000E  13              Modulo\n"},
      {"\\", "000E  14              IntegerDivide\n"},
      {"**", "000E  15              Power\n"},
      {">", "000E  19              Greater\n"},
      {"<", "000E  1A              Less\n"},
      {"&", "000E  1B              And\n"},
      {"!", "000E  1C              Or\n"},
      {"=", "000E  1D              Equal\n"},
      {"[", "000E  25              Contains\n"},
      {"]", "000E  26              Follows\n"},
      {"]]", "000E  27              SortsAfter\n"},
      {">=", "000E  2A              NotLess\n"},
      {"<=", "000E  28              NotGreater\n"},
      {"]=", "000E  FE A4           FollowsOrEqual\n"},
      {"]]=", "000E  FE A2           SortsAfterOrEqual\n"},
      {"!!", "000E  FE A6           Xor\n"},
      {"'>", "000E  28              NotGreater\n"},
      {"'<", "000E  2A              NotLess\n"},
      {"'&", "000E  2B              NotAnd\n"},
      {"'!", "000E  2C              NotOr\n"},
      {"'=", "000E  2D              NotEqual\n"},
      {"'[", "000E  2E              NotContains\n"},
      {"']", "000E  2F              NotFollows\n"},
      {"']]", "000E  30              NotSortsAfter\n"},
      {"']=", "000E  FE A3           NotFollowsOrEqual\n"},
      {"']]=", "000E  FE A1           NotSortsAfterOrEqual\n"},
      {"'!!", "000E  FE A5           NotXor\n"},
      // Only the operators with a negated form may follow "'".
      {"'_", nullptr},
      {"'+", nullptr},
      {"'-", nullptr},
      {"'*", nullptr},
      {"'/", nullptr},
      {"'#", nullptr},
      {"'\\", nullptr},
      {"'**", nullptr},
      {"'<=", nullptr},
      {"'>=", nullptr},
      {"''=", nullptr},
      // "'" begins an operator but "'2" is none: the expression fails.
      {"'", nullptr},
  };
  const std::string operands =
      "0000  DA FF FF 01 ..  PushInlineValue 1\n"
      "0007  DA FF FF 02 ..  PushInlineValue 2\n";
  for (const Case& c : cases) {
    auto ctx = NewContext();
    const std::string source = std::string("1") + c.op + "2";
    const ORXValue* text = Str(source);
    SetSourceLine(*ctx, text);
    const int64_t expected = c.line ? static_cast<int64_t>(source.size()) : -1;
    EXPECT_EQ(ParseExpression(*ctx), expected) << source;
    EXPECT_EQ(Listing(*ctx), c.line ? operands + c.line : "") << source;
  }
  // A character that begins no operator ends the expression before it.
  auto ctx = NewContext();
  SetSourceLine(*ctx, Str("1%2"));
  EXPECT_EQ(ParseExpression(*ctx), 1);
  EXPECT_EQ(Listing(*ctx), "0000  DA FF FF 01 ..  PushInlineValue 1\n");
}

TEST_F(ExpressionParserTest, BinaryOperatorAloneNeedsOperatorAndOperand) {
  const Golden cases[] = {
      {"+2", D, 2,
       "0000  DA FF FF 02 ..  PushInlineValue 2\n"
       "0007  0F              Add\n"},
      {"'=2", R, 3,
       "0000  01 00           PushPoolByte [0]=2\n"
       "0002  2D              NotEqual\n"},
      {"**2", D, 3,
       "0000  DA FF FF 02 ..  PushInlineValue 2\n"
       "0007  15              Power\n"},
      // The right operand is one atom: the next operator is left for the loop.
      {"+2*3", D, 2,
       "0000  DA FF FF 02 ..  PushInlineValue 2\n"
       "0007  0F              Add\n"},
      {"+", D, -1, ""},
      {"2", D, -1, ""},
      {"+)", D, -1, ""},
      {"'=", D, -1, ""},
  };
  RunGolden(ParseBinaryOperators, "ParseBinaryOperators", cases, std::size(cases));
}

TEST_F(ExpressionParserTest, ShortCircuitOperators) {
  const Golden cases[] = {
      // Header, distance = the right operand's code + 1 from the byte behind
      // it, the operand, the closing byte; a taken jump lands behind it.
      {"1&&0", D, 4,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  80 08           ShortAndByte +8 -> 0011\n"
       "0009  DA FF FF 00 ..  PushInlineValue 0\n"
       "0010  00              Nop\n"},
      {"1&&0", R, 4,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  80 03           ShortAndByte +3 -> 0007\n"
       "0004  01 06           PushPoolByte [6]=0\n"
       "0006  00              Nop\n"},
      {"1||0", R, 4,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  82 03           ShortOrByte +3 -> 0007\n"
       "0004  01 06           PushPoolByte [6]=0\n"
       "0006  00              Nop\n"},
      {"1'&&0", R, 5,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  84 03           ShortNotAndByte +3 -> 0007\n"
       "0004  01 06           PushPoolByte [6]=0\n"
       "0006  18              Not\n"},
      {"1'||0", D, 5,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  86 08           ShortNotOrByte +8 -> 0011\n"
       "0009  DA FF FF 00 ..  PushInlineValue 0\n"
       "0010  18              Not\n"},
      // The right operand is one atom, unary operators included.
      {"1&&-2", R, 5,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  80 04           ShortAndByte +4 -> 0008\n"
       "0004  01 06           PushPoolByte [6]=2\n"
       "0006  17              UnaryMinus\n"
       "0007  00              Nop\n"},
      // Chained left to right: the first whole operation is the left operand
      // of the second.
      {"1&&0||1", R, 7,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  80 03           ShortAndByte +3 -> 0007\n"
       "0004  01 06           PushPoolByte [6]=0\n"
       "0006  00              Nop\n"
       "0007  82 03           ShortOrByte +3 -> 000C\n"
       "0009  01 00           PushPoolByte [0]=1\n"
       "000B  00              Nop\n"},
      {"(1&&0)+1", R, 8,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  80 03           ShortAndByte +3 -> 0007\n"
       "0004  01 06           PushPoolByte [6]=0\n"
       "0006  00              Nop\n"
       "0007  01 00           PushPoolByte [0]=1\n"
       "0009  0F              Add\n"},
      {"1&&", D, -1, ""},
      {"1&&)", D, -1, ""},
      {"1'&&", R, -1, ""},
  };
  RunGolden(ParseExpression, "ParseExpression", cases, std::size(cases));
}

// A right operand of 254 code bytes still takes the one-byte distance 255; one
// of 255 bytes takes the two-byte form with the distance 256.
TEST_F(ExpressionParserTest, ShortCircuitDistanceWidths) {
  struct Case {
    const char* op;
    size_t literalLength;  // the inline string's code is this plus 3 bytes
    std::string header;
    size_t operandStart;  // first byte of the right operand's code
    std::string closing;
  };
  const Case cases[] = {
      {"&&", 251, "0007  80 FF           ShortAndByte +255 -> 0108\n", 0x09,
       "0107  00              Nop\n"},
      {"&&", 252, "0007  81 00 01        ShortAndWord +256 -> 010A\n", 0x0A,
       "0109  00              Nop\n"},
      {"||", 251, "0007  82 FF           ShortOrByte +255 -> 0108\n", 0x09,
       "0107  00              Nop\n"},
      {"||", 252, "0007  83 00 01        ShortOrWord +256 -> 010A\n", 0x0A,
       "0109  00              Nop\n"},
      {"'&&", 252, "0007  85 00 01        ShortNotAndWord +256 -> 010A\n", 0x0A,
       "0109  18              Not\n"},
      {"'||", 251, "0007  86 FF           ShortNotOrByte +255 -> 0108\n", 0x09,
       "0107  18              Not\n"},
      {"'||", 1000, "0007  87 EC 03        ShortNotOrWord +1004 -> 03F6\n", 0x0A,
       "03F5  18              Not\n"},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext();
    const std::string literal(c.literalLength, 'x');
    const std::string source = std::string("1") + c.op + "\"" + literal + "\"";
    SetSourceLine(*ctx, Str(source));
    ASSERT_EQ(ParseExpression(*ctx), static_cast<int64_t>(source.size())) << c.op;
    const std::string listing = Listing(*ctx);
    const std::string left = "0000  DA FF FF 01 ..  PushInlineValue 1\n";
    EXPECT_EQ(listing.substr(0, left.size()), left) << c.op;
    EXPECT_EQ(listing.substr(left.size(), c.header.size()), c.header) << c.op;
    char at[5];
    std::snprintf(at, sizeof at, "%04zX", c.operandStart);
    EXPECT_EQ(listing.substr(left.size() + c.header.size(), 4), at) << c.op;
    ASSERT_GE(listing.size(), c.closing.size());
    EXPECT_EQ(listing.substr(listing.size() - c.closing.size()), c.closing) << c.op;
    // The whole operand lies between the header and the closing byte.
    const size_t operandStart = c.operandStart;
    EXPECT_EQ(ctx->lineTape.length, operandStart + c.literalLength + 3 + 1) << c.op;
    EXPECT_EQ(ctx->lineTape.bytes[operandStart], 0xDA) << c.op;
    EXPECT_EQ(std::memcmp(ctx->lineTape.bytes + operandStart + 3, literal.data(), literal.size()),
              0)
        << c.op;
  }
}

TEST_F(ExpressionParserTest, PatternOperand) {
  const Golden cases[] = {
      {"1?1N", D, 4,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA 02 00 31 4E  PushInlineValue \"1N\"\n"
       "000C  59              PatternMatch\n"},
      {"1?1N", R, 4,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  01 06           PushPoolByte [6]=\"1N\"\n"
       "0004  59              PatternMatch\n"},
      {"1'?.E", R, 5,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  01 06           PushPoolByte [6]=\".E\"\n"
       "0004  5A              NotPatternMatch\n"},
      // The pattern text is kept as written, quotes included; it ends before
      // what is no pattern atom.
      {"1?1\"a\"\"b\"2N,2", D, 11,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA 09 00 31 ..  PushInlineValue \"1\"\"a\"\"\"\"b\"\"2N\"\n"
       "0013  59              PatternMatch\n"},
      // An indirect pattern: the atom's code and TakePatternValue.
      {"1'?@\"1N\"", D, 8,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA 02 00 31 4E  PushInlineValue \"1N\"\n"
       "000C  5B              TakePatternValue\n"
       "000D  5A              NotPatternMatch\n"},
      {"1?", D, -1, ""},
      {"1?X", D, -1, ""},
      {"1?@", D, -1, ""},
      {"1?@)", R, -1, ""},
  };
  RunGolden(ParseExpression, "ParseExpression", cases, std::size(cases));
}

// Every failing form leaves the source position, the tape position and the
// tape length exactly as it found them, also in the middle of a line with
// code already on the tape.
TEST_F(ExpressionParserTest, FailuresRestorePositionAndTape) {
  struct Case {
    Parser parse;
    const char* name;
    const char* rest;  // the text behind "W "
  };
  const Case cases[] = {
      {ParseAtom, "ParseAtom", ")"},
      {ParseAtom, "ParseAtom", "-)"},
      {ParseAtom, "ParseAtom", "'"},
      {ParseAtom, "ParseAtom", "(1+2"},
      {ParseAtom, "ParseAtom", "(1+)"},
      {ParseAtom, "ParseAtom", "#G"},
      {ParseAtom, "ParseAtom", "\"abc"},
      {ParseAtom, "ParseAtom", "--"},
      {ParsePrimary, "ParsePrimary", "-(1,2)"},
      {ParseExpression, "ParseExpression", "1+2*"},
      {ParseExpression, "ParseExpression", "1&&2||"},
      {ParseExpression, "ParseExpression", "1?1N+"},
      {ParseExpression, "ParseExpression", "-1'<=2"},
      {ParseBinaryOperators, "ParseBinaryOperators", "+-)"},
      {ParseBinaryOperators, "ParseBinaryOperators", "&&'"},
      {ParseBinaryOperators, "ParseBinaryOperators", "?("},
      {ParseNumericLiteral, "ParseNumericLiteral", "-"},
      {ParseHexLiteral, "ParseHexLiteral", "#x"},
  };
  for (int64_t mode : {D, R}) {
    for (const Case& c : cases) {
      auto ctx = NewContext(mode);
      const ORXValue* text = Str(std::string("W ") + c.rest);
      SetSourceLine(*ctx, text);
      ctx->sourcePosition += 2;
      EmitOp(ctx->lineTape, Op::Nop);
      EmitOp(ctx->lineTape, Op::Nop);
      ctx->lineTape.position = 1;
      EXPECT_EQ(c.parse(*ctx), -1) << c.name << " on " << c.rest;
      EXPECT_EQ(ctx->sourcePosition, StringData(text) + 2) << c.name << " on " << c.rest;
      EXPECT_EQ(ctx->lineTape.length, 2u) << c.name << " on " << c.rest;
      EXPECT_EQ(ctx->lineTape.position, 1u) << c.name << " on " << c.rest;
    }
  }
}

TEST_F(ExpressionParserTest, PostconditionParser) {
  const Golden cases[] = {
      {":1", D, 2, "0000  DA FF FF 01 ..  PushInlineValue 1\n"},
      {":1+2 W", R, 4,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  01 06           PushPoolByte [6]=2\n"
       "0004  0F              Add\n"},
      // No ":" or no expression behind it: 0, nothing consumed.
      {"", D, 0, ""},
      {" ", D, 0, ""},
      {"1", D, 0, ""},
      {":", D, 0, ""},
      {": 1", D, 0, ""},
      {":1+", R, 0, ""},
  };
  RunGolden(ParsePostcondition, "ParsePostcondition", cases, std::size(cases));

  // Past the end of the line: -1.
  auto ctx = NewContext();
  const ORXValue* text = Str("S:1 X");
  SetSourceLine(*ctx, text);
  ctx->sourcePosition = StringData(text) + 6;
  EXPECT_EQ(ParsePostcondition(*ctx), -1);
  EXPECT_EQ(ctx->sourcePosition, StringData(text) + 6);
  EXPECT_EQ(ctx->lineTape.length, 0u);

  // In the middle of a command the blank ends the postcondition.
  ctx->sourcePosition = StringData(text) + 1;
  EXPECT_EQ(ParsePostcondition(*ctx), 2);
  EXPECT_EQ(ctx->sourcePosition, StringData(text) + 3);
}

TEST_F(ExpressionParserTest, ExpressionListParser) {
  struct Case {
    std::string text;
    int64_t mode;
    int64_t consumed;
    int32_t count;
    std::string listing;
  };
  const Case cases[] = {
      {"1)", D, 1, 1, "0000  DA FF FF 01 ..  PushInlineValue 1\n"},
      {"1,2+3)", R, 5, 2,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  01 06           PushPoolByte [6]=2\n"
       "0004  01 0C           PushPoolByte [12]=3\n"
       "0006  0F              Add\n"},
      {"\"a\",(1),-2)))", D, 10, 3,
       "0000  DA 01 00 61     PushInlineValue \"a\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  DA FF FF 02 ..  PushInlineValue 2\n"
       "0012  17              UnaryMinus\n"},
      // Every failure gives -1 and the count 0.
      {"1,2", D, -1, 0, ""},        // the end of the line instead of ")"
      {"1", D, -1, 0, ""},
      {"1,)", D, -1, 0, ""},        // an empty expression
      {",1)", D, -1, 0, ""},
      {"1 )", R, -1, 0, ""},        // any other character
      {"1:2)", D, -1, 0, ""},
      {")", D, -1, 0, ""},
      {"", D, -1, 0, ""},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext(c.mode);
    const ORXValue* text = Str(c.text);
    SetSourceLine(*ctx, text);
    int32_t count = 99;
    EXPECT_EQ(ParseExpressionList(*ctx, &count), c.consumed) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
    EXPECT_EQ(Listing(*ctx), c.listing) << c.text;
    EXPECT_EQ(ctx->sourcePosition, StringData(text) + (c.consumed > 0 ? c.consumed : 0))
        << c.text;
  }
}

TEST_F(ExpressionParserTest, CompileExpressionEntryPoint) {
  auto ctx = NewContext();
  EmitOp(ctx->lineTape, Op::Nop);
  EXPECT_EQ(CompileExpression(*ctx, Str("1+2*3")), 5);
  EXPECT_EQ(Listing(*ctx),
            "0000  DA FF FF 01 ..  PushInlineValue 1\n"
            "0007  DA FF FF 02 ..  PushInlineValue 2\n"
            "000E  0F              Add\n"
            "000F  DA FF FF 03 ..  PushInlineValue 3\n"
            "0016  11              Multiply\n");
  EXPECT_EQ(CompileExpression(*ctx, Str(")")), -1);
  EXPECT_EQ(ctx->lineTape.length, 0u);
}

// Variables are references followed by TakeValue; the other operand kinds
// come from the reference, special-variable and function parsers.
TEST_F(ExpressionParserTest, VariablesAndOtherOperands) {
  const Golden cases[] = {
      {"X", D, 1,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"},
      {"X", R, 1,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"},
      {"'X", R, 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  18              Not\n"},
      {"A'=B", R, 4,
       "0000  ED 00           PushLocalValueByte [0]=\"A\"\n"
       "0002  F1              TakeValue\n"
       "0003  ED 03           PushLocalValueByte [3]=\"B\"\n"
       "0005  F1              TakeValue\n"
       "0006  2D              NotEqual\n"},
      {"A>=B", R, 4,
       "0000  ED 00           PushLocalValueByte [0]=\"A\"\n"
       "0002  F1              TakeValue\n"
       "0003  ED 03           PushLocalValueByte [3]=\"B\"\n"
       "0005  F1              TakeValue\n"
       "0006  2A              NotLess\n"},
      {"A']]B", R, 5,
       "0000  ED 00           PushLocalValueByte [0]=\"A\"\n"
       "0002  F1              TakeValue\n"
       "0003  ED 03           PushLocalValueByte [3]=\"B\"\n"
       "0005  F1              TakeValue\n"
       "0006  30              NotSortsAfter\n"},
      {"A]]=B", D, 5,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  F1              TakeValue\n"
       "0005  EF 01 00 42     PushLocalValueInline \"B\"\n"
       "0009  F1              TakeValue\n"
       "000A  FE A2           SortsAfterOrEqual\n"},
      {"A&&B", D, 4,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  F1              TakeValue\n"
       "0005  80 06           ShortAndByte +6 -> 000D\n"
       "0007  EF 01 00 42     PushLocalValueInline \"B\"\n"
       "000B  F1              TakeValue\n"
       "000C  00              Nop\n"},
      {"X(1,2)", D, 6,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  DA FF FF 02 ..  PushInlineValue 2\n"
       "0012  23 02           AddSubscripts 2\n"
       "0014  F1              TakeValue\n"},
      {"^G(1)+1", R, 7,
       "0000  A0 00           PushGlobalRefByte [0]=\"G\"\n"
       "0002  01 03           PushPoolByte [3]=1\n"
       "0004  23 01           AddSubscripts 1\n"
       "0006  F1              TakeValue\n"
       "0007  01 03           PushPoolByte [3]=1\n"
       "0009  0F              Add\n"},
      {"^(1)", R, 4,
       "0000  9F              PushNakedRef\n"
       "0001  01 00           PushPoolByte [0]=1\n"
       "0003  23 01           AddSubscripts 1\n"
       "0005  F1              TakeValue\n"},
      {"^$ROUTINE(\"X\")", R, 14,
       "0000  7C 00           PushSsvnNameByte [0]=\"ROUTINE\"\n"
       "0002  01 09           PushPoolByte [9]=\"X\"\n"
       "0004  23 01           AddSubscripts 1\n"
       "0006  F1              TakeValue\n"},
      // Name indirection: the atom's value, NameIndirect, then TakeValue.
      {"@N", R, 2,
       "0000  ED 00           PushLocalValueByte [0]=\"N\"\n"
       "0002  F1              TakeValue\n"
       "0003  20              NameIndirect\n"
       "0004  F1              TakeValue\n"},
      {"A?1N", D, 4,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  F1              TakeValue\n"
       "0005  DA 02 00 31 4E  PushInlineValue \"1N\"\n"
       "000A  59              PatternMatch\n"},
      {"A'?@P", R, 5,
       "0000  ED 00           PushLocalValueByte [0]=\"A\"\n"
       "0002  F1              TakeValue\n"
       "0003  ED 03           PushLocalValueByte [3]=\"P\"\n"
       "0005  F1              TakeValue\n"
       "0006  5B              TakePatternValue\n"
       "0007  5A              NotPatternMatch\n"},
      // A variable inside parentheses and a list stops where the rules say.
      {"(A)", R, 3,
       "0000  ED 00           PushLocalValueByte [0]=\"A\"\n"
       "0002  F1              TakeValue\n"},
      {"(A", R, -1, ""},
      {"A|B", R, 1,
       "0000  ED 00           PushLocalValueByte [0]=\"A\"\n"
       "0002  F1              TakeValue\n"},
      {"A,B", R, 1,
       "0000  ED 00           PushLocalValueByte [0]=\"A\"\n"
       "0002  F1              TakeValue\n"},
      // Special variables, functions and extrinsic calls are operands too.
      {"1+$T", R, 4,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  FE 46           PushTest\n"
       "0004  0F              Add\n"},
      {"-$L(\"ab\")", R, 9,
       "0000  01 00           PushPoolByte [0]=\"ab\"\n"
       "0002  37              Length1\n"
       "0003  17              UnaryMinus\n"},
      {"$$EXT", R, 5,
       "0000  01 00           PushPoolByte [0]=\"EXT\"\n"
       "0002  6B              PushNull\n"
       "0003  6B              PushNull\n"
       "0004  C7              MakeEntryRef\n"
       "0005  CA              ExtrinsicCall\n"},
  };
  RunGolden(ParseExpression, "ParseExpression", cases, std::size(cases));

  // "S:A B=1": the blank ends the postcondition A.
  auto ctx = NewContext(R);
  const ORXValue* text = Str("S:A B=1");
  SetSourceLine(*ctx, text);
  ctx->sourcePosition += 1;
  EXPECT_EQ(ParsePostcondition(*ctx), 2);
  EXPECT_EQ(ctx->sourcePosition, StringData(text) + 3);
  EXPECT_EQ(Listing(*ctx),
            "0000  ED 00           PushLocalValueByte [0]=\"A\"\n"
            "0002  F1              TakeValue\n");

  // Subscripts of a variable in an expression list.
  ctx = NewContext(D);
  text = Str("A,B(1))");
  SetSourceLine(*ctx, text);
  int32_t count = 0;
  EXPECT_EQ(ParseExpressionList(*ctx, &count), 6);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Listing(*ctx),
            "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
            "0004  F1              TakeValue\n"
            "0005  E5 01 00 42     PushLocalRefInline \"B\"\n"
            "0009  DA FF FF 01 ..  PushInlineValue 1\n"
            "0010  23 01           AddSubscripts 1\n"
            "0012  F1              TakeValue\n");
}

// A full line tape raises MAXOBJCODE (Z error 18) from the emitter that would
// pass 32,768 bytes.
TEST_F(ExpressionParserTest, FullTapeRaisesMaxObjCode) {
  struct Case {
    std::string text;
    int64_t mode;
    uint64_t startLength;  // tape length before the parse
    const char* place;
  };
  const std::string longLiteral = "\"" + std::string(252, 'x') + "\"";  // 255 code bytes
  const Case cases[] = {
      // Direct mode: a constant needs its image and DA below 32,768 bytes.
      {"1+2", D, kTapeSize - 14, "orx_parser*10178"},
      {"1+\"ab\"", D, kTapeSize - 12, "orx_parser*10133"},
      // Routine mode: 1, 0 and the Nop would fit exactly; the header does not.
      {"1&&0", R, kTapeSize - 4, "rt_op_lenta*32"},
      // The header fits, the closing byte does not.
      {"1&&0", R, kTapeSize - 6, "rt_op_lenta*32"},
      // A two-byte header: its opcode still fits, its distance does not.
      {"1&&" + longLiteral, D, kTapeSize - 1 - 7 - 255, "rt_op_lenta*44"},
      {"1?1N", R, kTapeSize - 4, "rt_op_lenta*32"},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext(c.mode);
    SetSourceLine(*ctx, Str(c.text));
    ctx->lineTape.length = c.startLength;
    ExpectRaise([&] { ParseExpression(*ctx); }, ZErrorCode::MaxObjCode, c.place);
    EXPECT_LE(ctx->lineTape.length, kTapeSize) << c.text;
  }

  // One byte less of code before, and the same text fits.
  auto ctx = NewContext(R);
  SetSourceLine(*ctx, Str("1&&0"));
  ctx->lineTape.length = kTapeSize - 7;
  EXPECT_EQ(ParseExpression(*ctx), 4);
  EXPECT_EQ(ctx->lineTape.length, kTapeSize);
}

}  // namespace
}  // namespace orx::test
