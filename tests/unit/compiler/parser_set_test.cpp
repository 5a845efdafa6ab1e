// The arguments of SET, OPEN and USE: the special SET targets and their
// matching, the argument forms of the part targets ($PIECE, $EXTRACT,
// $LIST, $QSUBSCRIPT, $BIT) with the opcode each count selects, single and
// parenthesised targets, name indirection against argument indirection,
// the three readings of OPEN's parameters, USE's mnemonic space, the limits
// on targets and parameters, the restored state of every text that is no
// argument, and the error raised by SET "@" without an atom.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser_set.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

// Adds no members to its base. The tests drive the parsers in two modes: kD code carries names and
// values inline behind the opcode, while kR code carries pool offsets, so the same text gives
// different bytes. A parser appends to the context's line tape and moves its source position. The
// tests below that create a context themselves therefore make a new one for each parse, so that
// lengths and offsets count from zero.
class SetArgumentTest : public ErrorTextTest {};

using Golden = ParserGolden<ArgumentParser>;

// ---------------------------------------------------------------------------
// The special targets.

struct ExpectedTarget {
  const char* name;
  const char* otherName;  // "" when none
  // Zero marks a special variable without an argument list. The tests below use this value to
  // split the table into special variables and part targets, so a new row joins the right test
  // through it.
  uint8_t minArguments;
  uint8_t opcodes[3];     // by argument count from minArguments; 0 past the last
};

// Rows are compared with the parser's table by index, so the order matters as much as the content.
// A short opcode list leaves its remaining entries zero, and zero means that no form exists for
// that count. For example, $PIECE starts at two arguments, so opcodes[1], 0x88, belongs to three
// arguments, and $BIT with three arguments finds a zero.
const ExpectedTarget kExpectedTargets[] = {
    {"$ZREFERENCE", "$ZR", 0, {0xAF}},
    {"$REFERENCE", "$R", 0, {0xAF}},
    {"$ZTRAP", "$ZT", 0, {0xEB}},
    {"$ETRAP", "$ET", 0, {0x4B}},
    {"$DEVICE", "$D", 0, {0x41}},
    {"$ECODE", "$EC", 0, {0x4A}},
    {"$ZERROR", "$ZE", 0, {0x4C}},
    {"$KEY", "$K", 0, {0x45}},
    {"$X", "", 0, {0x46}},
    {"$Y", "", 0, {0x47}},
    {"$BIT", "", 2, {0xEA}},
    {"$QSUBSCRIPT", "$QS", 2, {0xA6}},
    {"$LIST", "$LI", 1, {0xB3, 0xB4, 0xAC}},
    {"$EXTRACT", "$E", 1, {0x49, 0x7E, 0x7F}},
    {"$PIECE", "$P", 2, {0x48, 0x88, 0x89}},
};

TEST_F(SetArgumentTest, TargetTableHoldsTheRowsInOrder) {
  const auto table = SetTargetKeywords();
  // The sizes must agree before the loop, because i indexes both tables.
  ASSERT_EQ(table.size(), std::size(kExpectedTargets));
  for (size_t i = 0; i < table.size(); ++i) {
    const ExpectedTarget& want = kExpectedTargets[i];
    EXPECT_EQ(table[i].name, want.name) << i;
    EXPECT_EQ(table[i].abbreviation, want.otherName) << want.name;
    EXPECT_EQ(table[i].minArguments, want.minArguments) << want.name;
    for (uint8_t k = 0; k < table[i].formCount; ++k) {
      EXPECT_EQ(static_cast<uint8_t>(table[i].opcodes[k]), want.opcodes[k]) << want.name << k;
    }
    // The number of forms is derived from the row: three when the last opcode slot is filled,
    // otherwise one. $LIST gives 3 and $QSUBSCRIPT gives 1. This holds because no row here has
    // exactly two forms; such a row would need a different derivation.
    const uint8_t forms = want.minArguments == 0 ? 1 : (want.opcodes[2] ? 3 : 1);
    EXPECT_EQ(table[i].formCount, forms) << want.name;
  }
}

// Every special variable target, in any case and by either name, followed
// by any delimiter, is its one opcode.
TEST_F(SetArgumentTest, SpecialVariableTargetsMatchInAnyCase) {
  for (const ExpectedTarget& t : kExpectedTargets) {
    // Part targets need an argument list and are covered by the next test.
    if (t.minArguments != 0) continue;
    for (const std::string& name : {std::string(t.name), std::string(t.otherName)}) {
      // $X and $Y have no second name, and an empty text would not be a target.
      if (name.empty()) continue;
      for (const std::string& spelled : {name, Lower(name)}) {
        // The empty string puts the name at the very end of the line, where no character follows
        // to delimit it.
        for (const char* behind : {"=", ",", ")", " ", ""}) {
          const std::string text = spelled + behind;
          for (int64_t mode : {kD, kR}) {
            auto ctx = NewContext(mode);
            SetSourceLine(*ctx, Str(text));
            // The result is the number of characters consumed. It covers the name and not the
            // delimiter, which stays for the caller: "$zt=" gives 3.
            EXPECT_EQ(ParseSetTarget(*ctx), static_cast<int64_t>(spelled.size())) << text;
            // A special variable target has no operand, so the tape holds one byte in both modes.
            // The assertion stops the test before bytes[0] is read from an empty tape.
            ASSERT_EQ(ctx->lineTape.length, 1u) << text;
            EXPECT_EQ(ctx->lineTape.bytes[0], t.opcodes[0]) << text;
          }
        }
      }
    }
  }
}

// Each accepted argument count of a part target selects its opcode behind the
// reference and the expressions; every other count is no target.
TEST_F(SetArgumentTest, PartTargetArgumentCountsSelectTheOpcode) {
  for (const ExpectedTarget& t : kExpectedTargets) {
    if (t.minArguments == 0) continue;
    for (const std::string& name : {std::string(t.name), std::string(t.otherName)}) {
      if (name.empty()) continue;
      // One to five arguments reach below and above each accepted range: $BIT takes exactly two,
      // $LIST and $EXTRACT one to three, $PIECE two to four.
      for (int arguments = 1; arguments <= 5; ++arguments) {
        // The first argument is the variable v, since a part target needs something it can assign
        // to; the others are the numbers 2, 3 and so on. For $PIECE with three arguments the text
        // is "$piece(v,2,3)".
        std::string text = Lower(name) + "(v";
        for (int k = 2; k <= arguments; ++k) text += "," + std::to_string(k);
        text += ")";
        // Index into the row's opcodes. It is negative when there are too few arguments, as for
        // $PIECE with one (1 - 2 = -1), and 3 or more when there are too many.
        const int form = arguments - t.minArguments;
        // The range tests come first so that the opcode array is not read outside its three
        // entries. The zero test then rejects counts beyond a row with a single form, such as
        // $QSUBSCRIPT with three arguments.
        const bool accepted = form >= 0 && form < 3 && t.opcodes[form] != 0;
        if (!accepted) {
          ExpectNoArgument(ParseSetTarget, kD, text, -1);
          continue;
        }
        auto ctx = NewContext(kD);
        // The added "=1" shows that the target parser stops behind the closing parenthesis: the
        // expected result is the length of the text without it.
        SetSourceLine(*ctx, Str(text + "=1"));
        EXPECT_EQ(ParseSetTarget(*ctx), static_cast<int64_t>(text.size())) << text;
        // The reference (E5 01 00 76), the expressions (7 bytes each), the opcode.
        ASSERT_EQ(ctx->lineTape.length, 4u + 7u * (arguments - 1) + 1u) << text;
        EXPECT_EQ(ctx->lineTape.bytes[0], 0xE5) << text;
        // The part opcode comes last because it works on the reference and the values pushed
        // before it. For the 19-byte example the byte at offset 18 is 0x88.
        EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 1], t.opcodes[form]) << text;
      }
    }
  }
}

TEST_F(SetArgumentTest, TargetGoldens) {
  // Each case gives the parser, the mode, the text, the characters consumed and the full listing.
  // In a part target the first argument is pushed as a reference and the rest as values.
  // Subscripts are added to the reference before the next argument starts, as in $E(^G(1),2),
  // where the 1 belongs to ^G and the 2 to $EXTRACT. With @x the value of x is taken and turned
  // into a reference by NameIndirect.
  const Golden cases[] = {
      {ParseSetTarget, kD, "$P(x,\",\")", 9,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  DA 01 00 2C     PushInlineValue \",\"\n"
       "0008  48              TargetPiece2\n"},
      {ParseSetTarget, kD, "$E(^G(1),2)", 11,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  DA FF FF 02 ..  PushInlineValue 2\n"
       "0014  7E              TargetExtract2\n"},
      {ParseSetTarget, kD, "$P(@x,1)", 8,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  48              TargetPiece2\n"},
      {ParseSetTarget, kR, "$li(l,a+1)", 10,
       "0000  1E 00           PushLocalRefByte [0]=\"l\"\n"
       "0002  ED 03           PushLocalValueByte [3]=\"a\"\n"
       "0004  F1              TakeValue\n"
       "0005  01 06           PushPoolByte [6]=1\n"
       "0007  0F              Add\n"
       "0008  B4              TargetList2\n"},
      // Plain variables: locals, globals, naked, structured system variables.
      {ParseSetTarget, kR, "x(1)", 4,
       "0000  1E 00           PushLocalRefByte [0]=\"x\"\n"
       "0002  01 03           PushPoolByte [3]=1\n"
       "0004  23 01           AddSubscripts 1\n"},
      {ParseSetTarget, kD, "^(2)", 4,
       "0000  9F              PushNakedRef\n"
       "0001  DA FF FF 02 ..  PushInlineValue 2\n"
       "0008  23 01           AddSubscripts 1\n"},
      {ParseSetTarget, kD, "^$J(1)", 6,
       "0000  E4 01 00 4A     PushSsvnNameInline \"J\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"},
      // A matched name decides, even when the text goes on like a function.
      {ParseSetTarget, kD, "$D(x)", 2, "0000  41              TargetDevice\n"},
  };
  for (const Golden& g : cases) ExpectGolden(g);
}

TEST_F(SetArgumentTest, TextsThatAreNoTarget) {
  // The texts fail for different reasons: a wrong argument count, a first argument that is a
  // literal, a space before the parenthesis, an unclosed or empty argument, a name with letters
  // behind it ($XY, $ZTS), or a name that is not in the table ($L, where $LIST shortens to $LI).
  // "(a)" belongs here because the parenthesised list is read by ParseSetArgument, not by the
  // target parser.
  const char* texts[] = {
      "",        "$H",       "$HOROLOG", "$P(x)",    "$P(x,1,2,3,4)", "$BIT(b)", "$BIT(b,1,2)",
      "$E()",    "$E(1)",    "$P (x,1)", "$P(x,1",   "$P(x,)",        "$QS(n)",  "$L(x)",
      "$XY",     "$ZREFX",   "$",        "1",        "\"a\"",         "(a)",     "$$f",
      "$LI(l,1,2,3)",        "$EXTRACT(x,1,2,3)",    "$ZTS",          "@",
  };
  for (const char* text : texts) {
    // "@" alone is simply no target at this level. The error for it is raised by ParseSetArgument,
    // which a later test covers.
    for (int64_t mode : {kD, kR}) ExpectNoArgument(ParseSetTarget, mode, text, -1);
  }
}

// ---------------------------------------------------------------------------
// SET arguments.

TEST_F(SetArgumentTest, SetGoldens) {
  // Targets are pushed from left to right, then the value once, and Set carries the number of
  // targets, so (x)=1 compiles to the same code as x=1. A part target counts as one however many
  // arguments it has. The pool offsets in kR listings follow from entry sizes: a one-letter string
  // takes 3 bytes and a small integer 6. In $P(x,",",2,3)=1 this gives 0, 3, 6, 12 and 18. The
  // consumed length covers one argument, so ^G(1)=2,y=3 stops at 7, before the comma.
  const Golden cases[] = {
      {ParseSetArgument, kD, "x=1", 3,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  43 01           Set 1\n"},
      {ParseSetArgument, kR, "x=1", 3,
       "0000  1E 00           PushLocalRefByte [0]=\"x\"\n"
       "0002  01 03           PushPoolByte [3]=1\n"
       "0004  43 01           Set 1\n"},
      {ParseSetArgument, kD, "(a,b)=0", 7,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  E5 01 00 62     PushLocalRefInline \"b\"\n"
       "0008  DA FF FF 00 ..  PushInlineValue 0\n"
       "000F  43 02           Set 2\n"},
      {ParseSetArgument, kR, "(a,$P(b,\"^\",2))=0", 17,
       "0000  1E 00           PushLocalRefByte [0]=\"a\"\n"
       "0002  1E 03           PushLocalRefByte [3]=\"b\"\n"
       "0004  01 06           PushPoolByte [6]=\"^\"\n"
       "0006  01 09           PushPoolByte [9]=2\n"
       "0008  88              TargetPiece3\n"
       "0009  01 0F           PushPoolByte [15]=0\n"
       "000B  43 02           Set 2\n"},
      {ParseSetArgument, kD, "(x)=1", 5,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  43 01           Set 1\n"},
      {ParseSetArgument, kR, "$P(x,\",\",2,3)=1", 15,
       "0000  1E 00           PushLocalRefByte [0]=\"x\"\n"
       "0002  01 03           PushPoolByte [3]=\",\"\n"
       "0004  01 06           PushPoolByte [6]=2\n"
       "0006  01 0C           PushPoolByte [12]=3\n"
       "0008  89              TargetPiece4\n"
       "0009  01 12           PushPoolByte [18]=1\n"
       "000B  43 01           Set 1\n"},
      {ParseSetArgument, kD, "$E(x)=\"a\"", 9,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  49              TargetExtract1\n"
       "0005  DA 01 00 61     PushInlineValue \"a\"\n"
       "0009  43 01           Set 1\n"},
      {ParseSetArgument, kD, "$LI(l,2)=v", 10,
       "0000  E5 01 00 6C     PushLocalRefInline \"l\"\n"
       "0004  DA FF FF 02 ..  PushInlineValue 2\n"
       "000B  B4              TargetList2\n"
       "000C  EF 01 00 76     PushLocalValueInline \"v\"\n"
       "0010  F1              TakeValue\n"
       "0011  43 01           Set 1\n"},
      {ParseSetArgument, kD, "$QS(n,1)=\"a\"", 12,
       "0000  E5 01 00 6E     PushLocalRefInline \"n\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  A6              TargetQSubscript\n"
       "000C  DA 01 00 61     PushInlineValue \"a\"\n"
       "0010  43 01           Set 1\n"},
      {ParseSetArgument, kD, "$BIT(b,5)=1", 11,
       "0000  E5 01 00 62     PushLocalRefInline \"b\"\n"
       "0004  DA FF FF 05 ..  PushInlineValue 5\n"
       "000B  EA              TargetBit\n"
       "000C  DA FF FF 01 ..  PushInlineValue 1\n"
       "0013  43 01           Set 1\n"},
      {ParseSetArgument, kD, "$X=10", 5,
       "0000  46              TargetX\n"
       "0001  DA FF FF 0A ..  PushInlineValue 10\n"
       "0008  43 01           Set 1\n"},
      {ParseSetArgument, kR, "$ZR=1", 5,
       "0000  AF              TargetReference\n"
       "0001  01 00           PushPoolByte [0]=1\n"
       "0003  43 01           Set 1\n"},
      {ParseSetArgument, kR, "$R=1", 4,
       "0000  AF              TargetReference\n"
       "0001  01 00           PushPoolByte [0]=1\n"
       "0003  43 01           Set 1\n"},
      {ParseSetArgument, kD, "^G(1)=2,y=3", 7,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  DA FF FF 02 ..  PushInlineValue 2\n"
       "0014  43 01           Set 1\n"},
      // Name indirection: the target is @a, assigned through 20.
      {ParseSetArgument, kR, "@a=1", 4,
       "0000  ED 00           PushLocalValueByte [0]=\"a\"\n"
       "0002  F1              TakeValue\n"
       "0003  20              NameIndirect\n"
       "0004  01 03           PushPoolByte [3]=1\n"
       "0006  43 01           Set 1\n"},
      // Argument indirection: a holds a whole SET argument.
      {ParseSetArgument, kR, "@a", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"a\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 38           SetIndirect\n"},
      {ParseSetArgument, kD, "@a,b=1", 2,
       "0000  EF 01 00 61     PushLocalValueInline \"a\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 38           SetIndirect\n"},
      // Whatever follows the atom is left to the caller.
      {ParseSetArgument, kD, "@a+1", 2,
       "0000  EF 01 00 61     PushLocalValueInline \"a\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 38           SetIndirect\n"},
      {ParseSetArgument, kD, "@(\"x=\"_1)", 9,
       "0000  DA 02 00 78 3D  PushInlineValue \"x=\"\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  0E              Concatenate\n"
       "000D  FE 38           SetIndirect\n"},
  };
  for (const Golden& g : cases) ExpectGolden(g);
}

// Builds a SET argument with n targets, all the same variable: 3 gives "(a,a,a)=1". The first
// target is written before the loop, so n must be at least 1. The length is 2n + 3 characters.
std::string TargetList(int n) {
  std::string s = "(a";
  for (int i = 1; i < n; ++i) s += ",a";
  return s + ")=1";
}

// The count behind the Set opcode is one byte, and 255 is the largest value it can hold. One
// target more would wrap to 0 and 300 would become 44, so longer lists have to be refused while
// parsing.
TEST_F(SetArgumentTest, SetTakes255TargetsAndNoMore) {
  for (int64_t mode : {kD, kR}) {
    auto ctx = NewContext(mode);
    // The repeated name also shows that duplicate targets are accepted and counted separately.
    const std::string text = TargetList(255);
    SetSourceLine(*ctx, Str(text));
    EXPECT_EQ(ParseSetArgument(*ctx), static_cast<int64_t>(text.size()));
    // Points one past the last byte. The code ends with the Set opcode and its count, so these are
    // the two bytes just before this address, whatever the lengths of the pushes in either mode.
    const uint8_t* end = ctx->lineTape.bytes + ctx->lineTape.length;
    EXPECT_EQ(end[-2], 0x43);
    EXPECT_EQ(end[-1], 255);
  }
  for (int n : {256, 300}) ExpectNoArgument(ParseSetArgument, kD, TargetList(n));
}

TEST_F(SetArgumentTest, SetTextsThatAreNoArgument) {
  // Besides missing parts, the list holds targets that cannot be assigned, such as 1, "a" and $H.
  // In "(a,1)=2" one bad target refuses the whole list, even though the first one is good. In
  // "x==1" the second equals sign cannot begin an expression.
  const char* texts[] = {
      "",       "x",       "x=",      "=1",       "(a,b",     "(a,b)",   "(a,)=1",
      "()=1",   "(a b)=1", "$H=1",    "$P(x)=1",  "$P(x,1,2,3,4)=1",      "x==1",
      "1=2",    "\"a\"=1", "(a,1)=2", "$L(x)=1",  "x=)",      ",x=1",    "(a,b)=",
  };
  for (const char* text : texts) {
    for (int64_t mode : {kD, kR}) ExpectNoArgument(ParseSetArgument, mode, text);
  }
}

TEST_F(SetArgumentTest, SetAtWithoutAtomRaisesSyntax) {
  // In these texts the atom is missing because the line ends or because a delimiter follows the
  // "@" directly. This case raises at once instead of reporting that there is no argument, unlike
  // the texts of the test above.
  for (const char* text : {"@", "@)", "@=1", "@,a"}) {
    for (int64_t mode : {kD, kR}) {
      auto ctx = NewContext(mode);
      SetSourceLine(*ctx, Str(text));
      ExpectRaise([&] { ParseSetArgument(*ctx); }, ZErrorCode::Syntax, "orx_parser_set*562");
      EXPECT_EQ(TextOf(GetZError()), "<SYNTAX>") << text;  // no detail text
    }
  }
}

// ---------------------------------------------------------------------------
// OPEN.

TEST_F(SetArgumentTest, OpenGoldens) {
  // The pushes have a fixed order: the device, a name and a value for each parameter, the timeout,
  // the mnemonic space. An omitted item is pushed as null, so its place is kept. The operand of
  // Open counts parameters, not pushed values: dev:/A:5:"ns" pushes "dev", "A", null, 5 and "ns"
  // and ends with Open 1. In dev::5 the parameters are empty, so the 5 is the timeout and the
  // count is 0.
  const Golden cases[] = {
      {ParseOpenArgument, kD, "dev", 3,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  6B              PushNull\n"
       "0008  6B              PushNull\n"
       "0009  0C 00           Open 0\n"},
      {ParseOpenArgument, kD, "dev::5", 6,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  DA FF FF 05 ..  PushInlineValue 5\n"
       "000E  6B              PushNull\n"
       "000F  0C 00           Open 0\n"},
      {ParseOpenArgument, kD, "dev:/A:5:\"ns\"", 13,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  DA 01 00 41     PushInlineValue \"A\"\n"
       "000B  6B              PushNull\n"
       "000C  DA FF FF 05 ..  PushInlineValue 5\n"
       "0013  DA 02 00 6E 73  PushInlineValue \"ns\"\n"
       "0018  0C 01           Open 1\n"},
      {ParseOpenArgument, kR, "dev:/A:5:\"ns\"", 13,
       "0000  ED 00           PushLocalValueByte [0]=\"dev\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 05           PushPoolByte [5]=\"A\"\n"
       "0005  6B              PushNull\n"
       "0006  01 08           PushPoolByte [8]=5\n"
       "0008  01 0E           PushPoolByte [14]=\"ns\"\n"
       "000A  0C 01           Open 1\n"},
      // Parameters alone; parameters and timeout.
      {ParseOpenArgument, kR, "dev:(/A=1:/B)", 13,
       "0000  ED 00           PushLocalValueByte [0]=\"dev\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 05           PushPoolByte [5]=\"A\"\n"
       "0005  01 08           PushPoolByte [8]=1\n"
       "0007  01 0E           PushPoolByte [14]=\"B\"\n"
       "0009  6B              PushNull\n"
       "000A  6B              PushNull\n"
       "000B  6B              PushNull\n"
       "000C  0C 02           Open 2\n"},
      {ParseOpenArgument, kD, "dev:/A:5", 8,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  DA 01 00 41     PushInlineValue \"A\"\n"
       "000B  6B              PushNull\n"
       "000C  DA FF FF 05 ..  PushInlineValue 5\n"
       "0013  6B              PushNull\n"
       "0014  0C 01           Open 1\n"},
      // Parameters, no timeout, a mnemonic space.
      {ParseOpenArgument, kD, "dev:/A::\"ns\"", 12,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  DA 01 00 41     PushInlineValue \"A\"\n"
       "000B  6B              PushNull\n"
       "000C  6B              PushNull\n"
       "000D  DA 02 00 6E 73  PushInlineValue \"ns\"\n"
       "0012  0C 01           Open 1\n"},
      {ParseOpenArgument, kD, "dev:::\"ns\"", 10,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  6B              PushNull\n"
       "0008  DA 02 00 6E 73  PushInlineValue \"ns\"\n"
       "000D  0C 00           Open 0\n"},
      {ParseOpenArgument, kD, "dev::5:\"ns\",x", 11,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  DA FF FF 05 ..  PushInlineValue 5\n"
       "000E  DA 02 00 6E 73  PushInlineValue \"ns\"\n"
       "0013  0C 00           Open 0\n"},
      {ParseOpenArgument, kD, "@o", 2,
       "0000  EF 01 00 6F     PushLocalValueInline \"o\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 5C           OpenIndirect\n"},
  };
  for (const Golden& g : cases) ExpectGolden(g);
}

TEST_F(SetArgumentTest, OpenParameterReadings) {
  // The text begins behind the device's first colon, so ":1" here stands for "dev::1" in a full
  // argument.
  struct Case {
    const char* text;  // what follows the first colon
    int64_t consumed;  // -1: no reading compiles
    int32_t count;
  };
  // A reading may stop early, but not at a colon with nothing behind it: "/A:1:2:3" consumes 6
  // characters and leaves ":3", while "/A:1:" fails as a whole and does not fall back to "/A:1".
  // Empty places in parentheses count as parameters, so "(::)" has three, separated by two colons.
  // In "(::)::m" the timeout is missing and m is the mnemonic space.
  const Case cases[] = {
      {"/A", 2, 1},          {"/A:1", 4, 1},      {"/A:1:2", 6, 1},   {"/A::2", 5, 1},
      {"::2", 3, 0},         {":1", 2, 0},        {":1:2", 4, 0},     {"(::)", 4, 3},
      {"(::)::m", 7, 3},     {"/A:1:2:3", 6, 1},  {"", -1, 0},        {":", -1, 0},
      {"::", -1, 0},         {"/A:", -1, 0},      {"/A:1:", -1, 0},   {":1:", -1, 0},
      {"/A:::2", -1, 0},     {"(", -1, 0},        {"::(", -1, 0},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext(kD);
    SetSourceLine(*ctx, Str(c.text));
    // Puts one byte on the tape before the parse. A failed reading must then cut the tape back to
    // where it began, and a parser that simply emptied the tape would be caught by the length
    // check below.
    EmitOp(ctx->lineTape, Op::Nop);
    // No case expects -7, so the comparison also proves that the parser stores a count, which is 0
    // when no reading compiles.
    int32_t count = -7;
    EXPECT_EQ(ParseOpenParameters(*ctx, &count), c.consumed) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
    // On failure the source position must be back at the start of the line, so the expected
    // movement is 0 and not -1.
    const int64_t moved = c.consumed < 0 ? 0 : c.consumed;
    EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine) + moved) << c.text;
    // The length is compared for failures alone, where the Nop has to be the one byte left.
    // Successful readings add code of varying length behind it.
    if (c.consumed < 0) {
      EXPECT_EQ(ctx->lineTape.length, 1u) << c.text;
    }
  }
}

// Builds a parenthesised list of n keyword parameters, separated by colons: 3 gives "(/A:/A:/A)".
// As with TargetList, n must be at least 1.
std::string ParameterList(int n) {
  std::string s = "(/A";
  for (int i = 1; i < n; ++i) s += ":/A";
  return s + ")";
}

// Each parameter pushes a name and a value. With 126 of them OPEN pushes 2 * 126 + 3 = 255 values,
// including device, timeout and mnemonic space, and USE, which has no timeout, pushes 254. A 127th
// parameter takes both past 255.
TEST_F(SetArgumentTest, OpenAndUseTake126ParametersAndNoMore) {
  struct Case {
    ArgumentParser parser;
    const char* tail;
    uint8_t opcode;
  };
  // The tails cover the parameters alone and with what may follow them. The limit and the final
  // count are the same with and without a tail, since timeout and mnemonic space are not counted
  // as parameters.
  const Case cases[] = {
      {ParseOpenArgument, "", 0x0C},
      {ParseOpenArgument, ":5:\"m\"", 0x0C},
      {ParseOpenArgument, "::\"m\"", 0x0C},
      {ParseUseArgument, "", 0x0D},
      {ParseUseArgument, ":\"m\"", 0x0D},
  };
  for (const Case& c : cases) {
    for (int64_t mode : {kD, kR}) {
      auto ctx = NewContext(mode);
      const std::string text = "d:" + ParameterList(126) + c.tail;
      SetSourceLine(*ctx, Str(text));
      EXPECT_EQ(c.parser(*ctx), static_cast<int64_t>(text.size())) << c.tail;
      // Open and Use both end with the opcode and a count byte, so the last two bytes can be
      // checked from the end without knowing how long the pushes are.
      const uint8_t* end = ctx->lineTape.bytes + ctx->lineTape.length;
      EXPECT_EQ(end[-2], c.opcode);
      EXPECT_EQ(end[-1], 126);
    }
    // The tail stays on the text, so a list that is too long is refused even when the rest of the
    // argument is well formed.
    for (int n : {127, 150}) ExpectNoArgument(c.parser, kD, "d:" + ParameterList(n) + c.tail);
  }
}

TEST_F(SetArgumentTest, OpenTextsThatAreNoArgument) {
  // A trailing colon makes the whole argument fail: "dev:/A:5:" is not shortened to "dev:/A:5".
  // "@" without an atom is no argument here and raises nothing in the parser, in contrast to SET.
  const char* texts[] = {
      "",        ":",        "dev:",     "dev::",    "dev:::",   "dev::5:",  "dev:/A:",
      "dev:/A:5:", "dev:/A:::5", "dev:(/A", "dev:/",   "@",        "@)",       ",dev",
  };
  for (const char* text : texts) {
    for (int64_t mode : {kD, kR}) ExpectNoArgument(ParseOpenArgument, mode, text);
  }
}

// ---------------------------------------------------------------------------
// USE.

TEST_F(SetArgumentTest, UseGoldens) {
  // USE pushes the device, the name and value pairs and the mnemonic space, so plain "dev" needs
  // one null where OPEN needs two. A parameter without a slash is positional: "0:5 W" pushes a
  // null name and the value 5, and counts as one parameter. The space ends the argument, so 3
  // characters are consumed. When the parameters are empty, as in dev::"ns", the second colon
  // leads to the mnemonic space and the count is 0.
  const Golden cases[] = {
      {ParseUseArgument, kD, "dev", 3,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  6B              PushNull\n"
       "0008  0D 00           Use 0\n"},
      {ParseUseArgument, kD, "dev:(/X=1:/Y)", 13,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  DA 01 00 58     PushInlineValue \"X\"\n"
       "000B  DA FF FF 01 ..  PushInlineValue 1\n"
       "0012  DA 01 00 59     PushInlineValue \"Y\"\n"
       "0016  6B              PushNull\n"
       "0017  6B              PushNull\n"
       "0018  0D 02           Use 2\n"},
      {ParseUseArgument, kR, "dev:(/X=1:/Y)", 13,
       "0000  ED 00           PushLocalValueByte [0]=\"dev\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 05           PushPoolByte [5]=\"X\"\n"
       "0005  01 08           PushPoolByte [8]=1\n"
       "0007  01 0E           PushPoolByte [14]=\"Y\"\n"
       "0009  6B              PushNull\n"
       "000A  6B              PushNull\n"
       "000B  0D 02           Use 2\n"},
      {ParseUseArgument, kR, "dev::\"ns\"", 9,
       "0000  ED 00           PushLocalValueByte [0]=\"dev\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 05           PushPoolByte [5]=\"ns\"\n"
       "0005  0D 00           Use 0\n"},
      {ParseUseArgument, kD, "dev:/X:\"ns\"", 11,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  DA 01 00 58     PushInlineValue \"X\"\n"
       "000B  6B              PushNull\n"
       "000C  DA 02 00 6E 73  PushInlineValue \"ns\"\n"
       "0011  0D 01           Use 1\n"},
      // A doubled colon behind the parameters reads like a single one.
      {ParseUseArgument, kD, "dev:/X::\"ns\"", 12,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  DA 01 00 58     PushInlineValue \"X\"\n"
       "000B  6B              PushNull\n"
       "000C  DA 02 00 6E 73  PushInlineValue \"ns\"\n"
       "0011  0D 01           Use 1\n"},
      {ParseUseArgument, kD, "0:5 W", 3,
       "0000  DA FF FF 00 ..  PushInlineValue 0\n"
       "0007  6B              PushNull\n"
       "0008  DA FF FF 05 ..  PushInlineValue 5\n"
       "000F  6B              PushNull\n"
       "0010  0D 01           Use 1\n"},
      {ParseUseArgument, kD, "@u", 2,
       "0000  EF 01 00 75     PushLocalValueInline \"u\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 5D           UseIndirect\n"},
  };
  for (const Golden& g : cases) ExpectGolden(g);
}

TEST_F(SetArgumentTest, UseTextsThatAreNoArgument) {
  // The number of colons has a limit. Behind parameters one or two may precede the mnemonic space,
  // so three are refused in "dev:/X:::"m"". Without parameters "dev::" followed by a value is the
  // accepted form, and "dev:::"m"" has one colon too many.
  const char* texts[] = {
      "",      ":",       "dev:",   "dev::",  "dev:/X:", "dev:/X::", "dev:/X:::\"m\"",
      "dev:(", "dev:/",   "dev:::\"m\"", "@", "@)",       ",dev",
  };
  for (const char* text : texts) {
    for (int64_t mode : {kD, kR}) ExpectNoArgument(ParseUseArgument, mode, text);
  }
}

// ---------------------------------------------------------------------------
// A full tape.

TEST_F(SetArgumentTest, AFullTapeRaisesMaxObjCode) {
  struct Case {
    ArgumentParser parser;
    const char* text;
    uint64_t codeBytes;  // the whole argument's code in routine mode
  };
  const Case cases[] = {
      {ParseSetArgument, "x=1", 6},       // 1E 00 01 03 43 01
      {ParseSetArgument, "$X=1", 5},      // 46 01 00 43 01
      {ParseOpenArgument, "d", 7},        // ED 00 F1 6B 6B 0C 00
      {ParseUseArgument, "d::1", 7},      // ED 00 F1 01 03 0D 00
  };
  for (const Case& c : cases) ExpectCodeFitsExactly(c.parser, kR, c.text, c.codeBytes);
}

// ---------------------------------------------------------------------------
// Whole lines: the command compilers call these parsers once per argument.

TEST_F(SetArgumentTest, CommandLines) {
  // The code of successive arguments follows without a separator, and the offsets run on: the
  // first Set occupies 000B and 000C, so the next argument starts at 000D. Each argument has its
  // own value and target count, and EndOfLine appears once, behind the last argument.
  EXPECT_EQ(LineListing("S x=1,(a,b)=2,$P(y,\"^\",2)=3"),
            "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
            "0004  DA FF FF 01 ..  PushInlineValue 1\n"
            "000B  43 01           Set 1\n"
            "000D  E5 01 00 61     PushLocalRefInline \"a\"\n"
            "0011  E5 01 00 62     PushLocalRefInline \"b\"\n"
            "0015  DA FF FF 02 ..  PushInlineValue 2\n"
            "001C  43 02           Set 2\n"
            "001E  E5 01 00 79     PushLocalRefInline \"y\"\n"
            "0022  DA 01 00 5E     PushInlineValue \"^\"\n"
            "0026  DA FF FF 02 ..  PushInlineValue 2\n"
            "002D  88              TargetPiece3\n"
            "002E  DA FF FF 03 ..  PushInlineValue 3\n"
            "0035  43 01           Set 1\n"
            "0037  CD              EndOfLine\n");
  // Argument indirection, then name indirection.
  EXPECT_EQ(LineListing("S @a,@b=2"),
            "0000  EF 01 00 61     PushLocalValueInline \"a\"\n"
            "0004  F1              TakeValue\n"
            "0005  FE 38           SetIndirect\n"
            "0007  EF 01 00 62     PushLocalValueInline \"b\"\n"
            "000B  F1              TakeValue\n"
            "000C  20              NameIndirect\n"
            "000D  DA FF FF 02 ..  PushInlineValue 2\n"
            "0014  43 01           Set 1\n"
            "0016  CD              EndOfLine\n");
  // The parameter count starts afresh for the second device: Open 1 is followed by Open 0,
  // although both arguments have the timeout 5.
  EXPECT_EQ(LineListing("O dev:/A:5:\"ns\",dev::5"),
            "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
            "0006  F1              TakeValue\n"
            "0007  DA 01 00 41     PushInlineValue \"A\"\n"
            "000B  6B              PushNull\n"
            "000C  DA FF FF 05 ..  PushInlineValue 5\n"
            "0013  DA 02 00 6E 73  PushInlineValue \"ns\"\n"
            "0018  0C 01           Open 1\n"
            "001A  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
            "0020  F1              TakeValue\n"
            "0021  DA FF FF 05 ..  PushInlineValue 5\n"
            "0028  6B              PushNull\n"
            "0029  0C 00           Open 0\n"
            "002B  CD              EndOfLine\n");
  // The code is the same as for this argument in the USE listings above, followed by EndOfLine at
  // 001A.
  EXPECT_EQ(LineListing("U dev:(/X=1:/Y)"),
            "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
            "0006  F1              TakeValue\n"
            "0007  DA 01 00 58     PushInlineValue \"X\"\n"
            "000B  DA FF FF 01 ..  PushInlineValue 1\n"
            "0012  DA 01 00 59     PushInlineValue \"Y\"\n"
            "0016  6B              PushNull\n"
            "0017  6B              PushNull\n"
            "0018  0D 02           Use 2\n"
            "001A  CD              EndOfLine\n");
}

TEST_F(SetArgumentTest, CommandLinesWithArgumentsThatDoNotCompile) {
  struct Case {
    // Held as a string and not as a pointer, because some lines are joined from temporaries that
    // are gone once the table has been built.
    std::string line;
    const char* word;   // null: the parser's own error, without detail
    const char* place;
  };
  // A parser that finds no argument only reports this, and the command compiler turns the report
  // into an error at its own place, which is why the places differ by command. For "S @" the SET
  // parser raises by itself, so its own place appears and there is no command word.
  const Case cases[] = {
      {"S $P(x)=1", "SET", "orx_parser*2144"},
      {"S $H=1", "SET", "orx_parser*2144"},
      {"S x=1+", "SET", "orx_parser*2144"},
      {"S " + TargetList(256), "SET", "orx_parser*2144"},
      {"S @", nullptr, "orx_parser_set*562"},
      {"O dev:", "OPEN", "orx_parser*1741"},
      {"O dev:/A:5:", "OPEN", "orx_parser*1741"},
      {"O d:" + ParameterList(127), "OPEN", "orx_parser*1741"},
      {"U dev:", "USE", "orx_parser*2725"},
      {"U dev:/X::", "USE", "orx_parser*2725"},
      {"U d:" + ParameterList(127), "USE", "orx_parser*2725"},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext(kD);
    ExpectRaise([&] { CompileCommandLine(*ctx, Str(c.line)); }, ZErrorCode::Syntax, c.place);
    // The detail names the command in full even when the line abbreviates it, and then repeats the
    // whole line: "S $H=1" gives "<SYNTAX> :SET: *S $H=1". An error raised by the parser itself
    // has the bare code as its text.
    const std::string want =
        c.word == nullptr ? "<SYNTAX>" : std::string("<SYNTAX> :") + c.word + ": *" + c.line;
    EXPECT_EQ(TextOf(GetZError()), want) << c.line;
  }
}

}  // namespace
}  // namespace orx::test
