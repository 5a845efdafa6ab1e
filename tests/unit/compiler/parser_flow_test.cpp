// DO, GOTO and XECUTE arguments and the QUIT value: golden listings of call
// targets with actual lists, entry references with offsets and routines,
// argument postconditions, indirect arguments and indirect labels, in both
// compile modes; the arguments answered 0 with position and tape as on
// entry; the SYNTAX errors of GOTO and QUIT with their places and $ZERROR
// texts; a full line tape.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser_flow.h"
#include "compiler/rt_op_lenta.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

// Picks the parser a table row is run against. GOTO and XECUTE fail in different ways, as do DO
// and QUIT: DO and XECUTE answer 0 and leave the error to their caller, while GOTO and QUIT raise
// SYNTAX themselves. That is why the first pair fills the NotThis table and the second the
// Malformed table.
enum FlowParser { Do, Goto, Xecute, Quit };

// Turns a row's enumerator into a call on the context. The parser's answer is passed through
// unchanged, because 0 has a meaning of its own: no argument was compiled. An exception raised by
// GOTO or QUIT also passes straight through to the caller.
int64_t RunParser(FlowParser p, CompileContext& ctx) {
  switch (p) {
    case Do: return ParseDoArgument(ctx);
    case Goto: return ParseGotoArgument(ctx);
    case Xecute: return ParseXecuteArgument(ctx);
    case Quit: return ParseQuitValue(ctx);
  }
  // Reached only when p holds none of the four enumerators. The value is not 0, so it can't be
  // mistaken for the answer "no argument". A new enumerator needs a case here and in ParserName.
  return -99;
}

// Gives the command word for a parser, so that a row can be named by its command rather than by a
// bare enumerator number.
const char* ParserName(FlowParser p) {
  switch (p) {
    case Do: return "DO";
    case Goto: return "GOTO";
    case Xecute: return "XECUTE";
    case Quit: return "QUIT";
  }
  return "?";
}

// Adds nothing to CompilerTest. It gives these tests a suite name of their own and serves as the
// base of FlowLineTest, so set-up added here would reach the whole-line tests as well.
class FlowArgumentTest : public CompilerTest {};

using Golden = ParserGolden<FlowParser>;

// Each row gives parser, mode, argument text, the source offset where the parser stops, and the
// listing. The offset counts characters from the start of the text: "A^R(1,.X):C" is consumed
// whole and gives 11, while "@X,Y" gives 2, since the comma belongs to the command's argument
// list. Rows that stop early pin down where one argument ends, so text and offset must be changed
// together.
TEST_F(FlowArgumentTest, GoldenListings) {
  // kD writes literals into the tape: "A" is DA, a two-byte length with the low byte first, then
  // the character. kR writes pool offsets: in "A^R(1,.X):C" they run 0, 3, 6, 12, 15, as a
  // one-character string takes 3 bytes and a small number 6. C8 follows four pushes (label,
  // offset, environment, routine), C7 three, without the offset. A part left out is still pushed
  // as null, so the count stays fixed. An actual list goes after C7, and its end carries the
  // count, omitted actuals included: "(1,,2)" gives 3.
  const Golden cases[] = {
      {Do, kD, "A^R(1,.X):C", 11,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  DA 01 00 52     PushInlineValue \"R\"\n"
       "0009  C7              MakeEntryRef\n"
       "000A  DA FF FF 01 ..  PushInlineValue 1\n"
       "0011  C4              ActualByValue\n"
       "0012  DA 01 00 58     PushInlineValue \"X\"\n"
       "0016  C5              ActualByReference\n"
       "0017  C6 02           ActualListEnd 2\n"
       "0019  EF 01 00 43     PushLocalValueInline \"C\"\n"
       "001D  F1              TakeValue\n"
       "001E  0B              DoEntryRefIf\n"},
      {Do, kR, "A^R(1,.X):C", 11,
       "0000  01 00           PushPoolByte [0]=\"A\"\n"
       "0002  6B              PushNull\n"
       "0003  01 03           PushPoolByte [3]=\"R\"\n"
       "0005  C7              MakeEntryRef\n"
       "0006  01 06           PushPoolByte [6]=1\n"
       "0008  C4              ActualByValue\n"
       "0009  01 0C           PushPoolByte [12]=\"X\"\n"
       "000B  C5              ActualByReference\n"
       "000C  C6 02           ActualListEnd 2\n"
       "000E  ED 0F           PushLocalValueByte [15]=\"C\"\n"
       "0010  F1              TakeValue\n"
       "0011  0B              DoEntryRefIf\n"},
      {Do, kD, "A+2^R", 5,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  DA FF FF 02 ..  PushInlineValue 2\n"
       "000B  6B              PushNull\n"
       "000C  DA 01 00 52     PushInlineValue \"R\"\n"
       "0010  C8              MakeEntryRefOffset\n"
       "0011  0A              DoEntryRef\n"},
      {Do, kR, "A+2^R", 5,
       "0000  01 00           PushPoolByte [0]=\"A\"\n"
       "0002  01 03           PushPoolByte [3]=2\n"
       "0004  6B              PushNull\n"
       "0005  01 09           PushPoolByte [9]=\"R\"\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  0A              DoEntryRef\n"},
      {Do, kD, "A:C", 3,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  EF 01 00 43     PushLocalValueInline \"C\"\n"
       "000C  F1              TakeValue\n"
       "000D  0B              DoEntryRefIf\n"},
      {Do, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 4C           DoIndirect\n"},
      {Do, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 4C           DoIndirect\n"},
      {Do, kD, "@X,Y", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 4C           DoIndirect\n"},
      {Do, kD, "@X Y", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 4C           DoIndirect\n"},
      {Do, kD, "@X:C", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  6B              PushNull\n"
       "0009  C8              MakeEntryRefOffset\n"
       "000A  EF 01 00 43     PushLocalValueInline \"C\"\n"
       "000E  F1              TakeValue\n"
       "000F  0B              DoEntryRefIf\n"},
      {Do, kD, "@X^R(1)", 7,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  6B              PushNull\n"
       "0007  DA 01 00 52     PushInlineValue \"R\"\n"
       "000B  C7              MakeEntryRef\n"
       "000C  DA FF FF 01 ..  PushInlineValue 1\n"
       "0013  C4              ActualByValue\n"
       "0014  C6 01           ActualListEnd 1\n"
       "0016  0A              DoEntryRef\n"},
      {Do, kD, "A(1)", 4,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  C7              MakeEntryRef\n"
       "0007  DA FF FF 01 ..  PushInlineValue 1\n"
       "000E  C4              ActualByValue\n"
       "000F  C6 01           ActualListEnd 1\n"
       "0011  0A              DoEntryRef\n"},
      {Do, kD, "A()", 3,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  C7              MakeEntryRef\n"
       "0007  C6 00           ActualListEnd 0\n"
       "0009  0A              DoEntryRef\n"},
      {Do, kD, "A^R(1,,2)", 9,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  DA 01 00 52     PushInlineValue \"R\"\n"
       "0009  C7              MakeEntryRef\n"
       "000A  DA FF FF 01 ..  PushInlineValue 1\n"
       "0011  C4              ActualByValue\n"
       "0012  C3              ActualOmitted\n"
       "0013  DA FF FF 02 ..  PushInlineValue 2\n"
       "001A  C4              ActualByValue\n"
       "001B  C6 03           ActualListEnd 3\n"
       "001D  0A              DoEntryRef\n"},
      {Do, kD, "^R", 2,
       "0000  6B              PushNull\n"
       "0001  6B              PushNull\n"
       "0002  6B              PushNull\n"
       "0003  DA 01 00 52     PushInlineValue \"R\"\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  0A              DoEntryRef\n"},
      {Do, kD, "^|\"ENV\"|R(2)", 12,
       "0000  6B              PushNull\n"
       "0001  DA 03 00 45 ..  PushInlineValue \"ENV\"\n"
       "0007  DA 01 00 52     PushInlineValue \"R\"\n"
       "000B  C7              MakeEntryRef\n"
       "000C  DA FF FF 02 ..  PushInlineValue 2\n"
       "0013  C4              ActualByValue\n"
       "0014  C6 01           ActualListEnd 1\n"
       "0016  0A              DoEntryRef\n"},
      {Do, kD, "A(1):", 1,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  0A              DoEntryRef\n"},
      {Do, kR, "LABEL+3^ROU:X>1", 15,
       "0000  01 00           PushPoolByte [0]=\"LABEL\"\n"
       "0002  01 07           PushPoolByte [7]=3\n"
       "0004  6B              PushNull\n"
       "0005  01 0D           PushPoolByte [13]=\"ROU\"\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  ED 12           PushLocalValueByte [18]=\"X\"\n"
       "000A  F1              TakeValue\n"
       "000B  01 15           PushPoolByte [21]=1\n"
       "000D  19              Greater\n"
       "000E  0B              DoEntryRefIf\n"},
      {Do, kD, "A^@R", 4,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  EF 01 00 52     PushLocalValueInline \"R\"\n"
       "0009  F1              TakeValue\n"
       "000A  B6              RoutineIndirect\n"
       "000B  C8              MakeEntryRefOffset\n"
       "000C  0A              DoEntryRef\n"},
      {Goto, kD, "A", 1,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  E8              Goto\n"},
      {Goto, kR, "A", 1,
       "0000  01 00           PushPoolByte [0]=\"A\"\n"
       "0002  6B              PushNull\n"
       "0003  6B              PushNull\n"
       "0004  6B              PushNull\n"
       "0005  C8              MakeEntryRefOffset\n"
       "0006  E8              Goto\n"},
      {Goto, kD, "A(1)", 1,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  E8              Goto\n"},
      {Goto, kD, "A:C", 3,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  EF 01 00 43     PushLocalValueInline \"C\"\n"
       "000C  F1              TakeValue\n"
       "000D  E9              GotoIf\n"},
      {Goto, kR, "A+1^R:C", 7,
       "0000  01 00           PushPoolByte [0]=\"A\"\n"
       "0002  01 03           PushPoolByte [3]=1\n"
       "0004  6B              PushNull\n"
       "0005  01 09           PushPoolByte [9]=\"R\"\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  ED 0C           PushLocalValueByte [12]=\"C\"\n"
       "000A  F1              TakeValue\n"
       "000B  E9              GotoIf\n"},
      {Goto, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 39           GotoIndirect\n"},
      {Goto, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 39           GotoIndirect\n"},
      {Goto, kD, "@X,Y", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 39           GotoIndirect\n"},
      {Goto, kD, "@X:C", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  6B              PushNull\n"
       "0009  C8              MakeEntryRefOffset\n"
       "000A  EF 01 00 43     PushLocalValueInline \"C\"\n"
       "000E  F1              TakeValue\n"
       "000F  E9              GotoIf\n"},
      {Goto, kD, "@X+1", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  6B              PushNull\n"
       "000E  6B              PushNull\n"
       "000F  C8              MakeEntryRefOffset\n"
       "0010  E8              Goto\n"},
      {Goto, kD, "^R", 2,
       "0000  6B              PushNull\n"
       "0001  6B              PushNull\n"
       "0002  6B              PushNull\n"
       "0003  DA 01 00 52     PushInlineValue \"R\"\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  E8              Goto\n"},
      {Xecute, kD, "S:C", 3,
       "0000  EF 01 00 53     PushLocalValueInline \"S\"\n"
       "0004  F1              TakeValue\n"
       "0005  EF 01 00 43     PushLocalValueInline \"C\"\n"
       "0009  F1              TakeValue\n"
       "000A  D9              OnlyIfTrue\n"
       "000B  CF              Xecute\n"},
      {Xecute, kD, "S", 1,
       "0000  EF 01 00 53     PushLocalValueInline \"S\"\n"
       "0004  F1              TakeValue\n"
       "0005  CF              Xecute\n"},
      {Xecute, kR, "\"W 1\":A=1", 9,
       "0000  01 00           PushPoolByte [0]=\"W 1\"\n"
       "0002  ED 05           PushLocalValueByte [5]=\"A\"\n"
       "0004  F1              TakeValue\n"
       "0005  01 08           PushPoolByte [8]=1\n"
       "0007  1D              Equal\n"
       "0008  D9              OnlyIfTrue\n"
       "0009  CF              Xecute\n"},
      {Xecute, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 33           XecuteIndirect\n"},
      {Xecute, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 33           XecuteIndirect\n"},
      {Xecute, kD, "@X,Y", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 33           XecuteIndirect\n"},
      {Xecute, kD, "@X:C", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  F1              TakeValue\n"
       "0007  EF 01 00 43     PushLocalValueInline \"C\"\n"
       "000B  F1              TakeValue\n"
       "000C  D9              OnlyIfTrue\n"
       "000D  CF              Xecute\n"},
      {Xecute, kD, "@X_1", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  F1              TakeValue\n"
       "0007  DA FF FF 01 ..  PushInlineValue 1\n"
       "000E  0E              Concatenate\n"
       "000F  CF              Xecute\n"},
      {Xecute, kD, "\"W 1\" W 2", 5,
       "0000  DA 03 00 57 ..  PushInlineValue \"W 1\"\n"
       "0006  CF              Xecute\n"},
      {Quit, kD, "X+1", 3,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  0F              Add\n"
       "000D  E1              QuitValue\n"},
      {Quit, kR, "X+1", 3,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 03           PushPoolByte [3]=1\n"
       "0005  0F              Add\n"
       "0006  E1              QuitValue\n"},
      {Quit, kD, "@V", 2,
       "0000  EF 01 00 56     PushLocalValueInline \"V\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 68           QuitIndirect\n"},
      {Quit, kR, "@V", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"V\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 68           QuitIndirect\n"},
      {Quit, kD, "@V@(1)", 6,
       "0000  E5 01 00 56     PushLocalRefInline \"V\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  21 01           AddIndirectSubscripts 1\n"
       "000E  F1              TakeValue\n"
       "000F  E1              QuitValue\n"},
      {Quit, kD, "@V+1", 2,
       "0000  EF 01 00 56     PushLocalValueInline \"V\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 68           QuitIndirect\n"},
      {Quit, kD, "@V,1", 2,
       "0000  EF 01 00 56     PushLocalValueInline \"V\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 68           QuitIndirect\n"},
      {Quit, kD, "1 W 2", 1,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  E1              QuitValue\n"},
      {Quit, kR, "$$F(1)", 6,
       "0000  01 00           PushPoolByte [0]=\"F\"\n"
       "0002  6B              PushNull\n"
       "0003  6B              PushNull\n"
       "0004  C7              MakeEntryRef\n"
       "0005  01 03           PushPoolByte [3]=1\n"
       "0007  C4              ActualByValue\n"
       "0008  C6 01           ActualListEnd 1\n"
       "000A  CB              ExtrinsicCallArgs\n"
       "000B  E1              QuitValue\n"},
  };
  // A bare "@X" gets the command's own indirect opcode, but anything that extends it changes the
  // code. With ":C" or "+1", GOTO compiles X as an indirect label (C1) inside an ordinary entry
  // reference. XECUTE treats "@X:C" as a value read through NameIndirect. QUIT differs again:
  // "@V+1" stops at 2 after QuitIndirect, whereas "@V@(1)" is compiled whole as an expression. The
  // neighbouring rows hold these choices apart, so keep them together when one changes.
  for (const Golden& c : cases) ExpectGolden(c);
}

// One row for a parser that answers 0. It has no place or message, because nothing is raised, and
// no mode, because the test runs each row in both.
struct NotThis {
  FlowParser parser;
  // The argument alone, without the command word, so offset 0 is the first character of the
  // argument itself.
  const char* text;
};

// DO and XECUTE arguments that do not compile: 0, with the source position,
// the tape position and the tape length as on entry (the tape already holds
// a byte, which must survive).
TEST_F(FlowArgumentTest, NotThisConstructRestores) {
  // The rows fail at different depths. "" and "," fail before there is anything to compile, while
  // "A:" and "S:" fail after a complete target or value, when the postcondition turns out to be
  // missing. The later ones matter most for restoring, since code for the first part may already
  // be on the tape. "A(1):" is not here: DO answers it with a plain call of A and stops at 1, as
  // the golden table shows.
  const NotThis cases[] = {
      {Do, ""},
      {Do, ","},
      {Do, ")"},
      {Do, "@"},
      {Do, "@)"},
      {Do, "A:"},
      {Do, "A:)"},
      {Do, "@X:"},
      {Do, "A+"},
      {Do, "^"},
      {Do, "$$A"},
      {Xecute, ""},
      {Xecute, ","},
      {Xecute, ")"},
      {Xecute, "@"},
      {Xecute, "@)"},
      {Xecute, "S:"},
      {Xecute, "S:)"},
      {Xecute, "@X:"},
  };
  // Both modes are run because they write operands differently, inline in kD and through the pool
  // in kR, so the amount of tape to take back differs for the same text.
  for (int64_t mode : {kD, kR}) {
    // The command compilers rely on this restored state: a 0 must look as if the parser had never
    // been called, so that the error they raise starts from an untouched position and tape.
    for (const NotThis& c : cases) ExpectNoArgument(c.parser, mode, c.text);
  }
}

// One row for a parser that raises. The place and the detail are kept apart because they vary
// independently: QUIT uses the detail "QUIT" at two different places.
struct Malformed {
  FlowParser parser;
  const char* text;
  // Names the raising point, not the source column. It tells apart failures with the same error
  // code and text, such as a QUIT value that is missing and one with something left behind it.
  const char* place;
  // The word between the colons of the $ZERROR text, as in "<SYNTAX> :QUIT ARGUMENT: *Q @". It is
  // not always the bare command name.
  const char* detail;
};

// Runs the argument parsers directly, with no command compiler around them, so the places checked
// here belong to the parsers themselves.
TEST_F(FlowArgumentTest, SyntaxErrors) {
  // GOTO reports its failures here at one place, whatever part is missing. QUIT has three. 2258 is
  // for "@" with nothing usable behind it, a space included. 2289 is for a value that does not
  // compile, either absent or broken off as in "1_". 2268 is for text left after a value, as in
  // "1,2". A space ends the value without error, so "1 W 2" is a golden row. The indirect "@V,1"
  // is golden too, because that path stops after V and leaves the rest to the caller.
  const Malformed cases[] = {
      {Goto, "", "orx_parser*3129", "GOTO"},
      {Goto, ":C", "orx_parser*3129", "GOTO"},
      {Goto, ",", "orx_parser*3129", "GOTO"},
      {Goto, ")", "orx_parser*3129", "GOTO"},
      {Goto, "@", "orx_parser*3129", "GOTO"},
      {Goto, "@)", "orx_parser*3129", "GOTO"},
      {Goto, "A:", "orx_parser*3129", "GOTO"},
      {Goto, "A:)", "orx_parser*3129", "GOTO"},
      {Goto, "A+", "orx_parser*3129", "GOTO"},
      {Goto, "@X:", "orx_parser*3129", "GOTO"},
      {Quit, "@", "orx_parser*2258", "QUIT ARGUMENT"},
      {Quit, "@)", "orx_parser*2258", "QUIT ARGUMENT"},
      {Quit, "@ X", "orx_parser*2258", "QUIT ARGUMENT"},
      {Quit, "", "orx_parser*2289", "QUIT"},
      {Quit, ")", "orx_parser*2289", "QUIT"},
      {Quit, ",1", "orx_parser*2289", "QUIT"},
      {Quit, "1_", "orx_parser*2289", "QUIT"},
      {Quit, "1,2", "orx_parser*2268", "QUIT"},
      {Quit, "\"A\")", "orx_parser*2268", "QUIT"},
      {Quit, "X:1", "orx_parser*2268", "QUIT"},
      {Quit, "@V@(1),2", "orx_parser*2268", "QUIT"},
      {Quit, "@V@", "orx_parser*2268", "QUIT"},
  };
  // The expected place and text have no mode in them: an error must read the same whether literals
  // go inline or to the pool.
  for (int64_t mode : {kD, kR}) {
    for (const Malformed& c : cases) {
      // The message is built from the whole argument text, even when the failure is found near its
      // end. For "1,2" the full "1,2" is passed, not the leftover ",2".
      ExpectParseError(c.parser, mode, c.text, ZErrorCode::Syntax, c.place,
                       SyntaxText(c.detail, c.text));
    }
  }
}

// GOTO puts the position and the tape back before it raises.
TEST_F(FlowArgumentTest, GotoRestoresBeforeRaising) {
  // The three texts stop at different stages. ":C" has no target at all, "A:" has a bare label
  // before the empty postcondition, and "A+1^R:)" has a label, offset and routine compiled before
  // ")" is met.
  for (const char* text : {"A:", "A+1^R:)", ":C"}) {
    // Names the text in any failure below, since the checks in the loop body look the same for all
    // three.
    SCOPED_TRACE(text);
    auto ctx = NewContext(kD);
    // Puts one byte on the tape first. With an empty tape, a parser that reset the length to 0
    // would pass just as well as one that restored the entry value.
    EmitOp(ctx->lineTape, Op::Nop);
    SetSourceLine(*ctx, Str(text));
    // The lambda drops the return value because GOTO never gets to return one for these texts. The
    // context outlives the exception, so its state can be examined afterwards.
    ExpectRaise([&] { ParseGotoArgument(*ctx); }, ZErrorCode::Syntax, "orx_parser*3129");
    // The position is a pointer into the source line, so being restored means being equal to the
    // address of its first character.
    EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine));
    // The one byte left is the Nop. A higher count would mean that part of the entry reference had
    // stayed behind, and 0 that the caller's code had been cut away.
    EXPECT_EQ(ctx->lineTape.length, 1u);
  }
}

// A full line tape raises MAXOBJCODE from the emitter that does not fit.
TEST_F(FlowArgumentTest, FullTape) {
  // Each row leaves exactly enough room for the operands and none for the final opcode, so the
  // overflow falls on the last emit of the argument.
  struct Case {
    FlowParser parser;
    const char* text;
    // Written as kTapeSize minus the operand bytes, so the rows stay correct if the tape size
    // changes.
    uint64_t length;  // tape length on entry
  };
  // The byte counts are those of kD listings. The entry reference for "A" is DA 01 00 41, three
  // nulls and C8, which makes 4 + 3 + 1 = 8. A variable with a one-letter name is EF, a two-byte
  // length, the letter and F1, which makes 5. In kR the same arguments are shorter, so these
  // lengths would leave room to spare.
  const Case cases[] = {
      {Goto, "A", kTapeSize - 8},    // the entry reference fits, E8 does not
      {Do, "A", kTapeSize - 8},      // the entry reference fits, 0A does not
      {Xecute, "S", kTapeSize - 5},  // the value fits, CF does not
      {Quit, "@V", kTapeSize - 5},   // the value fits, FE 68 does not
  };
  // DO and GOTO share the 8-byte target and XECUTE and QUIT the 5-byte value, so each pair differs
  // only in the opcode that finds no room.
  for (const Case& c : cases) {
    // The subtraction turns the entry length back into the free space, 8 or 5 bytes. The place is
    // the same for all four rows because the error comes from the shared tape code, not from the
    // parser that was emitting.
    auto ctx = ExpectTapeFull(c.parser, kD, c.text, kTapeSize - c.length, "rt_op_lenta*32");
    // The operands stay on the tape after the raise, filling it to the last byte. This differs
    // from a syntax error in GOTO, which puts the length back before raising.
    EXPECT_EQ(ctx->lineTape.length, kTapeSize) << c.text;
  }
}

// Whole lines through the line compiler: the arguments inside their
// commands, lists of them, and the errors as the command compilers report
// them.
class FlowLineTest : public FlowArgumentTest {};

// Shows that arguments join up: each starts on the tape where the last one ended, and one
// EndOfLine closes the line. In the first row the three DO arguments begin at 0000, 001F and 0031,
// with CD at 0038.
TEST_F(FlowLineTest, GoldenLines) {
  // The number is the source offset after the line and equals its length in these rows: "G A,B:C"
  // gives 7. The two kinds of postcondition compile differently. One on an argument makes no jump:
  // DO and GOTO switch to 0B and E9, and XECUTE puts D9 before CF. One on the command, as in "Q:X
  // 5", jumps over the argument. Its distance counts from the operand, not from the opcode: the
  // opcode is at 000D, the operand at 000E, and 000E + 10 = 0018, the EndOfLine.
  const LineGolden cases[] = {
      {kD, "D A^R(1,.X):C,A+2^R,@X", 22,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  DA 01 00 52     PushInlineValue \"R\"\n"
       "0009  C7              MakeEntryRef\n"
       "000A  DA FF FF 01 ..  PushInlineValue 1\n"
       "0011  C4              ActualByValue\n"
       "0012  DA 01 00 58     PushInlineValue \"X\"\n"
       "0016  C5              ActualByReference\n"
       "0017  C6 02           ActualListEnd 2\n"
       "0019  EF 01 00 43     PushLocalValueInline \"C\"\n"
       "001D  F1              TakeValue\n"
       "001E  0B              DoEntryRefIf\n"
       "001F  DA 01 00 41     PushInlineValue \"A\"\n"
       "0023  DA FF FF 02 ..  PushInlineValue 2\n"
       "002A  6B              PushNull\n"
       "002B  DA 01 00 52     PushInlineValue \"R\"\n"
       "002F  C8              MakeEntryRefOffset\n"
       "0030  0A              DoEntryRef\n"
       "0031  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0035  F1              TakeValue\n"
       "0036  FE 4C           DoIndirect\n"
       "0038  CD              EndOfLine\n"},
      {kR, "D A^R(1,.X):C", 13,
       "0000  01 00           PushPoolByte [0]=\"A\"\n"
       "0002  6B              PushNull\n"
       "0003  01 03           PushPoolByte [3]=\"R\"\n"
       "0005  C7              MakeEntryRef\n"
       "0006  01 06           PushPoolByte [6]=1\n"
       "0008  C4              ActualByValue\n"
       "0009  01 0C           PushPoolByte [12]=\"X\"\n"
       "000B  C5              ActualByReference\n"
       "000C  C6 02           ActualListEnd 2\n"
       "000E  ED 0F           PushLocalValueByte [15]=\"C\"\n"
       "0010  F1              TakeValue\n"
       "0011  0B              DoEntryRefIf\n"
       "0012  CD              EndOfLine\n"},
      {kD, "G A,B:C", 7,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  E8              Goto\n"
       "0009  DA 01 00 42     PushInlineValue \"B\"\n"
       "000D  6B              PushNull\n"
       "000E  6B              PushNull\n"
       "000F  6B              PushNull\n"
       "0010  C8              MakeEntryRefOffset\n"
       "0011  EF 01 00 43     PushLocalValueInline \"C\"\n"
       "0015  F1              TakeValue\n"
       "0016  E9              GotoIf\n"
       "0017  CD              EndOfLine\n"},
      {kD, "X @X,\"W 1\":Y", 12,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 33           XecuteIndirect\n"
       "0007  DA 03 00 57 ..  PushInlineValue \"W 1\"\n"
       "000D  EF 01 00 59     PushLocalValueInline \"Y\"\n"
       "0011  F1              TakeValue\n"
       "0012  D9              OnlyIfTrue\n"
       "0013  CF              Xecute\n"
       "0014  CD              EndOfLine\n"},
      {kR, "Q X+1", 5,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 03           PushPoolByte [3]=1\n"
       "0005  0F              Add\n"
       "0006  E1              QuitValue\n"
       "0007  CD              EndOfLine\n"},
      {kD, "Q @V", 4,
       "0000  EF 01 00 56     PushLocalValueInline \"V\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 68           QuitIndirect\n"
       "0007  CD              EndOfLine\n"},
      {kD, "Q X W 1", 7,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  E1              QuitValue\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  04              WriteValue\n"
       "000E  CD              EndOfLine\n"},
      {kD, "W 1 Q:X 5", 9,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  04              WriteValue\n"
       "0008  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "000C  F1              TakeValue\n"
       "000D  42 0A 00        PostCondition +10 -> 0018\n"
       "0010  DA FF FF 05 ..  PushInlineValue 5\n"
       "0017  E1              QuitValue\n"
       "0018  CD              EndOfLine\n"},
  };
  // The table goes in whole, unlike the argument tables above, which are walked row by row in the
  // test.
  ExpectLines(cases);
}

// Shows who reports a bad argument once a command surrounds it. A 0 from DO or XECUTE becomes an
// error at the command's place, while errors raised inside GOTO and QUIT arrive with the parser's
// own place.
TEST_F(FlowLineTest, Errors) {
  // "D A(1):" raises although the DO parser accepts the "A": it stops at 1, and the command can't
  // go on from "(". GOTO therefore has two places, 3129 from its argument parser and 3438 from the
  // command when something is left over. The text after "*" is normally the whole line, even for a
  // second argument as in "G A,:C". In the last row it is just the leftover "+1", because QUIT had
  // already finished.
  const LineError cases[] = {
      {"D A,", "orx_parser*3363", "<SYNTAX> :DO: *D A,"},
      {"D A:", "orx_parser*3363", "<SYNTAX> :DO: *D A:"},
      {"D A(1):", "orx_parser*3363", "<SYNTAX> :DO: *D A(1):"},
      // GOTO takes no actual list: it stops at "(" and the command raises
      {"G A(1)", "orx_parser*3438", "<SYNTAX> :GOTO: *G A(1)"},
      {"G :C", "orx_parser*3129", "<SYNTAX> :GOTO: *G :C"},
      {"G A,:C", "orx_parser*3129", "<SYNTAX> :GOTO: *G A,:C"},
      {"X S:", "orx_parser*3520", "<SYNTAX> :XECUTE: *X S:"},
      {"X @", "orx_parser*3520", "<SYNTAX> :XECUTE: *X @"},
      {"Q 1,2", "orx_parser*2268", "<SYNTAX> :QUIT: *Q 1,2"},
      {"Q @", "orx_parser*2258", "<SYNTAX> :QUIT ARGUMENT: *Q @"},
      {"Q )", "orx_parser*2289", "<SYNTAX> :QUIT: *Q )"},
      // the command ends with the indirect value: the line compiler meets "+"
      {"Q @V+1", "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *+1"},
  };
  // The rows carry no mode, so a place or text that held in one mode only could not be expressed
  // in this table.
  ExpectLineErrors(cases);
}

}  // namespace
}  // namespace orx::test
