// Arguments of ZPRINT, ZNEW, ZWRITE, ZNSPACE, ZZDUMP, ZTRAP and VIEW, and
// user-defined Z commands: golden listings of every argument form (argument
// indirection, line ranges, name lists, references, values, ":"-separated
// VIEW values) in both compile modes; what each parser leaves behind an
// argument; arguments that do not compile, answered with everything
// restored; the VIEW value limit; the SYNTAX "ZCOMMAND" errors with their
// places, $ZERROR texts and the position they leave.
#include <gtest/gtest.h>

#include <string>

#include "compiler/orx_disasm.h"
#include "compiler/orx_opcodes.h"
#include "compiler/rt_op_lenta.h"
#include "compiler/orx_parser_view.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

// Feeds argument text to the Z command and VIEW parsers and checks the three ways they can answer:
// a count of consumed characters with code on the line tape, 0 with nothing changed, or a raised
// error. A test makes a context in one compile mode, sets the source line, which has to come
// before the parser runs, and then reads the result, sourcePosition and lineTape. The enum lets
// table rows name a parser as data, and RunParser turns that into the call. The last two tests
// send whole lines through the line compiler instead, where command words and comma lists come in.
enum Parser { Zprint, Znew, Zwrite, Znspace, Zzdump, Ztrap, View, UserZ };

// Gives the parsers one signature for use from tables. CompileUserZCommand differs from the rest:
// its text starts with the command word, and it handles the postconditional and the whole comma
// list itself. The others start at the first character of one argument and stop behind it.
int64_t RunParser(Parser p, CompileContext& ctx) {
  switch (p) {
    case Zprint: return ParseZprintArgument(ctx);
    case Znew: return ParseZnewArgument(ctx);
    case Zwrite: return ParseZwriteArgument(ctx);
    case Znspace: return ParseZnspaceArgument(ctx);
    case Zzdump: return ParseZzdumpArgument(ctx);
    case Ztrap: return ParseZtrapArgument(ctx);
    case View: return ParseViewArgument(ctx);
    case UserZ: return CompileUserZCommand(ctx);
  }
  // Reached only by a value outside the enum. With no default label a compiler can warn about a
  // forgotten enumerator, and -99 can match neither a consumed count nor the 0 of a failed
  // argument, so such a row would fail.
  return -99;
}

// These words label failure messages. Keep the switch in step with the enum, as a forgotten case
// would show up there as a bare question mark.
const char* ParserName(Parser p) {
  switch (p) {
    case Zprint: return "ZPRINT";
    case Znew: return "ZNEW";
    case Zwrite: return "ZWRITE";
    case Znspace: return "ZNSPACE";
    case Zzdump: return "ZZDUMP";
    case Ztrap: return "ZTRAP";
    case View: return "VIEW";
    case UserZ: return "user Z";
  }
  return "?";
}

// n values "1:1:...:1".
std::string ViewValues(int n) {
  std::string s;
  // The first value has no colon before it, so n values take 2n - 1 characters, 127 for 64. An n
  // of 0 gives an empty string.
  for (int i = 0; i < n; ++i) s += i == 0 ? "1" : ":1";
  return s;
}

// Adds no state of its own. The tests make a context per mode and text, because pool and tape
// contents left by an earlier text would shift the offsets they compare.
class ZCommandArgumentTest : public CompilerTest {};

using Golden = ParserGolden<Parser>;

// A row holds the parser, the mode, the text, the number of characters consumed and the expected
// disassembly. A listing shows the hexadecimal tape offset, the bytes, cut with two dots when
// long, and the decoded instruction. Direct mode puts a literal right behind the opcode, so int32
// 1 takes 1 + 6 bytes and code that pushes it at 0001 goes on at 0008. Routine mode stores a pool
// offset instead: in 1:2:3 the 6-byte integers lie at 0, 6 and 12.
TEST_F(ZCommandArgumentTest, GoldenListings) {
  // A ZPRINT range pushes two references of four slots each: label, offset, a slot that is null in
  // all these rows, and routine. For A+2^R:B+3 the first is A, 2, null, R. A missing end still
  // pushes four nulls, since ZPrintRange works on a pair. The end takes no routine, so A:B^R stops
  // after 3 characters and leaves ^R to the caller. A label of digits stays text: 10 is pushed as
  // a string, while the 1 in +1 is a number. When @X is the whole argument it gives
  // ZPrintIndirect; with an offset or a range behind it, it yields just a label.
  const Golden cases[] = {
      // ZPRINT: line ranges
      {Zprint, kD, "+1:+5", 5,
       "0000  6B              PushNull\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  C8              MakeEntryRefOffset\n"
       "000B  6B              PushNull\n"
       "000C  DA FF FF 05 ..  PushInlineValue 5\n"
       "0013  6B              PushNull\n"
       "0014  6B              PushNull\n"
       "0015  C8              MakeEntryRefOffset\n"
       "0016  FE 92           ZPrintRange\n"},
      {Zprint, kD, "A^R", 3,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  DA 01 00 52     PushInlineValue \"R\"\n"
       "000A  C8              MakeEntryRefOffset\n"
       "000B  6B              PushNull\n"
       "000C  6B              PushNull\n"
       "000D  6B              PushNull\n"
       "000E  6B              PushNull\n"
       "000F  C8              MakeEntryRefOffset\n"
       "0010  FE 92           ZPrintRange\n"},
      {Zprint, kD, "A+2^R:B+3", 9,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  DA FF FF 02 ..  PushInlineValue 2\n"
       "000B  6B              PushNull\n"
       "000C  DA 01 00 52     PushInlineValue \"R\"\n"
       "0010  C8              MakeEntryRefOffset\n"
       "0011  DA 01 00 42     PushInlineValue \"B\"\n"
       "0015  DA FF FF 03 ..  PushInlineValue 3\n"
       "001C  6B              PushNull\n"
       "001D  6B              PushNull\n"
       "001E  C8              MakeEntryRefOffset\n"
       "001F  FE 92           ZPrintRange\n"},
      {Zprint, kD, "A:B", 3,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  DA 01 00 42     PushInlineValue \"B\"\n"
       "000C  6B              PushNull\n"
       "000D  6B              PushNull\n"
       "000E  6B              PushNull\n"
       "000F  C8              MakeEntryRefOffset\n"
       "0010  FE 92           ZPrintRange\n"},
      {Zprint, kD, "10:20", 5,
       "0000  DA 02 00 31 30  PushInlineValue \"10\"\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  C8              MakeEntryRefOffset\n"
       "0009  DA 02 00 32 30  PushInlineValue \"20\"\n"
       "000E  6B              PushNull\n"
       "000F  6B              PushNull\n"
       "0010  6B              PushNull\n"
       "0011  C8              MakeEntryRefOffset\n"
       "0012  FE 92           ZPrintRange\n"},
      {Zprint, kD, "+1^R", 4,
       "0000  6B              PushNull\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  6B              PushNull\n"
       "0009  DA 01 00 52     PushInlineValue \"R\"\n"
       "000D  C8              MakeEntryRefOffset\n"
       "000E  6B              PushNull\n"
       "000F  6B              PushNull\n"
       "0010  6B              PushNull\n"
       "0011  6B              PushNull\n"
       "0012  C8              MakeEntryRefOffset\n"
       "0013  FE 92           ZPrintRange\n"},
      {Zprint, kD, "^R", 2,
       "0000  6B              PushNull\n"
       "0001  6B              PushNull\n"
       "0002  6B              PushNull\n"
       "0003  DA 01 00 52     PushInlineValue \"R\"\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  6B              PushNull\n"
       "000B  6B              PushNull\n"
       "000C  C8              MakeEntryRefOffset\n"
       "000D  FE 92           ZPrintRange\n"},
      {Zprint, kD, "A:@X", 4,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "000C  F1              TakeValue\n"
       "000D  C1              LabelIndirect\n"
       "000E  6B              PushNull\n"
       "000F  6B              PushNull\n"
       "0010  6B              PushNull\n"
       "0011  C8              MakeEntryRefOffset\n"
       "0012  FE 92           ZPrintRange\n"},
      {Zprint, kD, "A:@X+1", 6,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "000C  F1              TakeValue\n"
       "000D  C1              LabelIndirect\n"
       "000E  DA FF FF 01 ..  PushInlineValue 1\n"
       "0015  6B              PushNull\n"
       "0016  6B              PushNull\n"
       "0017  C8              MakeEntryRefOffset\n"
       "0018  FE 92           ZPrintRange\n"},
      {Zprint, kD, "A:B^R", 3,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  DA 01 00 42     PushInlineValue \"B\"\n"
       "000C  6B              PushNull\n"
       "000D  6B              PushNull\n"
       "000E  6B              PushNull\n"
       "000F  C8              MakeEntryRefOffset\n"
       "0010  FE 92           ZPrintRange\n"},
      {Zprint, kD, "A,B", 1,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  6B              PushNull\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  6B              PushNull\n"
       "000B  6B              PushNull\n"
       "000C  C8              MakeEntryRefOffset\n"
       "000D  FE 92           ZPrintRange\n"},
      {Zprint, kR, "+1:+5", 5,
       "0000  6B              PushNull\n"
       "0001  01 00           PushPoolByte [0]=1\n"
       "0003  6B              PushNull\n"
       "0004  6B              PushNull\n"
       "0005  C8              MakeEntryRefOffset\n"
       "0006  6B              PushNull\n"
       "0007  01 06           PushPoolByte [6]=5\n"
       "0009  6B              PushNull\n"
       "000A  6B              PushNull\n"
       "000B  C8              MakeEntryRefOffset\n"
       "000C  FE 92           ZPrintRange\n"},
      {Zprint, kR, "A^R", 3,
       "0000  01 00           PushPoolByte [0]=\"A\"\n"
       "0002  6B              PushNull\n"
       "0003  6B              PushNull\n"
       "0004  01 03           PushPoolByte [3]=\"R\"\n"
       "0006  C8              MakeEntryRefOffset\n"
       "0007  6B              PushNull\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  6B              PushNull\n"
       "000B  C8              MakeEntryRefOffset\n"
       "000C  FE 92           ZPrintRange\n"},
      {Zprint, kR, "A:B+3", 5,
       "0000  01 00           PushPoolByte [0]=\"A\"\n"
       "0002  6B              PushNull\n"
       "0003  6B              PushNull\n"
       "0004  6B              PushNull\n"
       "0005  C8              MakeEntryRefOffset\n"
       "0006  01 03           PushPoolByte [3]=\"B\"\n"
       "0008  01 06           PushPoolByte [6]=3\n"
       "000A  6B              PushNull\n"
       "000B  6B              PushNull\n"
       "000C  C8              MakeEntryRefOffset\n"
       "000D  FE 92           ZPrintRange\n"},
      // ZPRINT: argument indirection, and "@" inside a reference
      {Zprint, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 93           ZPrintIndirect\n"},
      {Zprint, kD, "@X,B", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 93           ZPrintIndirect\n"},
      {Zprint, kD, "@X W 1", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 93           ZPrintIndirect\n"},
      {Zprint, kD, "@X:+2", 5,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  6B              PushNull\n"
       "0009  C8              MakeEntryRefOffset\n"
       "000A  6B              PushNull\n"
       "000B  DA FF FF 02 ..  PushInlineValue 2\n"
       "0012  6B              PushNull\n"
       "0013  6B              PushNull\n"
       "0014  C8              MakeEntryRefOffset\n"
       "0015  FE 92           ZPrintRange\n"},
      {Zprint, kD, "@X+1", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  6B              PushNull\n"
       "000E  6B              PushNull\n"
       "000F  C8              MakeEntryRefOffset\n"
       "0010  6B              PushNull\n"
       "0011  6B              PushNull\n"
       "0012  6B              PushNull\n"
       "0013  6B              PushNull\n"
       "0014  C8              MakeEntryRefOffset\n"
       "0015  FE 92           ZPrintRange\n"},
      {Zprint, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 93           ZPrintIndirect\n"},
      // ZNEW
      {Znew, kD, "A", 1,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  FE 87           ZNew\n"},
      {Znew, kD, "(A,B)", 5,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  E5 01 00 42     PushLocalRefInline \"B\"\n"
       "0008  FE 89 02        ZNewList 2\n"},
      {Znew, kD, "(A)", 3,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  FE 89 01        ZNewList 1\n"},
      {Znew, kD, "(A,@B)", 6,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  EF 01 00 42     PushLocalValueInline \"B\"\n"
       "0008  F1              TakeValue\n"
       "0009  91              LocalNameIndirect\n"
       "000A  FE 89 02        ZNewList 2\n"},
      {Znew, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 88           ZNewIndirect\n"},
      {Znew, kD, "@X,B", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 88           ZNewIndirect\n"},
      {Znew, kD, "A(1)", 1,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  FE 87           ZNew\n"},
      {Znew, kR, "A", 1,
       "0000  1E 00           PushLocalRefByte [0]=\"A\"\n"
       "0002  FE 87           ZNew\n"},
      {Znew, kR, "(A,B)", 5,
       "0000  1E 00           PushLocalRefByte [0]=\"A\"\n"
       "0002  1E 03           PushLocalRefByte [3]=\"B\"\n"
       "0004  FE 89 02        ZNewList 2\n"},
      {Znew, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 88           ZNewIndirect\n"},
      // ZWRITE
      {Zwrite, kD, "X", 1,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  FE 2A           ZWriteRef\n"},
      {Zwrite, kD, "X(1)", 4,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  FE 2A           ZWriteRef\n"},
      {Zwrite, kD, "^G(1)", 5,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  FE 2A           ZWriteRef\n"},
      {Zwrite, kD, "^(1)", 4,
       "0000  9F              PushNakedRef\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  23 01           AddSubscripts 1\n"
       "000A  FE 2A           ZWriteRef\n"},
      {Zwrite, kD, "^|\"U\"|G", 7,
       "0000  DA 01 00 55     PushInlineValue \"U\"\n"
       "0004  E3 01 00 47     PushEnvGlobalRefInline \"G\"\n"
       "0008  FE 2A           ZWriteRef\n"},
      {Zwrite, kD, "^$ROUTINE(\"X\")", 14,
       "0000  E4 07 00 52 ..  PushSsvnNameInline \"ROUTINE\"\n"
       "000A  DA 01 00 58     PushInlineValue \"X\"\n"
       "000E  23 01           AddSubscripts 1\n"
       "0010  FE 2A           ZWriteRef\n"},
      {Zwrite, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 81           ZWriteIndirect\n"},
      {Zwrite, kD, "@X@(1)", 6,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  21 01           AddIndirectSubscripts 1\n"
       "000E  FE 2A           ZWriteRef\n"},
      {Zwrite, kD, "X,Y", 1,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  FE 2A           ZWriteRef\n"},
      {Zwrite, kR, "X", 1,
       "0000  1E 00           PushLocalRefByte [0]=\"X\"\n"
       "0002  FE 2A           ZWriteRef\n"},
      {Zwrite, kR, "^G(1)", 5,
       "0000  A0 00           PushGlobalRefByte [0]=\"G\"\n"
       "0002  01 03           PushPoolByte [3]=1\n"
       "0004  23 01           AddSubscripts 1\n"
       "0006  FE 2A           ZWriteRef\n"},
      {Zwrite, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 81           ZWriteIndirect\n"},
      // ZNSPACE, ZZDUMP, ZTRAP
      {Znspace, kD, "\"USER\"", 6,
       "0000  DA 04 00 55 ..  PushInlineValue \"USER\"\n"
       "0007  FE 18           ZNspace\n"},
      {Znspace, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 80           ZNspaceIndirect\n"},
      {Znspace, kD, "@X_1", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  F1              TakeValue\n"
       "0007  DA FF FF 01 ..  PushInlineValue 1\n"
       "000E  0E              Concatenate\n"
       "000F  FE 18           ZNspace\n"},
      {Znspace, kR, "\"USER\"", 6,
       "0000  01 00           PushPoolByte [0]=\"USER\"\n"
       "0002  FE 18           ZNspace\n"},
      {Znspace, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 80           ZNspaceIndirect\n"},
      {Zzdump, kD, "A_\"B\"", 5,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  F1              TakeValue\n"
       "0005  DA 01 00 42     PushInlineValue \"B\"\n"
       "0009  0E              Concatenate\n"
       "000A  FE 40           ZzDump\n"},
      {Zzdump, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 79           ZzDumpIndirect\n"},
      {Zzdump, kR, "1+2", 3,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  01 06           PushPoolByte [6]=2\n"
       "0004  0F              Add\n"
       "0005  FE 40           ZzDump\n"},
      {Zzdump, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 79           ZzDumpIndirect\n"},
      {Ztrap, kD, "\"ERR\"", 5,
       "0000  DA 03 00 45 ..  PushInlineValue \"ERR\"\n"
       "0006  FE 83           ZTrap\n"},
      {Ztrap, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 82           ZTrapIndirect\n"},
      {Ztrap, kD, "\"E\",2", 3,
       "0000  DA 01 00 45     PushInlineValue \"E\"\n"
       "0004  FE 83           ZTrap\n"},
      {Ztrap, kR, "\"ERR\"", 5,
       "0000  01 00           PushPoolByte [0]=\"ERR\"\n"
       "0002  FE 83           ZTrap\n"},
      {Ztrap, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 82           ZTrapIndirect\n"},
      // VIEW
      {View, kD, "1:2:3", 5,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA FF FF 02 ..  PushInlineValue 2\n"
       "000E  DA FF FF 03 ..  PushInlineValue 3\n"
       "0015  FE 62 03        ViewCommand 3\n"},
      {View, kD, "1", 1,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  FE 62 01        ViewCommand 1\n"},
      {View, kD, "A+1:\"x\"", 7,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  F1              TakeValue\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  0F              Add\n"
       "000D  DA 01 00 78     PushInlineValue \"x\"\n"
       "0011  FE 62 02        ViewCommand 2\n"},
      {View, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 60           ViewIndirect\n"},
      {View, kD, "@X:1", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  F1              TakeValue\n"
       "0007  DA FF FF 01 ..  PushInlineValue 1\n"
       "000E  FE 62 02        ViewCommand 2\n"},
      {View, kD, "1:2 W 1", 3,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA FF FF 02 ..  PushInlineValue 2\n"
       "000E  FE 62 02        ViewCommand 2\n"},
      {View, kR, "1:2:3", 5,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  01 06           PushPoolByte [6]=2\n"
       "0004  01 0C           PushPoolByte [12]=3\n"
       "0006  FE 62 03        ViewCommand 3\n"},
      {View, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 60           ViewIndirect\n"},
      // user-defined Z commands
      {UserZ, kD, "ZFOO", 4,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  0A              DoEntryRef\n"},
      {UserZ, kD, "ZFOO 1,2", 8,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  DA FF FF 01 ..  PushInlineValue 1\n"
       "0010  C4              ActualByValue\n"
       "0011  C6 01           ActualListEnd 1\n"
       "0013  0A              DoEntryRef\n"
       "0014  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "001B  FE 7C           UserZCommand\n"
       "001D  DA FF FF 02 ..  PushInlineValue 2\n"
       "0024  C4              ActualByValue\n"
       "0025  C6 01           ActualListEnd 1\n"
       "0027  0A              DoEntryRef\n"},
      {UserZ, kD, "zFoo X", 6,
       "0000  DA 04 00 7A ..  PushInlineValue \"zFoo\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "000D  F1              TakeValue\n"
       "000E  C4              ActualByValue\n"
       "000F  C6 01           ActualListEnd 1\n"
       "0011  0A              DoEntryRef\n"},
      {UserZ, kD, "ZFOO ", 4,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  0A              DoEntryRef\n"},
      {UserZ, kD, "ZFOO ;c", 4,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  0A              DoEntryRef\n"},
      {UserZ, kD, "ZFOO  W 1", 4,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  0A              DoEntryRef\n"},
      {UserZ, kD, "ZFOO 1 W 2", 6,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  DA FF FF 01 ..  PushInlineValue 1\n"
       "0010  C4              ActualByValue\n"
       "0011  C6 01           ActualListEnd 1\n"
       "0013  0A              DoEntryRef\n"},
      {UserZ, kD, "ZFOO 1)", 6,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  DA FF FF 01 ..  PushInlineValue 1\n"
       "0010  C4              ActualByValue\n"
       "0011  C6 01           ActualListEnd 1\n"
       "0013  0A              DoEntryRef\n"},
      {UserZ, kD, "ZFOO:X", 6,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  42 0C 00        PostCondition +12 -> 0012\n"
       "0008  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "000F  FE 7C           UserZCommand\n"
       "0011  0A              DoEntryRef\n"},
      {UserZ, kD, "ZFOO:X 1", 8,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  42 16 00        PostCondition +22 -> 001C\n"
       "0008  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "000F  FE 7C           UserZCommand\n"
       "0011  DA FF FF 01 ..  PushInlineValue 1\n"
       "0018  C4              ActualByValue\n"
       "0019  C6 01           ActualListEnd 1\n"
       "001B  0A              DoEntryRef\n"},
      {UserZ, kD, "ZFOO:X ;c", 6,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  42 0C 00        PostCondition +12 -> 0012\n"
       "0008  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "000F  FE 7C           UserZCommand\n"
       "0011  0A              DoEntryRef\n"},
      {UserZ, kR, "ZFOO", 4,
       "0000  01 00           PushPoolByte [0]=\"ZFOO\"\n"
       "0002  FE 7C           UserZCommand\n"
       "0004  0A              DoEntryRef\n"},
      {UserZ, kR, "ZFOO 1,2", 8,
       "0000  01 00           PushPoolByte [0]=\"ZFOO\"\n"
       "0002  FE 7C           UserZCommand\n"
       "0004  01 06           PushPoolByte [6]=1\n"
       "0006  C4              ActualByValue\n"
       "0007  C6 01           ActualListEnd 1\n"
       "0009  0A              DoEntryRef\n"
       "000A  01 00           PushPoolByte [0]=\"ZFOO\"\n"
       "000C  FE 7C           UserZCommand\n"
       "000E  01 0C           PushPoolByte [12]=2\n"
       "0010  C4              ActualByValue\n"
       "0011  C6 01           ActualListEnd 1\n"
       "0013  0A              DoEntryRef\n"},
      {UserZ, kR, "ZFOO:X 1", 8,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  42 0C 00        PostCondition +12 -> 0010\n"
       "0006  01 03           PushPoolByte [3]=\"ZFOO\"\n"
       "0008  FE 7C           UserZCommand\n"
       "000A  01 09           PushPoolByte [9]=1\n"
       "000C  C4              ActualByValue\n"
       "000D  C6 01           ActualListEnd 1\n"
       "000F  0A              DoEntryRef\n"},
  };
  // The later rows make the same split: @X alone gives an Indirect instruction, while @X:1 in VIEW
  // or @X_1 in ZNSPACE uses it as one value among others. Parentheses decide the ZNEW form, so (A)
  // gives ZNewList 1 and not ZNew. ZFOO 1,2 calls the user command twice, pushing the name each
  // time, though routine mode keeps it once at pool offset 0. A PostCondition distance counts from
  // its own operand: with the opcode at 0005 the operand is at 0006, and 6 + 12 = 18 is shown as
  // 0012.
  for (const Golden& c : cases) ExpectGolden(c);
}

// Arguments that do not compile are answered with 0 and the source
// position, the tape position and the tape length as on entry, so that the
// command compiler can raise its own SYNTAX.
TEST_F(ZCommandArgumentTest, FailingArgumentsAreRestored) {
  // No expected count is needed, as each row has to give 0. User-defined commands have no rows
  // here, because a bad argument of theirs raises an error instead; UserZSyntaxErrors covers them.
  struct Case {
    Parser parser;
    const char* text;
  };
  // Many rows cut an argument off where something must follow: A: lacks the end of the range, A+
  // the number, (A, the next name and 1: the next value. A valid front part does not help; the
  // answer is still 0, and code emitted for that part has to go. Empty text fails too, so the
  // argumentless forms of ZPRINT, ZNEW and ZWRITE are left to the command compilers. A leading
  // blank is not skipped, and ZNEW takes local names only, so ^G fails.
  const Case cases[] = {
      {Zprint, ""}, {Zprint, ":"}, {Zprint, "A:"}, {Zprint, "A:+"}, {Zprint, "+"},
      {Zprint, "+:1"}, {Zprint, "@"}, {Zprint, "@)"}, {Zprint, "A:B+"}, {Zprint, "A:^R"},
      {Zprint, "A+"}, {Zprint, "A^"}, {Zprint, ")"}, {Zprint, " A"}, {Zprint, "A:@"},
      {Znew, ""}, {Znew, "1"}, {Znew, "@"}, {Znew, "(A"}, {Znew, "(A,"}, {Znew, "(A,)"},
      {Znew, "()"}, {Znew, "(A B)"}, {Znew, "(1)"}, {Znew, "^G"}, {Znew, "\"A\""},
      {Zwrite, ""}, {Zwrite, "1"}, {Zwrite, "\"A\""}, {Zwrite, "@"}, {Zwrite, "$X"},
      {Zwrite, "^$LOCK"}, {Zwrite, "X(1,"}, {Zwrite, "X(,)"}, {Zwrite, " X"},
      {Znspace, ""}, {Znspace, ")"}, {Znspace, "@"}, {Znspace, "@)"}, {Znspace, " 1"},
      {Zzdump, ""}, {Zzdump, ","}, {Zzdump, "@"},
      {Ztrap, ""}, {Ztrap, ":"}, {Ztrap, "@"},
      {View, ""}, {View, ":1"}, {View, "1:"}, {View, "1::2"}, {View, "1:2:"}, {View, "@"},
      {View, "@:1"}, {View, " 1"},
  };
  // The two modes emit code of different length for the same text, so the rollback is tried in
  // both. One PushNull stands for the earlier code: on an empty tape, cutting back to the entry
  // length and clearing the tape would look the same, but clearing would wipe out the arguments
  // compiled before this one.
  for (int64_t mode : {kD, kR}) {
    // code of earlier arguments stays
    for (const Case& c : cases) ExpectNoArgument(c.parser, mode, c.text, 0, Op::PushNull);
  }
}

// Errors raised inside a reference reach the caller unchanged.
TEST_F(ZCommandArgumentTest, ReferenceErrorsPassThrough) {
  // The subscript list of this global reference is never closed. That raises from
  // orx_parser_utils, whereas the local X(1, in the table of the previous test just gives 0. So a
  // malformed reference can end in either way, and a caller that tests only for 0 must still let
  // the error through.
  for (int64_t mode : {kD, kR}) {
    auto ctx = NewContext(mode);
    SetSourceLine(*ctx, Str("^G(1"));
    ExpectRaise([&] { ParseZwriteArgument(*ctx); }, ZErrorCode::Syntax, "orx_parser_utils*988");
  }
}

// A parenthesised ZNEW list takes 255 names; a 256th makes it fail.
TEST_F(ZCommandArgumentTest, ZnewNameLimit) {
  // Builds (A0,A1,...) with a number in each name to keep the names distinct. For 255 names the
  // text is 1,166 characters long: 655 digits, 255 letters, 254 commas and 2 parentheses. The
  // parser's count has to cover both parentheses as well.
  auto names = [](int n) {
    std::string s = "(";
    for (int i = 0; i < n; ++i) s += (i == 0 ? "A" : ",A") + std::to_string(i);
    return s + ")";
  };
  for (int64_t mode : {kD, kR}) {
    SCOPED_TRACE(mode == kD ? "direct" : "routine");
    // 255 is the largest count that fits the single operand byte of ZNewList; 256 would wrap to 0
    // there.
    const std::string at = names(255);
    auto ctx = NewContext(mode);
    SetSourceLine(*ctx, Str(at));
    EXPECT_EQ(ParseZnewArgument(*ctx), static_cast<int64_t>(at.size()));
    // The next checks read backwards from the end of the tape. With fewer than three bytes they
    // would read in front of it, so a short tape has to stop the test here, which EXPECT would not
    // do.
    ASSERT_GE(ctx->lineTape.length, 3u);
    const uint8_t* end = ctx->lineTape.bytes + ctx->lineTape.length;
    // ZNewList is a second-level instruction: a prefix byte, then its code from OpFe, then the
    // count. The prefix is the FE of the listings, where a list of two reads FE 89 02.
    EXPECT_EQ(end[-3], static_cast<uint8_t>(Op::SecondLevel));
    EXPECT_EQ(end[-2], static_cast<uint8_t>(OpFe::ZNewList));
    EXPECT_EQ(end[-1], 255);

    const std::string over = names(256);
    // A second context keeps the code of the accepted list out of the way, so a full rollback can
    // be checked as a tape length of exactly 0.
    auto ctx2 = NewContext(mode);
    SetSourceLine(*ctx2, Str(over));
    // A0 to A254 are valid and come before the name that breaks the limit, so this checks that a
    // long stretch of accepted names is undone too: the position returns to the first character
    // and none of their code stays.
    EXPECT_EQ(ParseZnewArgument(*ctx2), 0);
    EXPECT_EQ(ctx2->sourcePosition, StringData(ctx2->sourceLine));
    EXPECT_EQ(ctx2->lineTape.length, 0u);
  }
}

// One VIEW argument takes 64 values; a ":" after the 64th raises SYNTAX
// with no detail from the VIEW parser's own place.
TEST_F(ZCommandArgumentTest, ViewValueLimit) {
  for (int64_t mode : {kD, kR}) {
    SCOPED_TRACE(mode == kD ? "direct" : "routine");
    const std::string at = ViewValues(64);
    auto ctx = NewContext(mode);
    // The command behind the values shows that a full argument may end normally: the 127
    // characters of 64 values are consumed, and the blank is left for the caller. Reaching 64 is
    // no error in itself; only a further colon is.
    SetSourceLine(*ctx, Str(at + " W 1"));
    EXPECT_EQ(ParseViewArgument(*ctx), static_cast<int64_t>(at.size()));
    const uint8_t* end = ctx->lineTape.bytes + ctx->lineTape.length;
    // The same three-byte shape as for ZNewList, with the number of values in the last byte. The
    // values are pushed one after another ahead of the instruction, so this count is what tells
    // how many of them belong to it.
    EXPECT_EQ(end[-3], static_cast<uint8_t>(Op::SecondLevel));
    EXPECT_EQ(end[-2], static_cast<uint8_t>(OpFe::ViewCommand));
    EXPECT_EQ(end[-1], 64);

    // The limit is applied at the colon, before the text behind it matters. That is why all three
    // texts raise: the first has a proper 65th value, the second ends after the colon, and the
    // third goes on with a parenthesis that is no expression. With fewer values a dangling colon,
    // as in 1:2:, gives 0 and leaves the error to the command compiler. Here no answer comes back,
    // so position and tape are not compared.
    for (const std::string& over : {ViewValues(65), at + ":", at + ":)"}) {
      SCOPED_TRACE(over.size());
      auto ctx2 = NewContext(mode);
      SetSourceLine(*ctx2, Str(over));
      ExpectRaise([&] { ParseViewArgument(*ctx2); }, ZErrorCode::Syntax, "orx_parser_view*70");
      // Comparing the whole text, and not searching in it, proves that no detail such as :VIEW:
      // and no source line was added.
      EXPECT_EQ(TextOf(GetZError()), "<SYNTAX>");
    }
  }
}

// A command word that is not a Z name is not a user-defined Z command.
TEST_F(ZCommandArgumentTest, UserZNeedsZName) {
  for (int64_t mode : {kD, kR}) {
    // The first character decides. It must be a Z in either case, as zFoo in the golden rows
    // shows, so %ZFOO and AZ fail although they contain a Z, and 1Z fails on its digit. A leading
    // blank is not skipped, and empty text has no word at all.
    for (const char* text : {"", "W 1", "%ZFOO", "1Z", " ZFOO", "AZ"}) {
      SCOPED_TRACE(Trace(ParserName(UserZ), text, mode));
      auto ctx = NewContext(mode);
      SetSourceLine(*ctx, Str(text));
      // The answer is 0 and not an error because the word may be another command, as W is, and the
      // caller can go on from an untouched position. Once a Z name has been read, trouble raises
      // SYNTAX instead, as the next test shows.
      EXPECT_EQ(CompileUserZCommand(*ctx), 0);
      EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine));
      EXPECT_EQ(ctx->lineTape.length, 0u);
    }
  }
}

TEST_F(ZCommandArgumentTest, UserZSyntaxErrors) {
  struct Case {
    const char* text;
    const char* place;
    int64_t position;  // where the source position is left
  };
  // A name takes at most 31 characters, so the 32nd is left over and counts as a non-blank behind
  // the name; hence the expected position 31. The string has to live as long as the table, because
  // its row keeps only the c_str pointer.
  const std::string tooLong = "Z" + std::string(31, 'A');  // 32 characters
  // Up to the blank behind the word, the position stays at the character that did not fit.
  // ZFOO:X,1 stops at 6, past the postconditional, while in ZFOO: no expression follows and the
  // position falls back to the colon at 4. After the blank, a bad argument sends it back to 0,
  // even when an earlier one compiled, as in ZFOO 1,,2. A blank right after a comma is no argument
  // either. ZFOO 1) is not among the errors: without a comma the list just ends there, and the
  // golden rows consume 6 characters.
  const Case cases[] = {
      // a character that is not a blank after the name (and postconditional)
      {"ZFOO,1", "orx_parser*3559", 4},
      {"ZFOO(1)", "orx_parser*3559", 4},
      {"ZFOO;c", "orx_parser*3559", 4},
      {"ZFOO:", "orx_parser*3559", 4},
      {"ZFOO: 1", "orx_parser*3559", 4},
      {"ZFOO:X,1", "orx_parser*3559", 6},
      {"ZFOO:)", "orx_parser*3559", 4},
      {tooLong.c_str(), "orx_parser*3559", 31},
      // an argument that is not an expression: the position goes back to the word
      {"ZFOO )", "orx_parser*3619", 0},
      {"ZFOO 1,", "orx_parser*3619", 0},
      {"ZFOO 1,,2", "orx_parser*3619", 0},
      {"ZFOO 1, 2", "orx_parser*3619", 0},
      {"ZFOO:X ,", "orx_parser*3619", 0},
  };
  for (int64_t mode : {kD, kR}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Trace(ParserName(UserZ), c.text, mode));
      // A raise can leave the position in the middle of the line, so each row gets a context of
      // its own and does not start from the remains of the last one.
      auto ctx = NewContext(mode);
      SetSourceLine(*ctx, Str(c.text));
      ExpectRaise([&] { CompileUserZCommand(*ctx); }, ZErrorCode::Syntax, c.place);
      // The message carries the whole source line after the star, not just the rest from the
      // failing position, so its form is the same for both places.
      EXPECT_EQ(TextOf(GetZError()), std::string("<SYNTAX> :ZCOMMAND: *") + c.text);
      // Unlike an answer of 0, a raise does not promise the starting position. Subtracting the
      // start of the line turns the pointer into a character offset that the table can hold.
      EXPECT_EQ(ctx->sourcePosition - StringData(ctx->sourceLine), c.position);
    }
  }
}

// Whole lines: the Z commands, VIEW and user-defined Z commands as the line
// compiler reaches them.
TEST_F(ZCommandArgumentTest, GoldenLines) {
  // The number after the text is the length of the whole line, as the line compiler consumes
  // everything, a trailing comment included: ZFOO ;c gives 7 here, where the direct call gave 4.
  // Commands without arguments have instructions of their own, ZPrintAll, ZNewAll and
  // WriteAllLocals, since the argument parsers answer empty text with 0. A comma list yields one
  // instruction per argument, so in V 1:2:3,@X ViewCommand 3 is complete before the code for
  // ViewIndirect starts.
  const LineGolden cases[] = {
      {kD, "ZP", 2,
       "0000  FE 91           ZPrintAll\n"
       "0002  CD              EndOfLine\n"},
      {kD, "ZP +1:+5", 8,
       "0000  6B              PushNull\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  C8              MakeEntryRefOffset\n"
       "000B  6B              PushNull\n"
       "000C  DA FF FF 05 ..  PushInlineValue 5\n"
       "0013  6B              PushNull\n"
       "0014  6B              PushNull\n"
       "0015  C8              MakeEntryRefOffset\n"
       "0016  FE 92           ZPrintRange\n"
       "0018  CD              EndOfLine\n"},
      {kD, "ZPRINT A^R,@X", 13,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  DA 01 00 52     PushInlineValue \"R\"\n"
       "000A  C8              MakeEntryRefOffset\n"
       "000B  6B              PushNull\n"
       "000C  6B              PushNull\n"
       "000D  6B              PushNull\n"
       "000E  6B              PushNull\n"
       "000F  C8              MakeEntryRefOffset\n"
       "0010  FE 92           ZPrintRange\n"
       "0012  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0016  F1              TakeValue\n"
       "0017  FE 93           ZPrintIndirect\n"
       "0019  CD              EndOfLine\n"},
      {kD, "ZNEW (A,B)", 10,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  E5 01 00 42     PushLocalRefInline \"B\"\n"
       "0008  FE 89 02        ZNewList 2\n"
       "000B  CD              EndOfLine\n"},
      {kD, "ZNEW A", 6,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  FE 87           ZNew\n"
       "0006  CD              EndOfLine\n"},
      {kD, "ZNEW", 4,
       "0000  FE 86           ZNewAll\n"
       "0002  CD              EndOfLine\n"},
      {kD, "ZW ^G(1)", 8,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  FE 2A           ZWriteRef\n"
       "000F  CD              EndOfLine\n"},
      {kD, "ZW", 2,
       "0000  09              WriteAllLocals\n"
       "0001  CD              EndOfLine\n"},
      {kD, "ZN \"USER\"", 9,
       "0000  DA 04 00 55 ..  PushInlineValue \"USER\"\n"
       "0007  FE 18           ZNspace\n"
       "0009  CD              EndOfLine\n"},
      {kD, "ZZDUMP X", 8,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 40           ZzDump\n"
       "0007  CD              EndOfLine\n"},
      {kD, "ZT:X \"E\"", 8,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  42 08 00        PostCondition +8 -> 000E\n"
       "0008  DA 01 00 45     PushInlineValue \"E\"\n"
       "000C  FE 83           ZTrap\n"
       "000E  CD              EndOfLine\n"},
      {kD, "V 1:2:3,@X", 10,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA FF FF 02 ..  PushInlineValue 2\n"
       "000E  DA FF FF 03 ..  PushInlineValue 3\n"
       "0015  FE 62 03        ViewCommand 3\n"
       "0018  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "001C  F1              TakeValue\n"
       "001D  FE 60           ViewIndirect\n"
       "001F  CD              EndOfLine\n"},
      {kD, "ZFOO", 4,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  0A              DoEntryRef\n"
       "000A  CD              EndOfLine\n"},
      {kD, "ZFOO 1,2 W 3", 12,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  DA FF FF 01 ..  PushInlineValue 1\n"
       "0010  C4              ActualByValue\n"
       "0011  C6 01           ActualListEnd 1\n"
       "0013  0A              DoEntryRef\n"
       "0014  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "001B  FE 7C           UserZCommand\n"
       "001D  DA FF FF 02 ..  PushInlineValue 2\n"
       "0024  C4              ActualByValue\n"
       "0025  C6 01           ActualListEnd 1\n"
       "0027  0A              DoEntryRef\n"
       "0028  DA FF FF 03 ..  PushInlineValue 3\n"
       "002F  04              WriteValue\n"
       "0030  CD              EndOfLine\n"},
      {kD, "ZFOO ;c", 7,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7C           UserZCommand\n"
       "0009  0A              DoEntryRef\n"
       "000A  CD              EndOfLine\n"},
      {kD, "ZFOO:X 1", 8,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  42 16 00        PostCondition +22 -> 001C\n"
       "0008  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "000F  FE 7C           UserZCommand\n"
       "0011  DA FF FF 01 ..  PushInlineValue 1\n"
       "0018  C4              ActualByValue\n"
       "0019  C6 01           ActualListEnd 1\n"
       "001B  0A              DoEntryRef\n"
       "001C  CD              EndOfLine\n"},
      {kR, "ZFOO 1,2", 8,
       "0000  01 00           PushPoolByte [0]=\"ZFOO\"\n"
       "0002  FE 7C           UserZCommand\n"
       "0004  01 06           PushPoolByte [6]=1\n"
       "0006  C4              ActualByValue\n"
       "0007  C6 01           ActualListEnd 1\n"
       "0009  0A              DoEntryRef\n"
       "000A  01 00           PushPoolByte [0]=\"ZFOO\"\n"
       "000C  FE 7C           UserZCommand\n"
       "000E  01 0C           PushPoolByte [12]=2\n"
       "0010  C4              ActualByValue\n"
       "0011  C6 01           ActualListEnd 1\n"
       "0013  0A              DoEntryRef\n"
       "0014  CD              EndOfLine\n"},
      {kR, "V 1:2:3", 7,
       "0000  01 00           PushPoolByte [0]=1\n"
       "0002  01 06           PushPoolByte [6]=2\n"
       "0004  01 0C           PushPoolByte [12]=3\n"
       "0006  FE 62 03        ViewCommand 3\n"
       "0009  CD              EndOfLine\n"},
  };
  // A postconditional jumps past the code of its command, which in these rows leads to EndOfLine:
  // in ZT:X the operand at 0006 plus 8 gives 000E, and in ZFOO:X 1 the operand at 0006 plus 22
  // gives 001C. EndOfLine is therefore reached whether or not the condition holds. ZFOO 1,2 W 3
  // checks the hand-over between commands: the comma list ends at the blank, and the code for W
  // follows directly behind the second DoEntryRef.
  ExpectLines(cases);
}

// Failing arguments reach the command compilers, which raise SYNTAX with
// their own detail; the user-defined commands raise "ZCOMMAND".
TEST_F(ZCommandArgumentTest, LineErrors) {
  // A row gives only the detail word; SyntaxText combines it with the line to form the full
  // message. The place matters as much as the text, because it tells which compiler raised the
  // error.
  struct Case {
    const char* text;
    const char* place;
    const char* detail;
  };
  // For ZP 1: and V 1::2 the argument parser just answers 0; the place in orx_parser shows that
  // the command compiler raised the error, with the full name ZPRINT even for the short word ZP.
  // ZP A,: fails in its second argument, after the first has compiled. The ZFOO rows keep the two
  // places of the direct calls, 3559 for what follows the word and 3619 for an argument. W 1 ZBAR:
  // checks that the same error comes when another command stands before the user-defined one.
  const Case cases[] = {
      {"ZP 1:", "orx_parser*3860", "ZPRINT"},
      {"ZP A,:", "orx_parser*3860", "ZPRINT"},
      {"ZNEW 1", "orx_parser*3945", "ZNEW"},
      {"ZNEW (A,1)", "orx_parser*3945", "ZNEW"},
      {"ZW 1", "orx_parser*4033", "ZWRITE"},
      {"ZN )", "orx_parser*3694", "ZNSPACE"},
      {"ZZDUMP )", "orx_parser*3745", "ZZDUMP"},
      {"ZT )", "orx_parser*4138", "ZTRAP"},
      {"V )", "orx_parser*2813", "VIEW"},
      {"V 1::2", "orx_parser*2813", "VIEW"},
      {"ZFOO,1", "orx_parser*3559", "ZCOMMAND"},
      {"ZFOO 1,)", "orx_parser*3619", "ZCOMMAND"},
      {"W 1 ZBAR:", "orx_parser*3559", "ZCOMMAND"},
  };
  // Places and messages do not depend on where literals are stored, so both modes share the
  // expectations. The line with 65 values stands apart from the table because its text is built at
  // run time and its error has no detail. It comes from the VIEW parser itself, and its place and
  // bare text must reach the caller; compare V 1::2, where the answer 0 makes the command compiler
  // raise with the detail VIEW.
  for (int64_t mode : {kD, kR}) {
    for (const Case& c : cases) {
      ExpectLineError(mode, c.text, c.place, SyntaxText(c.detail, c.text));
    }
    // 65 values in one VIEW argument.
    ExpectLineError(mode, "V " + ViewValues(65), "orx_parser_view*70", "<SYNTAX>");
  }
}

}  // namespace
}  // namespace orx::test
