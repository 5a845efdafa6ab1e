// The FOR command: golden listings of every parameter form (single value,
// start:increment, start:increment:limit, several parameters, mixed), of
// each control variable form (local, subscripted, @atom, @name@(...)) and of
// the argumentless forms, in both compile modes; the header's count and
// length against the code that follows it, also behind code already on the
// tape; texts that are not FOR; the SYNTAX errors with their places and
// $ZERROR texts; the limit of 255 parameters.
#include <gtest/gtest.h>

#include <string>

#include "compiler/orx_disasm.h"
#include "compiler/orx_opcodes.h"
#include "compiler/rt_op_lenta.h"
#include "compiler/orx_parser_for.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

// "F I=1,1,...,1" with n parameters.
std::string ForWithParameters(int n) {
  // Yields 2n+3 characters: four for "F I=", then n digits with n-1 commas between them. So 255
  // parameters make a line of 513 characters and 256 make 515. With n = 0 only "F I=" is left,
  // which SyntaxErrors lists as an error.
  std::string s = "F I=";
  // The first parameter gets no comma, since a comma with no parameter before or after it does not
  // compile.
  for (int i = 0; i < n; ++i) s += i == 0 ? "1" : ",1";
  return s;
}

// Adds nothing to CompilerTest; it exists so that these tests run under their own suite name with
// the shared helpers.
class ForCommandTest : public CompilerTest {};

// Calls the FOR compiler by itself, so a listing stops at the last parameter and has no EndOfLine,
// and the expected count covers just the characters FOR takes. "F I=1:1:10 W I" gives 10, leaving
// the blank and the body unread. GoldenLines covers the joined result.
TEST_F(ForCommandTest, GoldenListings) {
  // A parameter pushes its values first and then one opcode for its form: ForValue for one value,
  // ForStartStep for two, ForStartStepLimit for three. The header counts parameters, not values,
  // and its length starts behind its own four bytes. In "F I=1,2:3,4:5:6" an inline number takes 7
  // bytes, so the parameters take 7+1, 14+1 and 21+1 bytes: count 3, length 45 (2D 00, low byte
  // first), and the target is 0004 + 4 + 45 = 0035.
  const LineGolden cases[] = {
      // the three parameter forms
      {kD, "F I=1:1:10 W I", 10,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 01 16 00     ForHeader 1 +22 -> 001E\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DA FF FF 01 ..  PushInlineValue 1\n"
       "0016  DA FF FF 0A ..  PushInlineValue 10\n"
       "001D  DE              ForStartStepLimit\n"},
      {kD, "F I=1,5,9", 9,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 03 18 00     ForHeader 3 +24 -> 0020\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DC              ForValue\n"
       "0010  DA FF FF 05 ..  PushInlineValue 5\n"
       "0017  DC              ForValue\n"
       "0018  DA FF FF 09 ..  PushInlineValue 9\n"
       "001F  DC              ForValue\n"},
      {kD, "F X=\"A\":1", 9,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DF 01 0C 00     ForHeader 1 +12 -> 0014\n"
       "0008  DA 01 00 41     PushInlineValue \"A\"\n"
       "000C  DA FF FF 01 ..  PushInlineValue 1\n"
       "0013  DD              ForStartStep\n"},
      {kD, "F I=1,2:3,4:5:6", 15,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 03 2D 00     ForHeader 3 +45 -> 0035\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DC              ForValue\n"
       "0010  DA FF FF 02 ..  PushInlineValue 2\n"
       "0017  DA FF FF 03 ..  PushInlineValue 3\n"
       "001E  DD              ForStartStep\n"
       "001F  DA FF FF 04 ..  PushInlineValue 4\n"
       "0026  DA FF FF 05 ..  PushInlineValue 5\n"
       "002D  DA FF FF 06 ..  PushInlineValue 6\n"
       "0034  DE              ForStartStepLimit\n"},
      {kR, "F I=1:1:10 W I", 10,
       "0000  1E 00           PushLocalRefByte [0]=\"I\"\n"
       "0002  DF 01 07 00     ForHeader 1 +7 -> 000D\n"
       "0006  01 03           PushPoolByte [3]=1\n"
       "0008  01 03           PushPoolByte [3]=1\n"
       "000A  01 09           PushPoolByte [9]=10\n"
       "000C  DE              ForStartStepLimit\n"},
      {kR, "F I=1,5,9", 9,
       "0000  1E 00           PushLocalRefByte [0]=\"I\"\n"
       "0002  DF 03 09 00     ForHeader 3 +9 -> 000F\n"
       "0006  01 03           PushPoolByte [3]=1\n"
       "0008  DC              ForValue\n"
       "0009  01 09           PushPoolByte [9]=5\n"
       "000B  DC              ForValue\n"
       "000C  01 0F           PushPoolByte [15]=9\n"
       "000E  DC              ForValue\n"},
      {kR, "F X=\"A\":1", 9,
       "0000  1E 00           PushLocalRefByte [0]=\"X\"\n"
       "0002  DF 01 05 00     ForHeader 1 +5 -> 000B\n"
       "0006  01 03           PushPoolByte [3]=\"A\"\n"
       "0008  01 06           PushPoolByte [6]=1\n"
       "000A  DD              ForStartStep\n"},
      // the word in full, in any case
      {kD, "FOR I=1", 7,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 01 08 00     ForHeader 1 +8 -> 0010\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DC              ForValue\n"},
      {kD, "for i=1", 7,
       "0000  E5 01 00 69     PushLocalRefInline \"i\"\n"
       "0004  DF 01 08 00     ForHeader 1 +8 -> 0010\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DC              ForValue\n"},
      {kD, "fOr I=A+1", 9,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 01 0E 00     ForHeader 1 +14 -> 0016\n"
       "0008  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "000C  F1              TakeValue\n"
       "000D  DA FF FF 01 ..  PushInlineValue 1\n"
       "0014  0F              Add\n"
       "0015  DC              ForValue\n"},
      // control variables
      {kD, "F I(1,J)=1", 10,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  EF 01 00 4A     PushLocalValueInline \"J\"\n"
       "000F  F1              TakeValue\n"
       "0010  23 02           AddSubscripts 2\n"
       "0012  DF 01 08 00     ForHeader 1 +8 -> 001E\n"
       "0016  DA FF FF 01 ..  PushInlineValue 1\n"
       "001D  DC              ForValue\n"},
      {kD, "F @X=1", 6,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  DF 01 08 00     ForHeader 1 +8 -> 0012\n"
       "000A  DA FF FF 01 ..  PushInlineValue 1\n"
       "0011  DC              ForValue\n"},
      {kD, "F @X@(2)=1", 10,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 02 ..  PushInlineValue 2\n"
       "000C  21 01           AddIndirectSubscripts 1\n"
       "000E  DF 01 08 00     ForHeader 1 +8 -> 001A\n"
       "0012  DA FF FF 01 ..  PushInlineValue 1\n"
       "0019  DC              ForValue\n"},
      {kR, "F I(1,J)=1", 10,
       "0000  1E 00           PushLocalRefByte [0]=\"I\"\n"
       "0002  01 03           PushPoolByte [3]=1\n"
       "0004  ED 09           PushLocalValueByte [9]=\"J\"\n"
       "0006  F1              TakeValue\n"
       "0007  23 02           AddSubscripts 2\n"
       "0009  DF 01 03 00     ForHeader 1 +3 -> 0010\n"
       "000D  01 03           PushPoolByte [3]=1\n"
       "000F  DC              ForValue\n"},
      {kR, "F @X=1", 6,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  20              NameIndirect\n"
       "0004  DF 01 03 00     ForHeader 1 +3 -> 000B\n"
       "0008  01 03           PushPoolByte [3]=1\n"
       "000A  DC              ForValue\n"},
      // expressions with operators and parentheses
      {kD, "F I=(1+2):-1:A*2", 16,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 01 25 00     ForHeader 1 +37 -> 002D\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DA FF FF 02 ..  PushInlineValue 2\n"
       "0016  0F              Add\n"
       "0017  DA FF FF 01 ..  PushInlineValue 1\n"
       "001E  17              UnaryMinus\n"
       "001F  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0023  F1              TakeValue\n"
       "0024  DA FF FF 02 ..  PushInlineValue 2\n"
       "002B  11              Multiply\n"
       "002C  DE              ForStartStepLimit\n"},
      // what follows the last parameter is left for the line compiler
      {kD, "F I=1:2:3:4", 9,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 01 16 00     ForHeader 1 +22 -> 001E\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DA FF FF 02 ..  PushInlineValue 2\n"
       "0016  DA FF FF 03 ..  PushInlineValue 3\n"
       "001D  DE              ForStartStepLimit\n"},
      {kD, "F I=1 Q", 5,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 01 08 00     ForHeader 1 +8 -> 0010\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DC              ForValue\n"},
      {kD, "F I=1)", 5,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 01 08 00     ForHeader 1 +8 -> 0010\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DC              ForValue\n"},
      // argumentless forms
      {kD, "F", 1,
       "0000  DB              ForNoArgument\n"},
      {kD, "FOR", 3,
       "0000  DB              ForNoArgument\n"},
      {kD, "F ", 2,
       "0000  DB              ForNoArgument\n"},
      {kD, "F ;c", 1,
       "0000  DB              ForNoArgument\n"},
      {kD, "F  W 1", 2,
       "0000  DB              ForNoArgument\n"},
      {kD, "F\t\tW 1", 2,
       "0000  DB              ForNoArgument\n"},
      {kR, "F", 1,
       "0000  DB              ForNoArgument\n"},
      {kR, "F ;c", 1,
       "0000  DB              ForNoArgument\n"},
  };
  // In kD rows names and constants sit in the code itself; in kR rows two-byte instructions carry
  // an offset into a pool. Equal constants share one entry there: "F I=1:1:10" pushes offset 3
  // twice, and 10 follows at offset 9. The indirect rows differ in their first push: @X takes the
  // value of X before NameIndirect, while @X@(2) starts from a reference to X.
  for (const LineGolden& c : cases) {
    // Names the text and the mode in a failure message, because all rows fail at the same place in
    // the loop.
    SCOPED_TRACE(Trace("FOR", c.text, c.mode));
    // The consumed count is checked along with the code, since the caller resumes from there. For
    // "F ;c" it is 1 and for "F  W 1" it is 2, although both yield the same single ForNoArgument
    // byte.
    ExpectParsed(CompileForCommand, c.mode, c.text, c.consumed, c.listing);
  }
}

// Texts that are not FOR give 0 with the position, the tape position and
// the tape length as on entry.
TEST_F(ForCommandTest, NotForIsRestored) {
  // The refusal has to be the same in both modes, because a caller can try another command only if
  // nothing was changed.
  for (int64_t mode : {kD, kR}) {
    // Near misses matter most here. A letter behind F or FOR makes another word, and FO is no
    // accepted short form. The character directly behind the word decides between refusal and
    // error: "F;" and FOR with a quote return 0, whereas "F:X", "F,I=1" and "F(I)=1" raise SYNTAX
    // in the SyntaxErrors test.
    for (const char* text : {"W 1", "FX I=1", "FORX", "FO I=1", "F;", "FOR\"", "", "I 1"}) {
      SCOPED_TRACE(Trace("FOR", text, mode));
      auto ctx = NewContext(mode);
      SetSourceLine(*ctx, Str(text));
      // A value other than 0 makes a wrong reset visible: code that cleared the position instead
      // of leaving or restoring it would pass unnoticed if the test began at 0.
      ctx->lineTape.position = 3;
      // 0 is the "not this command" answer and cannot be confused with success, as even the
      // shortest FOR, a lone "F", returns 1.
      EXPECT_EQ(CompileForCommand(*ctx), 0);
      // The source position points into the line's own character data, so it is compared with the
      // start of that data and not with an index.
      EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine));
      // The context is fresh, so a length of 0 means that no byte was left behind on the tape.
      EXPECT_EQ(ctx->lineTape.length, 0u);
      EXPECT_EQ(ctx->lineTape.position, 3u);
    }
  }
}

// The header counts and measures from its own place on the tape, also when
// code of earlier commands precedes it.
TEST_F(ForCommandTest, HeaderBehindEarlierCode) {
  // Five one-byte instructions move the FOR code away from tape offset 0. Were the count and
  // length written at places computed as if the command began the tape, the listing or the leading
  // bytes would differ, which a test on an empty tape could not show.
  auto ctx = NewContext(kD);
  for (int i = 0; i < 5; ++i) EmitOp(ctx->lineTape, Op::PushNull);
  SetSourceLine(*ctx, Str("F I=1:2,3"));
  EXPECT_EQ(CompileForCommand(*ctx), 9);
  // The listing starts at tape byte 5 and numbers its offsets from there, so its 0004 is tape byte
  // 9. The length 23 is 7+7+1 for 1:2 plus 7+1 for 3, and 0004 + 4 + 23 gives 001F, the end of the
  // code.
  EXPECT_EQ(Listing(*ctx, 5),
            "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
            "0004  DF 02 17 00     ForHeader 2 +23 -> 001F\n"
            "0008  DA FF FF 01 ..  PushInlineValue 1\n"
            "000F  DA FF FF 02 ..  PushInlineValue 2\n"
            "0016  DD              ForStartStep\n"
            "0017  DA FF FF 03 ..  PushInlineValue 3\n"
            "001E  DC              ForValue\n");
  // Filling in the header must not touch the instructions emitted before the command.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ctx->lineTape.bytes[i], static_cast<uint8_t>(Op::PushNull));
  // The body begins right behind the parameter code.
  EXPECT_EQ(ctx->lineTape.length, 5u + 0x1F);
}

// Two places are expected. A wrong character right behind the word stops at 1133, before a
// variable is looked for; from the control variable onwards each failure is reported at 1266, even
// one inside a subscript or an expression. The $ZERROR text repeats the whole source line behind
// the asterisk.
TEST_F(ForCommandTest, SyntaxErrors) {
  // A comma or colon commits the parser to another expression, so "F I=1:2:)" is an error, while
  // "F I=1)" compiles in GoldenListings with the parenthesis left over. Blanks are not skipped
  // behind "=", which is why "F I= 1" fails.
  const LineError cases[] = {
      // a character after the word that is not a blank (no postconditional)
      {"F:X I=1", "orx_parser*1133", "<SYNTAX> :FOR: *F:X I=1"},
      {"FOR:1 I=1", "orx_parser*1133", "<SYNTAX> :FOR: *FOR:1 I=1"},
      {"F,I=1", "orx_parser*1133", "<SYNTAX> :FOR: *F,I=1"},
      {"F(I)=1", "orx_parser*1133", "<SYNTAX> :FOR: *F(I)=1"},
      // no control variable, or not a local one
      {"F I 1", "orx_parser*1266", "<SYNTAX> :FOR: *F I 1"},
      {"F ^G=1", "orx_parser*1266", "<SYNTAX> :FOR: *F ^G=1"},
      {"F ^(1)=1", "orx_parser*1266", "<SYNTAX> :FOR: *F ^(1)=1"},
      {"F ^$JOB(1)=1", "orx_parser*1266", "<SYNTAX> :FOR: *F ^$JOB(1)=1"},
      {"F =1", "orx_parser*1266", "<SYNTAX> :FOR: *F =1"},
      {"F 1=1", "orx_parser*1266", "<SYNTAX> :FOR: *F 1=1"},
      {"F @=1", "orx_parser*1266", "<SYNTAX> :FOR: *F @=1"},
      {"F I(=1", "orx_parser*1266", "<SYNTAX> :FOR: *F I(=1"},
      // no "="
      {"F I", "orx_parser*1266", "<SYNTAX> :FOR: *F I"},
      {"F I:1", "orx_parser*1266", "<SYNTAX> :FOR: *F I:1"},
      // parameters that do not compile
      {"F I=", "orx_parser*1266", "<SYNTAX> :FOR: *F I="},
      {"F I= 1", "orx_parser*1266", "<SYNTAX> :FOR: *F I= 1"},
      {"F I=1,", "orx_parser*1266", "<SYNTAX> :FOR: *F I=1,"},
      {"F I=1,,2", "orx_parser*1266", "<SYNTAX> :FOR: *F I=1,,2"},
      {"F I=1:", "orx_parser*1266", "<SYNTAX> :FOR: *F I=1:"},
      {"F I=1::2", "orx_parser*1266", "<SYNTAX> :FOR: *F I=1::2"},
      {"F I=1:2:", "orx_parser*1266", "<SYNTAX> :FOR: *F I=1:2:"},
      {"F I=1:2:)", "orx_parser*1266", "<SYNTAX> :FOR: *F I=1:2:)"},
      {"F I=1,2:)", "orx_parser*1266", "<SYNTAX> :FOR: *F I=1,2:)"},
  };
  // Place and text are expected to be identical in both modes, so a single table serves both.
  for (int64_t mode : {kD, kR}) {
    for (const LineError& c : cases) {
      ExpectParseError(CompileForCommand, mode, c.text, ZErrorCode::Syntax, c.place, c.zerror);
    }
  }
}

// 255 parameters compile; a 256th raises FOR ARGUMENT LIMIT.
TEST_F(ForCommandTest, ParameterLimit) {
  // The count occupies one byte of the header, so 255 is the largest number it can hold. The limit
  // is therefore the same in both modes, although the code they emit differs in size.
  for (int64_t mode : {kD, kR}) {
    SCOPED_TRACE(ModeName(mode));
    const std::string at = ForWithParameters(255);
    auto ctx = NewContext(mode);
    SetSourceLine(*ctx, Str(at));
    // Returning the full length of 513 shows that no parameter was left unread at the limit.
    EXPECT_EQ(CompileForCommand(*ctx), static_cast<int64_t>(at.size()));
    // Header: the count, then the length of the code behind it up to the end.
    const uint64_t header = mode == kD ? 4 : 2;  // behind the reference of I
    // An assertion that ends the test, because the bytes read next mean nothing unless a header
    // really stands here.
    ASSERT_EQ(ctx->lineTape.bytes[header], static_cast<uint8_t>(Op::ForHeader));
    EXPECT_EQ(ctx->lineTape.bytes[header + 1], 255);
    // The low byte comes first. In kD each parameter takes 7+1 bytes, so 255 of them make 2040,
    // stored as F8 07. In kR a parameter takes 2+1 bytes, giving 765, stored as FD 02.
    const uint64_t length = ctx->lineTape.bytes[header + 2] | (ctx->lineTape.bytes[header + 3] << 8);
    // The parameters are the last thing on the tape here, so the length must reach exactly to its
    // end, without counting the header's own four bytes.
    EXPECT_EQ(length, ctx->lineTape.length - (header + 4));
    EXPECT_GT(length, 255u);  // more than a byte: both halves are written

    // One parameter more needs a new context, as the first one already holds the compiled code of
    // the accepted line.
    const std::string over = ForWithParameters(256);
    auto ctx2 = NewContext(mode);
    SetSourceLine(*ctx2, Str(over));
    // The limit has its own place, 1247, which tells it apart from a parameter that fails to
    // compile at 1266. The code is still Syntax.
    ExpectRaise([&] { CompileForCommand(*ctx2); }, ZErrorCode::Syntax, "orx_parser*1247");
    // Must follow the raise, since it reads the error text that the raise left behind. The message
    // names the limit and still quotes all 515 characters of the line.
    EXPECT_EQ(TextOf(GetZError()), "<SYNTAX> :FOR ARGUMENT LIMIT: *" + over);
  }
}

// A line tape that cannot hold the parameters raises MAXOBJCODE from the
// emitters, not a FOR error.
TEST_F(ForCommandTest, FullTape) {
  auto ctx = NewContext(kD);
  // Room for the reference of I and the header, not for the inline 1.
  ctx->lineTape.length = kTapeSize - 10;
  SetSourceLine(*ctx, Str("F I=1:2:3"));
  ExpectRaise([&] { CompileForCommand(*ctx); }, ZErrorCode::MaxObjCode, "orx_parser*10178");
  // The failing emitter adds nothing, and the 8 bytes written before it stay on the tape: an error
  // does not roll the length back to its value on entry.
  EXPECT_EQ(ctx->lineTape.length, kTapeSize - 2);
}

// Whole lines: FOR and the body behind it, as the line compiler sees them.
TEST_F(ForCommandTest, GoldenLines) {
  // Here the count covers the whole line and the code ends in EndOfLine. A header's target is the
  // first byte of the body, and for nested FORs each length spans just its own parameters: the
  // outer one in "F I=1 F J=1:1 Q:J>2" leads to 0010, where the inner FOR begins. PostCondition
  // measures differently, from right behind its opcode byte: 0034 + 1 + 3 = 0038, which skips
  // Quit.
  const LineGolden cases[] = {
      {kD, "F I=1:1:10 W I", 14,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 01 16 00     ForHeader 1 +22 -> 001E\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DA FF FF 01 ..  PushInlineValue 1\n"
       "0016  DA FF FF 0A ..  PushInlineValue 10\n"
       "001D  DE              ForStartStepLimit\n"
       "001E  EF 01 00 49     PushLocalValueInline \"I\"\n"
       "0022  F1              TakeValue\n"
       "0023  04              WriteValue\n"
       "0024  CD              EndOfLine\n"},
      {kD, "F  W 1", 6,
       "0000  DB              ForNoArgument\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  04              WriteValue\n"
       "0009  CD              EndOfLine\n"},
      {kD, "F ;c", 4,
       "0000  DB              ForNoArgument\n"
       "0001  CD              EndOfLine\n"},
      {kD, "S X=0 F I=1,2 S X=X+I", 21,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 00 ..  PushInlineValue 0\n"
       "000B  43 01           Set 1\n"
       "000D  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0011  DF 02 10 00     ForHeader 2 +16 -> 0025\n"
       "0015  DA FF FF 01 ..  PushInlineValue 1\n"
       "001C  DC              ForValue\n"
       "001D  DA FF FF 02 ..  PushInlineValue 2\n"
       "0024  DC              ForValue\n"
       "0025  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0029  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "002D  F1              TakeValue\n"
       "002E  EF 01 00 49     PushLocalValueInline \"I\"\n"
       "0032  F1              TakeValue\n"
       "0033  0F              Add\n"
       "0034  43 01           Set 1\n"
       "0036  CD              EndOfLine\n"},
      {kD, "F I=1 F J=1:1 Q:J>2", 19,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 01 08 00     ForHeader 1 +8 -> 0010\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DC              ForValue\n"
       "0010  E5 01 00 4A     PushLocalRefInline \"J\"\n"
       "0014  DF 01 0F 00     ForHeader 1 +15 -> 0027\n"
       "0018  DA FF FF 01 ..  PushInlineValue 1\n"
       "001F  DA FF FF 01 ..  PushInlineValue 1\n"
       "0026  DD              ForStartStep\n"
       "0027  EF 01 00 4A     PushLocalValueInline \"J\"\n"
       "002B  F1              TakeValue\n"
       "002C  DA FF FF 02 ..  PushInlineValue 2\n"
       "0033  19              Greater\n"
       "0034  42 03 00        PostCondition +3 -> 0038\n"
       "0037  E0              Quit\n"
       "0038  CD              EndOfLine\n"},
      {kD, "F I=1", 5,
       "0000  E5 01 00 49     PushLocalRefInline \"I\"\n"
       "0004  DF 01 08 00     ForHeader 1 +8 -> 0010\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  DC              ForValue\n"
       "0010  CD              EndOfLine\n"},
      {kR, "F I=1:1:10 W I", 14,
       "0000  1E 00           PushLocalRefByte [0]=\"I\"\n"
       "0002  DF 01 07 00     ForHeader 1 +7 -> 000D\n"
       "0006  01 03           PushPoolByte [3]=1\n"
       "0008  01 03           PushPoolByte [3]=1\n"
       "000A  01 09           PushPoolByte [9]=10\n"
       "000C  DE              ForStartStepLimit\n"
       "000D  ED 00           PushLocalValueByte [0]=\"I\"\n"
       "000F  F1              TakeValue\n"
       "0010  04              WriteValue\n"
       "0011  CD              EndOfLine\n"},
  };
  ExpectLines(cases);
}

// Checks that FOR errors come through the line compiler with place and text unchanged. When
// another command comes first, as in "W 1 F ^G=1", the text quotes the line from its beginning and
// not from the FOR.
TEST_F(ForCommandTest, LineErrors) {
  const LineError cases[] = {
      {"F:X I=1", "orx_parser*1133", "<SYNTAX> :FOR: *F:X I=1"},
      {"W 1 F ^G=1", "orx_parser*1266", "<SYNTAX> :FOR: *W 1 F ^G=1"},
      {"F I=1,", "orx_parser*1266", "<SYNTAX> :FOR: *F I=1,"},
  };
  ExpectLineErrors(cases);
  // What follows the parameters is the line compiler's: a character that is
  // not a blank is NOT SPACE.
  for (const char* text : {"F I=1:2:3:4", "F I=1)"}) {
    // Both texts succeed when the FOR compiler runs alone, taking 9 and 5 characters. The leftover
    // ":4" or ")" is then refused by the line compiler, so the expected place lies in
    // orx_parser_utils and not in orx_parser.
    SCOPED_TRACE(text);
    auto ctx = NewContext(kD);
    ExpectRaise([&] { CompileCommandLine(*ctx, Str(text)); }, ZErrorCode::Syntax,
                "orx_parser_utils*243");
  }
}

}  // namespace
}  // namespace orx::test
