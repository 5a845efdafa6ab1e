// The arguments of BREAK, CLOSE, HANG, IF and JOB, and the device-parameter
// list: golden listings of every form in both compile modes, argument
// indirection and when it gives way to name indirection, the device
// parameter pairs (keyword, value, positional, empty positions), the
// parameter and expression limits, the JOB parameter part and its fallback,
// the restored state of every text that is no argument, and the errors
// raised with their numbers, places and $ZERROR texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser_break.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

// Compiles short argument texts and compares the bytecode listing, the number of characters
// consumed and the errors raised with fixed expectations. Most golden cases hand one argument
// parser a text in direct mode (kD), where names and literals sit inline in the code, or in
// routine mode (kR), where the code carries byte offsets into a constant pool. Limits and helper
// answers are checked by reading the context's source position and line tape directly, with a
// fresh context for each text. The last tests run whole command lines, so that the parsers are
// also seen through the command compilers that call them.
class BreakArgumentTest : public ErrorTextTest {};

using Golden = ParserGolden<ArgumentParser>;

// ---------------------------------------------------------------------------
// Argument indirection.

TEST_F(BreakArgumentTest, WholeArgumentIndirectionEmitsEachCommandsOpcode) {
  // One row per command. The code in front of the last line is the same for all five, so a row
  // needs just the parser and its closing opcode. That opcode starts at 0005 because the inline
  // push of "x" takes four bytes and TakeValue one.
  struct Case {
    ArgumentParser parser;
    const char* opcodeLine;  // the last line of the listing
  };
  const Case cases[] = {
      {ParseBreakArgument, "0005  FE 61           BreakIndirect\n"},
      {ParseCloseArgument, "0005  FE 5E           CloseIndirect\n"},
      {ParseHangArgument, "0005  FE 66           HangIndirect\n"},
      {ParseIfArgument, "0005  FE 34           IfIndirect\n"},
      {ParseJobArgument, "0005  FE 5B           JobIndirect\n"},
  };
  // The atom ends the line, or is followed by a comma or a blank; none of
  // these is consumed.
  for (const Case& c : cases) {
    // Every text expects 2 consumed characters, "@" and "x". The comma, blank or tab has to stay
    // in the source, since the parser's caller needs it to see whether another argument follows.
    for (const char* text : {"@x", "@x,y", "@x y", "@x\tq"}) {
      // The string behind c_str() is a temporary that lives until the ExpectGolden call has
      // finished. Keep the concatenation inside the call, or the pointer would outlive its text.
      ExpectGolden(Golden{c.parser, kD, text, 2,
                    (std::string("0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
                                 "0004  F1              TakeValue\n") +
                     c.opcodeLine)
                        .c_str()});
    }
  }
}

// In routine mode a push carries a pool offset instead of the text, so the code shrinks from seven
// bytes to five. The closing indirect opcode is the same in both modes.
TEST_F(BreakArgumentTest, IndirectionInRoutineModePoolsTheName) {
  ExpectGolden(Golden{ParseBreakArgument, kR, "@x", 2,
                "0000  ED 00           PushLocalValueByte [0]=\"x\"\n"
                "0002  F1              TakeValue\n"
                "0003  FE 61           BreakIndirect\n"});
  // A parenthesised expression is one atom, so the whole "(a_b)" is evaluated before the single
  // IfIndirect. The operand of the second name is 3 because the pool entry for "a" occupies
  // offsets 0 to 2: two bytes in front and one character.
  ExpectGolden(Golden{ParseIfArgument, kR, "@(a_b)", 6,
                "0000  ED 00           PushLocalValueByte [0]=\"a\"\n"
                "0002  F1              TakeValue\n"
                "0003  ED 03           PushLocalValueByte [3]=\"b\"\n"
                "0005  F1              TakeValue\n"
                "0006  0E              Concatenate\n"
                "0007  FE 34           IfIndirect\n"});
}

// When an operator or a colon follows the atom, the "@" belongs to the expression alone. The code
// then contains NameIndirect and a second TakeValue, and ends with the command's ordinary opcode
// instead of its indirect one.
TEST_F(BreakArgumentTest, AnAtomFollowedByMoreIsNameIndirectionInTheNormalForm) {
  ExpectGolden(Golden{ParseIfArgument, kD, "@x>1", 4,
                "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
                "0004  F1              TakeValue\n"
                "0005  20              NameIndirect\n"
                "0006  F1              TakeValue\n"
                "0007  DA FF FF 01 ..  PushInlineValue 1\n"
                "000E  19              Greater\n"
                "000F  D7              If\n"});
  // The colon makes this a BREAK list of two expressions, the first of which happens to be
  // indirect. That is why the count is 2 and why BreakIndirect must not appear.
  ExpectGolden(Golden{ParseBreakArgument, kD, "@x:1", 4,
                "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
                "0004  F1              TakeValue\n"
                "0005  20              NameIndirect\n"
                "0006  F1              TakeValue\n"
                "0007  DA FF FF 01 ..  PushInlineValue 1\n"
                "000E  FE 63 02        BreakArgs 2\n"});
  // The literal 1 is found at pool offset 3, directly behind the three-byte entry for "x". Hang
  // comes after Add, so it works on the finished sum.
  ExpectGolden(Golden{ParseHangArgument, kR, "@x+1", 4,
                "0000  ED 00           PushLocalValueByte [0]=\"x\"\n"
                "0002  F1              TakeValue\n"
                "0003  20              NameIndirect\n"
                "0004  F1              TakeValue\n"
                "0005  01 03           PushPoolByte [3]=1\n"
                "0007  0F              Add\n"
                "0008  8B              Hang\n"});
}

TEST_F(BreakArgumentTest, IndirectionHelperAnswers) {
  struct Case {
    const char* text;
    // Positive answers are the characters consumed. The quoted atom in "@\"a b\"" gives 6, one for
    // "@" and five for the literal; the blank inside the quotes does not end it.
    int64_t answer;
  };
  // 0: not indirect as a whole (nothing consumed); -1: "@" without an atom.
  const Case cases[] = {
      {"@x", 2}, {"@x,", 2}, {"@x ", 2}, {"@\"a b\"", 6}, {"x", 0},
      {"@x:", 0}, {"@x>1", 0}, {"@", -1}, {"@)", -1}, {"@,", -1}, {"", 0},
  };
  // The helper gets HangIndirect here, so a positive answer must leave FE 66 as the last two tape
  // bytes. For 0 and -1 alike the source position and the tape must be as before the call, because
  // after a 0 the caller still has to compile the same text as an ordinary expression.
  for (const Case& c : cases) {
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(c.text));
    EXPECT_EQ(ParseArgumentIndirection(*ctx, OpFe::HangIndirect), c.answer) << c.text;
    if (c.answer > 0) {
      // The position is compared with the context's own copy of the line, so the check measures
      // how far the parser moved and does not depend on the literal in the table.
      EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine) + c.answer) << c.text;
      ASSERT_GE(ctx->lineTape.length, 2u) << c.text;
      EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 2], 0xFE) << c.text;
      EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 1], 0x66) << c.text;
    } else {
      EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine)) << c.text;
      EXPECT_EQ(ctx->lineTape.length, 0u) << c.text;
    }
  }
}

TEST_F(BreakArgumentTest, AtWithoutAtomIsNoArgumentOfAnyCommand) {
  // A missing atom makes the text no argument for each of the five parsers, in both modes. The
  // text "@ x" shows that a blank directly behind "@" is not skipped in search of an atom.
  for (ArgumentParser parser :
       {ParseBreakArgument, ParseCloseArgument, ParseHangArgument, ParseIfArgument, ParseJobArgument}) {
    for (const char* text : {"@", "@)", "@,x", "@ x"}) {
      for (int64_t mode : {kD, kR}) ExpectNoArgument(parser, mode, text);
    }
  }
}

// ---------------------------------------------------------------------------
// BREAK.

TEST_F(BreakArgumentTest, BreakExpressionLists) {
  // BreakArgs carries the number of expressions, which are pushed from left to right in front of
  // it. The pooled case shows the offsets: the integer 1 takes six bytes at 0, "a" three bytes at
  // 6, and "x" therefore starts at 9. In the last case -1 is compiled as a push of 1 followed by
  // UnaryMinus, not as a negative literal.
  const Golden cases[] = {
      {ParseBreakArgument, kD, "1:2:3", 5,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA FF FF 02 ..  PushInlineValue 2\n"
       "000E  DA FF FF 03 ..  PushInlineValue 3\n"
       "0015  FE 63 03        BreakArgs 3\n"},
      {ParseBreakArgument, kR, "1:\"a\":x", 7,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  01 06           PushPoolByte [6]=\"a\"\n"
       "0004  ED 09           PushLocalValueByte [9]=\"x\"\n"
       "0006  F1              TakeValue\n"
       "0007  FE 63 03        BreakArgs 3\n"},
      // One expression; the comma and the blank end the argument.
      {ParseBreakArgument, kR, "x,y", 1,
       "0000  ED 00           PushLocalValueByte [0]=\"x\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 63 01        BreakArgs 1\n"},
      {ParseBreakArgument, kD, "1+2 Q", 3,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA FF FF 02 ..  PushInlineValue 2\n"
       "000E  0F              Add\n"
       "000F  FE 63 01        BreakArgs 1\n"},
      {ParseBreakArgument, kD, "$D(x):-1", 8,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  73              Data\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  17              UnaryMinus\n"
       "000D  FE 63 02        BreakArgs 2\n"},
  };
  for (const Golden& g : cases) ExpectGolden(g);
}

// Joins n copies of item with colons, so ColonList(3, "1") gives "1:1:1". The first copy is
// written before the loop, so the result holds at least one item even for n below 1.
std::string ColonList(int n, const char* item) {
  std::string s = item;
  for (int i = 1; i < n; ++i) s += std::string(":") + item;
  return s;
}

// Sixty-four is the largest accepted count. The text has 127 characters, 64 names and 63 colons,
// and has to be consumed to the end. The final instruction is then FE 63 40, with 0x40 being 64.
TEST_F(BreakArgumentTest, BreakTakesSixtyFourExpressions) {
  for (int64_t mode : {kD, kR}) {
    auto ctx = NewContext(mode);
    const std::string text = ColonList(64, "x");
    SetSourceLine(*ctx, Str(text));
    EXPECT_EQ(ParseBreakArgument(*ctx), static_cast<int64_t>(text.size()));
    ASSERT_GE(ctx->lineTape.length, 3u);
    const uint8_t* end = ctx->lineTape.bytes + ctx->lineTape.length;
    EXPECT_EQ(end[-3], 0xFE);
    EXPECT_EQ(end[-2], 0x63);
    EXPECT_EQ(end[-1], 0x40);
  }
}

TEST_F(BreakArgumentTest, AColonBehindTheSixtyFourthExpressionRaisesSyntax) {
  // The second text has just 64 expressions and a trailing colon with nothing behind it. It raises
  // too, so the error depends on the colon and not on a 65th expression having been compiled.
  // Below the limit a trailing colon, as in "1:", is merely no argument.
  for (const std::string& text : {ColonList(65, "1"), ColonList(64, "1") + ":", ColonList(70, "y")}) {
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(text));
    ExpectRaise([&] { ParseBreakArgument(*ctx); }, ZErrorCode::Syntax, "orx_parser_break*70");
    EXPECT_EQ(TextOf(GetZError()), "<SYNTAX>") << text;  // no detail text
  }
}

TEST_F(BreakArgumentTest, BreakTextsThatAreNoArgument) {
  // A colon promises another expression. An empty position is therefore refused wherever it
  // stands, in front (":1"), in the middle ("1::2") or at the end ("1:"), unlike in the
  // device-parameter list of CLOSE.
  for (const char* text : {"", "1:", ":1", "1::2", ")", "1:)", ",1"}) {
    for (int64_t mode : {kD, kR}) ExpectNoArgument(ParseBreakArgument, mode, text);
  }
}

// ---------------------------------------------------------------------------
// HANG and IF.

TEST_F(BreakArgumentTest, HangAndIfCompileOneExpressionAndTheirOpcode) {
  // Both commands take exactly one expression. In "t:2" HANG stops after one character and leaves
  // the colon alone, where BREAK would go on to a second expression. IF likewise leaves the comma
  // in "a,b" to its caller.
  const Golden cases[] = {
      {ParseHangArgument, kD, "1.5", 3,
       "0000  DA FD FF 00 ..  PushInlineValue double:1.5\n"
       "000B  8B              Hang\n"},
      {ParseHangArgument, kR, "1.5", 3,
       "0000  01 00           PushPoolByte [0]=double:1.5\n"
       "0002  8B              Hang\n"},
      {ParseHangArgument, kD, "t:2", 1,
       "0000  EF 01 00 74     PushLocalValueInline \"t\"\n"
       "0004  F1              TakeValue\n"
       "0005  8B              Hang\n"},
      {ParseIfArgument, kR, "x>1", 3,
       "0000  ED 00           PushLocalValueByte [0]=\"x\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 03           PushPoolByte [3]=1\n"
       "0005  19              Greater\n"
       "0006  D7              If\n"},
      {ParseIfArgument, kD, "a,b", 1,
       "0000  EF 01 00 61     PushLocalValueInline \"a\"\n"
       "0004  F1              TakeValue\n"
       "0005  D7              If\n"},
  };
  for (const Golden& g : cases) ExpectGolden(g);
  for (ArgumentParser parser : {ParseHangArgument, ParseIfArgument}) {
    // The text " 1" is refused because these parsers do not skip a leading blank; the expression
    // has to begin at the source position they are given.
    for (const char* text : {"", ",", ")", "+", " 1"}) ExpectNoArgument(parser, kD, text);
  }
}

// ---------------------------------------------------------------------------
// CLOSE and the device-parameter list.

TEST_F(BreakArgumentTest, CloseWithAndWithoutParameters) {
  // Behind the device each parameter pushes a pair, keyword first and value second, with PushNull
  // for the missing half. For "dev:(/A=1:2:)" that gives "A" and 1, then null and 2, then two
  // nulls for the empty position behind the last colon. Close 3 counts the pairs, not the six
  // pushes, and leaves out the device. The pool offsets in routine mode are 0 for "dev", 5 for
  // "A", 8 for 1 and 14 for 2.
  const Golden cases[] = {
      {ParseCloseArgument, kD, "dev", 3,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  B2 00           Close 0\n"},
      {ParseCloseArgument, kD, "dev:/X", 6,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  DA 01 00 58     PushInlineValue \"X\"\n"
       "000B  6B              PushNull\n"
       "000C  B2 01           Close 1\n"},
      {ParseCloseArgument, kR, "dev:/X", 6,
       "0000  ED 00           PushLocalValueByte [0]=\"dev\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 05           PushPoolByte [5]=\"X\"\n"
       "0005  6B              PushNull\n"
       "0006  B2 01           Close 1\n"},
      {ParseCloseArgument, kD, "dev:(/A=1:2:)", 13,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  DA 01 00 41     PushInlineValue \"A\"\n"
       "000B  DA FF FF 01 ..  PushInlineValue 1\n"
       "0012  6B              PushNull\n"
       "0013  DA FF FF 02 ..  PushInlineValue 2\n"
       "001A  6B              PushNull\n"
       "001B  6B              PushNull\n"
       "001C  B2 03           Close 3\n"},
      {ParseCloseArgument, kR, "dev:(/A=1:2:)", 13,
       "0000  ED 00           PushLocalValueByte [0]=\"dev\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 05           PushPoolByte [5]=\"A\"\n"
       "0005  01 08           PushPoolByte [8]=1\n"
       "0007  6B              PushNull\n"
       "0008  01 0E           PushPoolByte [14]=2\n"
       "000A  6B              PushNull\n"
       "000B  6B              PushNull\n"
       "000C  B2 03           Close 3\n"},
      // A keyword used twice is pooled once.
      {ParseCloseArgument, kR, "dev:(/A:/B:/A)", 14,
       "0000  ED 00           PushLocalValueByte [0]=\"dev\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 05           PushPoolByte [5]=\"A\"\n"
       "0005  6B              PushNull\n"
       "0006  01 08           PushPoolByte [8]=\"B\"\n"
       "0008  6B              PushNull\n"
       "0009  01 05           PushPoolByte [5]=\"A\"\n"
       "000B  6B              PushNull\n"
       "000C  B2 03           Close 3\n"},
      // Empty positions in front and alone.
      {ParseCloseArgument, kD, "dev:(:x)", 8,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  6B              PushNull\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "000E  F1              TakeValue\n"
       "000F  B2 02           Close 2\n"},
      {ParseCloseArgument, kD, "dev:()", 6,
       "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
       "0006  F1              TakeValue\n"
       "0007  6B              PushNull\n"
       "0008  6B              PushNull\n"
       "0009  B2 01           Close 1\n"},
      // A positional parameter alone; the argument stops at the comma.
      {ParseCloseArgument, kD, "\"f\":5,x", 5,
       "0000  DA 01 00 66     PushInlineValue \"f\"\n"
       "0004  6B              PushNull\n"
       "0005  DA FF FF 05 ..  PushInlineValue 5\n"
       "000C  B2 01           Close 1\n"},
      // A keyword with a value outside parentheses; the name keeps its case.
      {ParseCloseArgument, kD, "1:/dElete=\"y\"", 13,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA 06 00 64 ..  PushInlineValue \"dElete\"\n"
       "0010  DA 01 00 79     PushInlineValue \"y\"\n"
       "0014  B2 01           Close 1\n"},
  };
  for (const Golden& g : cases) ExpectGolden(g);
}

// Builds a parenthesised list of n keyword parameters without values, so ParameterList(2) gives
// "(/A:/A)". The same keyword is repeated on purpose: the limit concerns positions, and a repeated
// keyword still counts each time.
std::string ParameterList(int n) {
  std::string s = "(/A";
  for (int i = 1; i < n; ++i) s += ":/A";
  return s + ")";
}

// The limit of 126 is lower than what the one-byte count operand of Close could hold, so it has to
// be kept by the parser itself. Unlike the BREAK limit, exceeding it raises nothing here: the text
// is simply no argument, and it is left to the command compiler to report it.
TEST_F(BreakArgumentTest, CloseTakes126ParametersAndNoMore) {
  for (int64_t mode : {kD, kR}) {
    auto ctx = NewContext(mode);
    const std::string text = "d:" + ParameterList(126);
    SetSourceLine(*ctx, Str(text));
    EXPECT_EQ(ParseCloseArgument(*ctx), static_cast<int64_t>(text.size()));
    const uint8_t* end = ctx->lineTape.bytes + ctx->lineTape.length;
    EXPECT_EQ(end[-2], 0xB2);
    EXPECT_EQ(end[-1], 126);
  }
  // 127 is the first count over the limit, while 128 and 200 make sure that larger ones are
  // refused as well and do not wrap to an accepted count.
  for (int n : {127, 128, 200}) {
    for (int64_t mode : {kD, kR}) {
      ExpectNoArgument(ParseCloseArgument, mode, "d:" + ParameterList(n));
    }
  }
  // 127 empty positions count as well.
  ExpectNoArgument(ParseCloseArgument, kD, "d:(" + std::string(126, ':') + ")");
}

TEST_F(BreakArgumentTest, CloseTextsThatAreNoArgument) {
  // The texts break off or go wrong at different stages: no device, a colon without parameters, an
  // unclosed list, a slash without a name, "=" without a value, and a separator that is neither
  // ":" nor ")". The device has already been compiled in most of them, so its code has to be taken
  // back as well.
  const char* texts[] = {
      "",       ",",        "dev:",      "dev:(",     "dev:(/A",  "dev:(/A:",  "dev:/",
      "dev:/1", "dev:/A=",  "dev:(/A=)", "dev:(/A;)", "dev:(1 2)", "dev:(+)",  ":/A",
  };
  for (const char* text : texts) {
    for (int64_t mode : {kD, kR}) ExpectNoArgument(ParseCloseArgument, mode, text);
  }
}

TEST_F(BreakArgumentTest, DeviceParameterCounts) {
  struct Case {
    const char* text;
    int64_t consumed;  // -1: no list
    int32_t count;
    // The size follows from the pushes. In direct mode a one-letter keyword takes 4 bytes, an
    // integer 7 and a null 1, so "(/A=1:2:)" gives 4+7, 1+7 and 1+1, which is 21.
    int64_t tapeBytes;  // direct mode
  };
  // Parentheses do not decide the form by themselves. "(1)+1" opens like a list but is a single
  // positional expression: a null, two integers and Add, 1+7+7+1 = 16 bytes. Without parentheses
  // the parser stops after one parameter, so "/A:/B" consumes just 2 characters. "()" still counts
  // as one parameter, an empty one.
  const Case cases[] = {
      {"/A", 2, 1, 5},
      {"/A=1", 4, 1, 11},
      {"1", 1, 1, 8},
      {"(/A=1:2:)", 9, 3, 21},
      {"()", 2, 1, 2},
      {"(::)", 4, 3, 6},
      {"(x)", 3, 1, 6},       // one expression, or a list of one: the same pushes
      {"(1)+1", 5, 1, 16},    // one expression
      {"/A:/B", 2, 1, 5},     // one parameter; the colon is the caller's
      {"/%z9=1,", 6, 1, 13},  // "%" starts a name
      {"(", -1, 0, 0},
      {"(/A", -1, 0, 0},
      {"(/A:", -1, 0, 0},
      {"/", -1, 0, 0},
      {"/=1", -1, 0, 0},
      {":", -1, 0, 0},
      {"", -1, 0, 0},
      {")", -1, 0, 0},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(c.text));
    // Starting at -7, a value no parse can return, shows that the count is written in every case,
    // including failure, where it has to be 0.
    int32_t count = -7;
    EXPECT_EQ(ParseDeviceParameters(*ctx, &count), c.consumed) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
    EXPECT_EQ(static_cast<int64_t>(ctx->lineTape.length), c.tapeBytes) << c.text;
    // A failed parse answers -1 but must leave the source where it was, so the expected movement
    // is 0 and not the answer itself.
    const int64_t moved = c.consumed < 0 ? 0 : c.consumed;
    EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine) + moved) << c.text;
  }
}

TEST_F(BreakArgumentTest, DeviceParameterNamesHaveAtMost31Characters) {
  const std::string name31(31, 'K');
  {
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str("(/" + name31 + "=1)"));
    int32_t count = 0;
    // The 36 characters are "(/", the 31 of the name, and "=1)". This is the longest name accepted
    // in full.
    EXPECT_EQ(ParseDeviceParameters(*ctx, &count), 36);
    EXPECT_EQ(count, 1);
  }
  // A 32nd character is no part of the name: inside a list nothing may
  // follow a parameter but ":" or ")".
  auto ctx = NewContext();
  SetSourceLine(*ctx, Str("(/" + name31 + "K=1)"));
  // The count starts at 5 so that the later check for 0 proves that a refused list resets it.
  int32_t count = 5;
  EXPECT_EQ(ParseDeviceParameters(*ctx, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ctx->lineTape.length, 0u);
}

TEST_F(BreakArgumentTest, EveryDeviceParameterIsTwoPushes) {
  // Parameter lists of every shape: each parameter adds exactly two pushes,
  // so the listing has 2n push lines and the count is n.
  struct Case {
    const char* text;
    int32_t count;
  };
  // The first text has seven positions: /A=1, /B, 3, two empty ones between the three colons, x_y,
  // and /C=\"v\". They leave 14 values. The expression x_y adds two pushes and a Concatenate, so
  // it still comes to one value.
  const Case cases[] = {
      {"(/A=1:/B:3:::x_y:/C=\"v\")", 7},
      {"(::::)", 5},
      {"(1:2:3)", 3},
      {"(/A:/B:/C:/D)", 4},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(c.text));
    int32_t count = 0;
    ASSERT_EQ(ParseDeviceParameters(*ctx, &count), static_cast<int64_t>(std::string(c.text).size()))
        << c.text;
    EXPECT_EQ(count, c.count) << c.text;
    // Count the values left on the stack: every instruction here pushes one,
    // except the dyadic operator (two popped, one pushed) and TakeValue.
    int pushes = 0;
    size_t at = 0;
    // Walks the tape one instruction at a time, since the sizes differ: a null takes one byte, an
    // inline integer seven. The decode status is asserted before d.info is read and before the
    // offset moves on by d.size.
    while (at < ctx->lineTape.length) {
      const DecodedInstruction d = DecodeInstruction(ctx->lineTape.bytes, ctx->lineTape.length, at);
      ASSERT_EQ(d.status, DecodeStatus::Ok) << c.text;
      const std::string name = d.info->name;
      // Concatenate replaces two values with one, a net loss of one, and TakeValue replaces the
      // value it finds. Any other operator added to the texts above would need its own branch
      // here, or it would be counted as a push.
      if (name == "Concatenate") {
        --pushes;
      } else if (name != "TakeValue") {
        ++pushes;
      }
      at += d.size;
    }
    EXPECT_EQ(pushes, 2 * c.count) << c.text;
  }
}

// ---------------------------------------------------------------------------
// JOB.

TEST_F(BreakArgumentTest, JobForms) {
  // The code is the call target, one value per job parameter, then the timeout or a null in its
  // place, and Job with the parameter count. The timeout is not counted: "lbl^rou::5" pushes 5 and
  // ends in Job 0. In "lbl+1^rou" the 1 stands where "lbl^rou" has its first null, which is thus
  // the empty offset. Unlike a device parameter, a job parameter is one push, so "(:2:)" gives
  // null, 2, null and Job 3.
  const Golden cases[] = {
      {ParseJobArgument, kD, "lbl^rou", 7,
       "0000  DA 03 00 6C ..  PushInlineValue \"lbl\"\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  DA 03 00 72 ..  PushInlineValue \"rou\"\n"
       "000E  C8              MakeEntryRefOffset\n"
       "000F  6B              PushNull\n"
       "0010  94 00           Job 0\n"},
      {ParseJobArgument, kD, "lbl^rou:(1:2):5", 15,
       "0000  DA 03 00 6C ..  PushInlineValue \"lbl\"\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  DA 03 00 72 ..  PushInlineValue \"rou\"\n"
       "000E  C8              MakeEntryRefOffset\n"
       "000F  DA FF FF 01 ..  PushInlineValue 1\n"
       "0016  DA FF FF 02 ..  PushInlineValue 2\n"
       "001D  DA FF FF 05 ..  PushInlineValue 5\n"
       "0024  94 02           Job 2\n"},
      {ParseJobArgument, kR, "lbl^rou:(1:2):5", 15,
       "0000  01 00           PushPoolByte [0]=\"lbl\"\n"
       "0002  6B              PushNull\n"
       "0003  6B              PushNull\n"
       "0004  01 05           PushPoolByte [5]=\"rou\"\n"
       "0006  C8              MakeEntryRefOffset\n"
       "0007  01 0A           PushPoolByte [10]=1\n"
       "0009  01 10           PushPoolByte [16]=2\n"
       "000B  01 16           PushPoolByte [22]=5\n"
       "000D  94 02           Job 2\n"},
      {ParseJobArgument, kR, "lbl^rou::5", 10,
       "0000  01 00           PushPoolByte [0]=\"lbl\"\n"
       "0002  6B              PushNull\n"
       "0003  6B              PushNull\n"
       "0004  01 05           PushPoolByte [5]=\"rou\"\n"
       "0006  C8              MakeEntryRefOffset\n"
       "0007  01 0A           PushPoolByte [10]=5\n"
       "0009  94 00           Job 0\n"},
      // A call target with actual parameters, as DO compiles it.
      {ParseJobArgument, kR, "lbl^rou(1,2):3", 14,
       "0000  01 00           PushPoolByte [0]=\"lbl\"\n"
       "0002  6B              PushNull\n"
       "0003  01 05           PushPoolByte [5]=\"rou\"\n"
       "0005  C7              MakeEntryRef\n"
       "0006  01 0A           PushPoolByte [10]=1\n"
       "0008  C4              ActualByValue\n"
       "0009  01 10           PushPoolByte [16]=2\n"
       "000B  C4              ActualByValue\n"
       "000C  C6 02           ActualListEnd 2\n"
       "000E  01 16           PushPoolByte [22]=3\n"
       "0010  6B              PushNull\n"
       "0011  94 01           Job 1\n"},
      // An offset, and one job parameter without parentheses.
      {ParseJobArgument, kD, "lbl+1^rou:5", 11,
       "0000  DA 03 00 6C ..  PushInlineValue \"lbl\"\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  6B              PushNull\n"
       "000E  DA 03 00 72 ..  PushInlineValue \"rou\"\n"
       "0014  C8              MakeEntryRefOffset\n"
       "0015  DA FF FF 05 ..  PushInlineValue 5\n"
       "001C  6B              PushNull\n"
       "001D  94 01           Job 1\n"},
      // () is one empty parameter; empty positions are one null each.
      {ParseJobArgument, kD, "^r:()", 5,
       "0000  6B              PushNull\n"
       "0001  6B              PushNull\n"
       "0002  6B              PushNull\n"
       "0003  DA 01 00 72     PushInlineValue \"r\"\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  94 01           Job 1\n"},
      {ParseJobArgument, kD, "^r:(:2:):9", 10,
       "0000  6B              PushNull\n"
       "0001  6B              PushNull\n"
       "0002  6B              PushNull\n"
       "0003  DA 01 00 72     PushInlineValue \"r\"\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  6B              PushNull\n"
       "0009  DA FF FF 02 ..  PushInlineValue 2\n"
       "0010  6B              PushNull\n"
       "0011  DA FF FF 09 ..  PushInlineValue 9\n"
       "0018  94 03           Job 3\n"},
      // A colon alone: no parameters, no timeout.
      {ParseJobArgument, kD, "a:", 2,
       "0000  DA 01 00 61     PushInlineValue \"a\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  6B              PushNull\n"
       "0009  94 00           Job 0\n"},
  };
  for (const Golden& g : cases) ExpectGolden(g);
}

TEST_F(BreakArgumentTest, AJobTimeoutThatDoesNotCompileDropsTheParameterPart) {
  // The argument ends behind the first colon and compiles as JOB a:.
  const char* expected =
      "0000  DA 01 00 61     PushInlineValue \"a\"\n"
      "0004  6B              PushNull\n"
      "0005  6B              PushNull\n"
      "0006  6B              PushNull\n"
      "0007  C8              MakeEntryRefOffset\n"
      "0008  6B              PushNull\n"
      "0009  94 00           Job 0\n";
  // Even a parameter list that is correct by itself is given up with the timeout. In "a:(1):+" the
  // 1 leaves no trace in the code, and the consumed length is 2, just "a:". The rest of the text
  // remains in the source for the caller to judge.
  for (const char* text : {"a:(1):+", "a:1:", "a::)", "a:(1:2:", "a::"}) {
    ExpectGolden(Golden{ParseJobArgument, kD, text, 2, expected});
  }
}

TEST_F(BreakArgumentTest, JobTakes255ParametersAndNoMore) {
  {
    auto ctx = NewContext();
    // 254 colons separate 255 empty positions. The timeout behind the list does not count towards
    // the limit, so the operand is 255, the largest value its single byte can hold.
    const std::string text = "^r:(" + std::string(254, ':') + "):1";
    SetSourceLine(*ctx, Str(text));
    EXPECT_EQ(ParseJobArgument(*ctx), static_cast<int64_t>(text.size()));
    const uint8_t* end = ctx->lineTape.bytes + ctx->lineTape.length;
    EXPECT_EQ(end[-2], 0x94);
    EXPECT_EQ(end[-1], 255);
  }
  // A 256th position makes the list no parameter list.
  auto ctx = NewContext();
  const std::string text = "^r:(" + std::string(255, ':') + ")";
  SetSourceLine(*ctx, Str(text));
  // Going over the limit is handled like a timeout that does not compile: just "^r:" is consumed.
  // The tape ends with 6B 94 00, a null for the timeout and Job 0, without any of the 256
  // positions. CLOSE, by contrast, refuses the whole argument when its list is too long.
  EXPECT_EQ(ParseJobArgument(*ctx), 3);
  const uint8_t* end = ctx->lineTape.bytes + ctx->lineTape.length;
  EXPECT_EQ(end[-3], 0x6B);
  EXPECT_EQ(end[-2], 0x94);
  EXPECT_EQ(end[-1], 0);
}

TEST_F(BreakArgumentTest, JobTextsThatAreNoArgument) {
  // JOB needs a call target first, so a parameter part without one (":") and an expression in
  // parentheses ("(a)") are refused. "^" and "^1" show that a routine name is required behind the
  // caret and cannot begin with a digit.
  for (const char* text : {"", ":", ",a", "^", "+", "1+", "(a)", "^1"}) {
    for (int64_t mode : {kD, kR}) ExpectNoArgument(ParseJobArgument, mode, text);
  }
}

// ---------------------------------------------------------------------------
// A full tape.

TEST_F(BreakArgumentTest, AFullTapeRaisesMaxObjCode) {
  struct Case {
    ArgumentParser parser;
    const char* text;
    uint64_t codeBytes;  // the whole argument's code in routine mode
  };
  // The sizes are for routine mode, where a literal costs two bytes however long it is. For
  // "^r:(1:2):3" that is three nulls, two bytes for "r" and one for MakeEntryRefOffset, then three
  // literals of two bytes each and the two bytes of Job: 3+2+1+6+2 = 14.
  const Case cases[] = {
      {ParseHangArgument, "1", 3},          // 01 00 8B
      {ParseIfArgument, "1", 3},            // 01 00 D7
      {ParseBreakArgument, "1:2", 7},       // 01 00 01 06 FE 63 02
      {ParseCloseArgument, "1:/A", 7},      // 01 00 01 06 6B B2 01
      {ParseJobArgument, "^r", 9},          // 6B 6B 6B 01 00 C8 6B 94 00
      {ParseJobArgument, "^r:(1:2):3", 14}, // 6B 6B 6B 01 00 C8 01 .. 01 .. 01 .. 94 02
  };
  for (const Case& c : cases) {
    // Room for all but the last byte: the argument's own final opcode raises;
    // with room for all of it, the same argument compiles to the last byte.
    ExpectCodeFitsExactly(c.parser, kR, c.text, c.codeBytes);
  }
}

// ---------------------------------------------------------------------------
// Whole lines: the command compilers call these parsers once per argument.

TEST_F(BreakArgumentTest, CommandLines) {
  // The second argument continues on the same tape at 001E, right behind Close 3, and gets a Close
  // of its own. Nothing is emitted for the comma, and EndOfLine appears once, after the last
  // argument.
  EXPECT_EQ(LineListing("C dev:(/A=1:2:),d2"),
            "0000  EF 03 00 64 ..  PushLocalValueInline \"dev\"\n"
            "0006  F1              TakeValue\n"
            "0007  DA 01 00 41     PushInlineValue \"A\"\n"
            "000B  DA FF FF 01 ..  PushInlineValue 1\n"
            "0012  6B              PushNull\n"
            "0013  DA FF FF 02 ..  PushInlineValue 2\n"
            "001A  6B              PushNull\n"
            "001B  6B              PushNull\n"
            "001C  B2 03           Close 3\n"
            "001E  EF 02 00 64 32  PushLocalValueInline \"d2\"\n"
            "0023  F1              TakeValue\n"
            "0024  B2 00           Close 0\n"
            "0026  CD              EndOfLine\n");
  // The colons stay within one argument, so the line has a single BreakArgs 3. Separated by
  // commas, the values would be arguments of their own.
  EXPECT_EQ(LineListing("B 1:2:3"),
            "0000  DA FF FF 01 ..  PushInlineValue 1\n"
            "0007  DA FF FF 02 ..  PushInlineValue 2\n"
            "000E  DA FF FF 03 ..  PushInlineValue 3\n"
            "0015  FE 63 03        BreakArgs 3\n"
            "0018  CD              EndOfLine\n");
  // IF: the first argument is indirect as a whole, the second an expression.
  EXPECT_EQ(LineListing("I @x,y>1 W 1"),
            "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
            "0004  F1              TakeValue\n"
            "0005  FE 34           IfIndirect\n"
            "0007  EF 01 00 79     PushLocalValueInline \"y\"\n"
            "000B  F1              TakeValue\n"
            "000C  DA FF FF 01 ..  PushInlineValue 1\n"
            "0013  19              Greater\n"
            "0014  D7              If\n"
            "0015  DA FF FF 01 ..  PushInlineValue 1\n"
            "001C  04              WriteValue\n"
            "001D  CD              EndOfLine\n");
  EXPECT_EQ(LineListing("H 1.5"),
            "0000  DA FD FF 00 ..  PushInlineValue double:1.5\n"
            "000B  8B              Hang\n"
            "000C  CD              EndOfLine\n");
  // The code up to 0024 is the same as the golden listing for this argument in JobForms. The
  // command adds nothing in front of it, and just EndOfLine follows.
  EXPECT_EQ(LineListing("J lbl^rou:(1:2):5"),
            "0000  DA 03 00 6C ..  PushInlineValue \"lbl\"\n"
            "0006  6B              PushNull\n"
            "0007  6B              PushNull\n"
            "0008  DA 03 00 72 ..  PushInlineValue \"rou\"\n"
            "000E  C8              MakeEntryRefOffset\n"
            "000F  DA FF FF 01 ..  PushInlineValue 1\n"
            "0016  DA FF FF 02 ..  PushInlineValue 2\n"
            "001D  DA FF FF 05 ..  PushInlineValue 5\n"
            "0024  94 02           Job 2\n"
            "0026  CD              EndOfLine\n");
}

TEST_F(BreakArgumentTest, CommandLinesWithArgumentsThatDoNotCompile) {
  struct Case {
    std::string line;
    // The place names the spot that raised the error. Most rows expect one in the command
    // compiler, which raises when its argument parser finds no argument or stops at text that
    // cannot follow one.
    const char* place;
    std::string zerror;  // empty: the command's own "<SYNTAX> :WORD: *line"
  };
  // The two limits surface differently. The 65th BREAK expression raises inside the argument
  // parser, with its own place and the bare "<SYNTAX>". A CLOSE list of 127 parameters is no
  // argument, so it ends in the same error and place as "C dev:".
  const Case cases[] = {
      {"B 1:", "orx_parser*615", ""},
      {"B " + ColonList(65, "1"), "orx_parser_break*70", "<SYNTAX>"},
      {"C dev:", "orx_parser*708", ""},
      {"C d:" + ParameterList(127), "orx_parser*708", ""},
      {"H @", "orx_parser*831", ""},
      {"I @", "orx_parser*1081", ""},
      {"J +", "orx_parser*950", ""},
      // The argument ends behind the first colon; what follows is no list.
      {"J ^r:(1):+", "orx_parser*950", ""},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext(kD);
    ExpectRaise([&] { CompileCommandLine(*ctx, Str(c.line)); }, ZErrorCode::Syntax, c.place);
    // The lines use one-letter commands, but the error text spells the command out in full, so the
    // word has to be derived from the first character. A row for a further command needs a branch
    // here, or it would be taken for JOB.
    const std::string word = c.line[0] == 'B'   ? "BREAK"
                             : c.line[0] == 'C' ? "CLOSE"
                             : c.line[0] == 'H' ? "HANG"
                             : c.line[0] == 'I' ? "IF"
                                                : "JOB";
    // The star stands in front of the whole line, not at the failing character. For "H @" the
    // expected text is "<SYNTAX> :HANG: *H @".
    const std::string want = c.zerror.empty() ? "<SYNTAX> :" + word + ": *" + c.line : c.zerror;
    EXPECT_EQ(TextOf(GetZError()), want) << c.line;
  }
}

}  // namespace
}  // namespace orx::test
