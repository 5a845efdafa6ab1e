// The arguments of KILL, KVALUE, KSUBSCRIPTS, LOCK, MERGE and NEW, the local
// name of their name lists, and the KVALUE and KSUBSCRIPTS command
// compilers: golden listings in both compile modes with the characters
// consumed; text that is not an argument (answer below 1, position and tape
// as on entry); the limits of the exclusive name lists; the SYNTAX errors of
// the command compilers with their places and $ZERROR texts; errors of the
// reference parsers passing through; a full tape.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser_kill.h"
#include "compiler/rt_compile.h"
#include "compiler/rt_op_lenta.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

// Drives the argument parsers and the two command compilers from tables: a row names its parser by
// a value of this enum, RunParser turns the value into the call and ParserName into a label for
// failure messages. A positive answer is the number of characters consumed, an answer below 1
// means that the text is not for this parser, and some broken texts raise an error instead; the
// tests are grouped along these outcomes. The earlier tests call the parsers directly, so that
// what they leave unread shows, and the last two send whole lines through the line compiler, which
// has to deal with that rest.
enum Parser { Kill, Kvalue, Ksubscripts, Lock, Merge, New, LocalName, KvCommand, KsCommand };

// The label goes into the trace of a failing case, where the bare enum value would be a number.
// The switch has no default branch, so a compiler that warns about unhandled enum values can point
// at a new enumerator missing here. A value outside the enum falls through to the return below it,
// which keeps the function from ending without a result.
const char* ParserName(Parser p) {
  switch (p) {
    case Kill: return "KILL";
    case Kvalue: return "KVALUE";
    case Ksubscripts: return "KSUBSCRIPTS";
    case Lock: return "LOCK";
    case Merge: return "MERGE";
    case New: return "NEW";
    case LocalName: return "local name";
    case KvCommand: return "KVALUE command";
    case KsCommand: return "KSUBSCRIPTS command";
  }
  return "?";
}

// Gives parsers and command compilers one common signature, so that a single table can mix them.
// The argument parsers expect the source to start at the argument itself, such as "x" or "(a,b)",
// while the two command compilers expect the command word first, such as "KV (a)". A new
// enumerator needs a case here as well as in ParserName.
int64_t RunParser(Parser p, CompileContext& ctx) {
  switch (p) {
    case Kill: return ParseKillArgument(ctx);
    case Kvalue: return ParseKvalueArgument(ctx);
    case Ksubscripts: return ParseKsubscriptsArgument(ctx);
    case Lock: return ParseLockArgument(ctx);
    case Merge: return ParseMergeArgument(ctx);
    case New: return ParseNewArgument(ctx);
    case LocalName: return ParseLocalName(ctx);
    case KvCommand: return CompileKvalueCommand(ctx);
    case KsCommand: return CompileKsubscriptsCommand(ctx);
  }
  // Reached only by a value without a case above. No table expects -99 as an exact answer, so a
  // row with a consumed count, or with an exact 0 or -1, fails on it; but it is also below 1, so a
  // new parser should have golden rows and not just rows of rejected text.
  return -99;
}

// "(N0,N1,...)" with `count` names.
std::string NameList(int count) {
  std::string s = "(";
  // The parentheses around the conditional matter: without them the number would be appended to
  // ",N" alone and the first name would be a plain "N". As written, NameList(3) gives "(N0,N1,N2)"
  // and NameList(0) gives "()". The running number makes all names in the list different.
  for (int i = 0; i < count; ++i) s += (i == 0 ? "N" : ",N") + std::to_string(i);
  return s + ")";
}

using Golden = ParserGolden<Parser>;

// Adds nothing to CompilerTest; it gives the tests below a suite name of their own. GoogleTest
// builds a new fixture object for each TEST_F, so members of the fixture do not carry over from
// one test to the next.
class KillParserTest : public CompilerTest {};

// The three commands share one argument grammar and differ in the opcodes at the end. A plain
// reference closes with Kill, KValue or KSubscripts; a name list closes with the exclusive opcode
// and a count byte, even for one name, as "(a)" shows; and "@" with an atom as the whole argument
// closes with the indirect opcode. KILL has one-byte opcodes for the first two forms, the other
// commands have FE and a second byte, so KILL's exclusive form takes two bytes and theirs take
// three.
TEST_F(KillParserTest, KillFamilyGolden) {
  // A row holds parser, mode, source text, characters consumed and the listing. In kD names and
  // values stand in the code: E5 01 00 78 is the opcode, a 16-bit length of 1 with the low byte
  // first, and "x", so the next opcode is at 0004. In kR the code holds an offset into a pool: a
  // one-character name takes 3 bytes there and a small integer 6, so the second name of "(a,b)" is
  // at [3]. A change in either encoding moves the offsets that follow it, so listings must be
  // updated as a whole.
  const Golden cases[] = {
      {Kill, kD, "x", 1,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  93              Kill\n"},
      {Kill, kR, "x", 1,
       "0000  1E 00           PushLocalRefByte [0]=\"x\"\n"
       "0002  93              Kill\n"},
      {Kill, kD, "(a,b)", 5,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  E5 01 00 62     PushLocalRefInline \"b\"\n"
       "0008  90 02           KillExclusive 2\n"},
      {Kill, kR, "(a,b)", 5,
       "0000  1E 00           PushLocalRefByte [0]=\"a\"\n"
       "0002  1E 03           PushLocalRefByte [3]=\"b\"\n"
       "0004  90 02           KillExclusive 2\n"},
      {Kill, kD, "@x", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 4E           KillIndirect\n"},
      {Kill, kR, "@x", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"x\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 4E           KillIndirect\n"},
      // argument indirection ends at a comma or a blank
      {Kill, kD, "@x,y", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 4E           KillIndirect\n"},
      {Kill, kD, "@x y", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 4E           KillIndirect\n"},
      {Kill, kD, "@(\"a\"_b)", 8,
       "0000  DA 01 00 61     PushInlineValue \"a\"\n"
       "0004  EF 01 00 62     PushLocalValueInline \"b\"\n"
       "0008  F1              TakeValue\n"
       "0009  0E              Concatenate\n"
       "000A  FE 4E           KillIndirect\n"},
      // "@" followed by more than the atom is a reference with indirection
      {Kill, kD, "@x@(1)", 6,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  21 01           AddIndirectSubscripts 1\n"
       "000E  93              Kill\n"},
      {Kill, kD, "^G(1)", 5,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  93              Kill\n"},
      {Kill, kR, "^G(1)", 5,
       "0000  A0 00           PushGlobalRefByte [0]=\"G\"\n"
       "0002  01 03           PushPoolByte [3]=1\n"
       "0004  23 01           AddSubscripts 1\n"
       "0006  93              Kill\n"},
      // KILL takes naked references
      {Kill, kD, "^(1)", 4,
       "0000  9F              PushNakedRef\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  23 01           AddSubscripts 1\n"
       "000A  93              Kill\n"},
      {Kill, kD, "x(1,\"s\")", 8,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  DA 01 00 73     PushInlineValue \"s\"\n"
       "000F  23 02           AddSubscripts 2\n"
       "0011  93              Kill\n"},
      {Kill, kD, "^|\"NS\"|G", 8,
       "0000  DA 02 00 4E 53  PushInlineValue \"NS\"\n"
       "0005  E3 01 00 47     PushEnvGlobalRefInline \"G\"\n"
       "0009  93              Kill\n"},
      {Kill, kD, "(@a,%b)", 7,
       "0000  EF 01 00 61     PushLocalValueInline \"a\"\n"
       "0004  F1              TakeValue\n"
       "0005  91              LocalNameIndirect\n"
       "0006  E5 02 00 25 62  PushLocalRefInline \"%b\"\n"
       "000B  90 02           KillExclusive 2\n"},
      // the reference ends the argument; the rest is the command's
      {Kill, kD, "x=1", 1,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  93              Kill\n"},
      {Kvalue, kD, "(a)", 3,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  FE 6B 01        KValueExclusive 1\n"},
      {Kvalue, kR, "x", 1,
       "0000  1E 00           PushLocalRefByte [0]=\"x\"\n"
       "0002  FE 6A           KValue\n"},
      {Kvalue, kD, "@x", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 6C           KValueIndirect\n"},
      {Ksubscripts, kD, "^G(1)", 5,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  FE 6E           KSubscripts\n"},
      {Ksubscripts, kR, "(a,b)", 5,
       "0000  1E 00           PushLocalRefByte [0]=\"a\"\n"
       "0002  1E 03           PushLocalRefByte [3]=\"b\"\n"
       "0004  FE 6F 02        KSubscriptsExclusive 2\n"},
      {Ksubscripts, kD, "@x", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 70           KSubscriptsIndirect\n"},
  };
  // Rows whose consumed count is shorter than their text are as important as the full ones: "@x,y"
  // must stop after 2 and "x=1" after 1, because the caller goes on reading from exactly that
  // place.
  for (const Golden& c : cases) ExpectGolden(c);
}

// A LOCK argument opens with PushLockListMark and puts a PushLockRefMark behind each reference, so
// "(a,^b)" has two of them and no count byte is written. Then comes exactly one timeout value,
// which is PushNull when there is no ":", and last the opcode chosen by the sign: Lock without
// one, LockIncrement for "+", LockDecrement for "-". The sign is the first character read but
// decides the last byte written, so it has to be remembered across the references and the timeout.
TEST_F(KillParserTest, LockGolden) {
  // The rows for "@x" pin down a decision made by looking one character past the atom. Alone, "@x"
  // pushes the value of x and ends in LockIndirect, without any list mark; with ":5" behind it the
  // same value goes through NameIndirect and becomes an ordinary reference with a timeout. The row
  // "-(a,b(1)):t+1" shows that the timeout is a full expression: t and 1 are pushed and added
  // before LockDecrement.
  const Golden cases[] = {
      {Lock, kD, "a", 1,
       "0000  69              PushLockListMark\n"
       "0001  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0005  6F              PushLockRefMark\n"
       "0006  6B              PushNull\n"
       "0007  66              Lock\n"},
      {Lock, kR, "a", 1,
       "0000  69              PushLockListMark\n"
       "0001  1E 00           PushLocalRefByte [0]=\"a\"\n"
       "0003  6F              PushLockRefMark\n"
       "0004  6B              PushNull\n"
       "0005  66              Lock\n"},
      {Lock, kD, "+^A(1):5", 8,
       "0000  69              PushLockListMark\n"
       "0001  E2 01 00 41     PushGlobalRefInline \"A\"\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  23 01           AddSubscripts 1\n"
       "000E  6F              PushLockRefMark\n"
       "000F  DA FF FF 05 ..  PushInlineValue 5\n"
       "0016  67              LockIncrement\n"},
      {Lock, kR, "+^A(1):5", 8,
       "0000  69              PushLockListMark\n"
       "0001  A0 00           PushGlobalRefByte [0]=\"A\"\n"
       "0003  01 03           PushPoolByte [3]=1\n"
       "0005  23 01           AddSubscripts 1\n"
       "0007  6F              PushLockRefMark\n"
       "0008  01 09           PushPoolByte [9]=5\n"
       "000A  67              LockIncrement\n"},
      {Lock, kD, "(a,^b)", 6,
       "0000  69              PushLockListMark\n"
       "0001  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0005  6F              PushLockRefMark\n"
       "0006  E2 01 00 62     PushGlobalRefInline \"b\"\n"
       "000A  6F              PushLockRefMark\n"
       "000B  6B              PushNull\n"
       "000C  66              Lock\n"},
      {Lock, kR, "(a,^b)", 6,
       "0000  69              PushLockListMark\n"
       "0001  1E 00           PushLocalRefByte [0]=\"a\"\n"
       "0003  6F              PushLockRefMark\n"
       "0004  A0 03           PushGlobalRefByte [3]=\"b\"\n"
       "0006  6F              PushLockRefMark\n"
       "0007  6B              PushNull\n"
       "0008  66              Lock\n"},
      // LOCK - compiles its timeout too
      {Lock, kD, "-a:1", 4,
       "0000  69              PushLockListMark\n"
       "0001  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0005  6F              PushLockRefMark\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  68              LockDecrement\n"},
      {Lock, kD, "-(a,b(1)):t+1", 13,
       "0000  69              PushLockListMark\n"
       "0001  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0005  6F              PushLockRefMark\n"
       "0006  E5 01 00 62     PushLocalRefInline \"b\"\n"
       "000A  DA FF FF 01 ..  PushInlineValue 1\n"
       "0011  23 01           AddSubscripts 1\n"
       "0013  6F              PushLockRefMark\n"
       "0014  EF 01 00 74     PushLocalValueInline \"t\"\n"
       "0018  F1              TakeValue\n"
       "0019  DA FF FF 01 ..  PushInlineValue 1\n"
       "0020  0F              Add\n"
       "0021  68              LockDecrement\n"},
      {Lock, kD, "@x", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 9A           LockIndirect\n"},
      {Lock, kR, "@x", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"x\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 9A           LockIndirect\n"},
      // any character behind the atom but ":" and "@" keeps it indirection
      {Lock, kD, "@x)", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 9A           LockIndirect\n"},
      {Lock, kD, "@x,y", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 9A           LockIndirect\n"},
      // ":" and "@" make it a lock reference with indirection
      {Lock, kD, "@x:5", 4,
       "0000  69              PushLockListMark\n"
       "0001  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0005  F1              TakeValue\n"
       "0006  20              NameIndirect\n"
       "0007  6F              PushLockRefMark\n"
       "0008  DA FF FF 05 ..  PushInlineValue 5\n"
       "000F  66              Lock\n"},
      {Lock, kD, "@x@(1)", 6,
       "0000  69              PushLockListMark\n"
       "0001  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0005  20              NameIndirect\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  21 01           AddIndirectSubscripts 1\n"
       "000F  6F              PushLockRefMark\n"
       "0010  6B              PushNull\n"
       "0011  66              Lock\n"},
      // after a sign "@" is always name indirection
      {Lock, kD, "+@x", 3,
       "0000  69              PushLockListMark\n"
       "0001  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0005  F1              TakeValue\n"
       "0006  20              NameIndirect\n"
       "0007  6F              PushLockRefMark\n"
       "0008  6B              PushNull\n"
       "0009  67              LockIncrement\n"},
      {Lock, kD, "(@x,^|\"NS\"|G(2))", 16,
       "0000  69              PushLockListMark\n"
       "0001  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0005  F1              TakeValue\n"
       "0006  20              NameIndirect\n"
       "0007  6F              PushLockRefMark\n"
       "0008  DA 02 00 4E 53  PushInlineValue \"NS\"\n"
       "000D  E3 01 00 47     PushEnvGlobalRefInline \"G\"\n"
       "0011  DA FF FF 02 ..  PushInlineValue 2\n"
       "0018  23 01           AddSubscripts 1\n"
       "001A  6F              PushLockRefMark\n"
       "001B  6B              PushNull\n"
       "001C  66              Lock\n"},
      {Lock, kD, "a,b", 1,
       "0000  69              PushLockListMark\n"
       "0001  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0005  6F              PushLockRefMark\n"
       "0006  6B              PushNull\n"
       "0007  66              Lock\n"},
      {Lock, kD, "a b", 1,
       "0000  69              PushLockListMark\n"
       "0001  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0005  6F              PushLockRefMark\n"
       "0006  6B              PushNull\n"
       "0007  66              Lock\n"},
  };
  // The consumed count covers sign, list and timeout together: "+^A(1):5" gives 8. For "a,b" it is
  // 1, because without parentheses a comma separates arguments and the second one belongs to the
  // next call.
  for (const Golden& c : cases) ExpectGolden(c);
}

// The target is compiled first, then the source, then the Merge opcode, so the source reference is
// pushed last. Both sides accept subscripts and indirection, and "^(2)" shows that a naked
// reference is accepted as source. Only the target side can turn into indirection of the whole
// argument: "@x" with nothing behind it ends in MergeIndirect, while "@x=y" uses NameIndirect
// because the "=" proves that x holds just a name.
TEST_F(KillParserTest, MergeGolden) {
  // In "x=@y,z" the source stays a NameIndirect although a comma follows the atom directly; the
  // comma only ends the argument, and the answer 4 leaves ",z" unread.
  const Golden cases[] = {
      {Merge, kD, "^A=^B", 5,
       "0000  E2 01 00 41     PushGlobalRefInline \"A\"\n"
       "0004  E2 01 00 42     PushGlobalRefInline \"B\"\n"
       "0008  B1              Merge\n"},
      {Merge, kR, "^A=^B", 5,
       "0000  A0 00           PushGlobalRefByte [0]=\"A\"\n"
       "0002  A0 03           PushGlobalRefByte [3]=\"B\"\n"
       "0004  B1              Merge\n"},
      {Merge, kD, "a(1)=^(2)", 9,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  9F              PushNakedRef\n"
       "000E  DA FF FF 02 ..  PushInlineValue 2\n"
       "0015  23 01           AddSubscripts 1\n"
       "0017  B1              Merge\n"},
      {Merge, kD, "@x", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 4D           MergeIndirect\n"},
      {Merge, kR, "@x", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"x\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 4D           MergeIndirect\n"},
      // "@" followed by more than the atom is name indirection in the target
      {Merge, kD, "@x=y", 4,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  E5 01 00 79     PushLocalRefInline \"y\"\n"
       "000A  B1              Merge\n"},
      {Merge, kD, "x=@y,z", 4,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  EF 01 00 79     PushLocalValueInline \"y\"\n"
       "0008  F1              TakeValue\n"
       "0009  20              NameIndirect\n"
       "000A  B1              Merge\n"},
  };
  for (const Golden& c : cases) ExpectGolden(c);
}

// NEW has three shapes of argument. A name with "=" pushes the local reference first and the value
// second, then NewWithValue; a name list ends in NewExclusive with its count byte; and a special
// variable pushes no reference at all, since the opcode itself says which variable is meant. That
// is why "$T" is a lone FE 9F, and "$T=1" pushes the 1 and ends in FE A0. ParseLocalName is tested
// here too because the same name forms, plain and by "@", appear inside NEW.
TEST_F(KillParserTest, NewAndLocalNameGolden) {
  // Special variables are accepted in their short and their full spelling and in either case, as
  // "$T" and "$test" show. The difference between "@x" and "@x=1" is again what follows the atom:
  // the first becomes NewIndirect, the second LocalNameIndirect and a value. TakeValue follows the
  // push of a variable's value but not that of a constant, so "$ET=x" has it and the pool form of
  // "$ETRAP=\"Q\"" does not.
  const Golden cases[] = {
      {New, kD, "x", 1,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  9B              New\n"},
      {New, kR, "x", 1,
       "0000  1E 00           PushLocalRefByte [0]=\"x\"\n"
       "0002  9B              New\n"},
      {New, kD, "(a,b)", 5,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  E5 01 00 62     PushLocalRefInline \"b\"\n"
       "0008  98 02           NewExclusive 2\n"},
      {New, kR, "(a,b)", 5,
       "0000  1E 00           PushLocalRefByte [0]=\"a\"\n"
       "0002  1E 03           PushLocalRefByte [3]=\"b\"\n"
       "0004  98 02           NewExclusive 2\n"},
      {New, kD, "x=5", 3,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  DA FF FF 05 ..  PushInlineValue 5\n"
       "000B  9C              NewWithValue\n"},
      {New, kR, "x=5", 3,
       "0000  1E 00           PushLocalRefByte [0]=\"x\"\n"
       "0002  01 03           PushPoolByte [3]=5\n"
       "0004  9C              NewWithValue\n"},
      {New, kD, "%a1=b_1", 7,
       "0000  E5 03 00 25 ..  PushLocalRefInline \"%a1\"\n"
       "0006  EF 01 00 62     PushLocalValueInline \"b\"\n"
       "000A  F1              TakeValue\n"
       "000B  DA FF FF 01 ..  PushInlineValue 1\n"
       "0012  0E              Concatenate\n"
       "0013  9C              NewWithValue\n"},
      {New, kD, "@x", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 4F           NewIndirect\n"},
      {New, kR, "@x", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"x\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 4F           NewIndirect\n"},
      // "@" and an atom followed by "=" is a name by indirection
      {New, kD, "@x=1", 4,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  91              LocalNameIndirect\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  9C              NewWithValue\n"},
      {New, kD, "(@x,y)", 6,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  91              LocalNameIndirect\n"
       "0006  E5 01 00 79     PushLocalRefInline \"y\"\n"
       "000A  98 02           NewExclusive 2\n"},
      {New, kD, "$T", 2,
       "0000  FE 9F           NewTest\n"},
      {New, kD, "$test", 5,
       "0000  FE 9F           NewTest\n"},
      {New, kD, "$T=1", 4,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  FE A0           NewTestValue\n"},
      {New, kR, "$TEST=a", 7,
       "0000  ED 00           PushLocalValueByte [0]=\"a\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE A0           NewTestValue\n"},
      {New, kD, "$R", 2,
       "0000  FE A7           NewReference\n"},
      {New, kD, "$REFERENCE=\"^A\"", 15,
       "0000  DA 02 00 5E 41  PushInlineValue \"^A\"\n"
       "0005  FE A8           NewReferenceValue\n"},
      {New, kD, "$ES", 3,
       "0000  FE 50           NewEStack\n"},
      {New, kD, "$estack", 7,
       "0000  FE 50           NewEStack\n"},
      // $ESTACK takes no value: the "=" is left to the command
      {New, kD, "$ES=1", 3,
       "0000  FE 50           NewEStack\n"},
      {New, kD, "$ET", 3,
       "0000  FE 53           NewETrap\n"},
      {New, kD, "$ETRAP", 6,
       "0000  FE 53           NewETrap\n"},
      {New, kD, "$ET=x", 5,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 54           NewETrapValue\n"},
      {New, kR, "$ETRAP=\"Q\"", 10,
       "0000  01 00           PushPoolByte [0]=\"Q\"\n"
       "0002  FE 54           NewETrapValue\n"},
      {New, kD, "$T,x", 2,
       "0000  FE 9F           NewTest\n"},
      {New, kD, "x,y", 1,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  9B              New\n"},
      {LocalName, kD, "abc", 3,
       "0000  E5 03 00 61 ..  PushLocalRefInline \"abc\"\n"},
      {LocalName, kR, "abc", 3,
       "0000  1E 00           PushLocalRefByte [0]=\"abc\"\n"},
      {LocalName, kD, "%", 1,
       "0000  E5 01 00 25     PushLocalRefInline \"%\"\n"},
      {LocalName, kD, "@x", 2,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  91              LocalNameIndirect\n"},
      {LocalName, kR, "@(\"a\")", 6,
       "0000  01 00           PushPoolByte [0]=\"a\"\n"
       "0002  91              LocalNameIndirect\n"},
      // a local name has no subscripts
      {LocalName, kD, "a(1)", 1,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"},
  };
  // For "$ES=1" the expected 3 is a success that leaves "=1" behind. Compare "$T=" in the next
  // test, where the variable does take a value: there the missing value makes the whole argument
  // fail and nothing is consumed, not even the "$T" that would compile by itself.
  for (const Golden& c : cases) ExpectGolden(c);
}

// Guards the undo on failure. Many of these texts begin with something that compiles alone, such
// as the "a" of "(a,)" or the "^A" of "^A=1", so a parser that simply stopped at the bad character
// would leave code on the tape or the position moved. The caller could then no longer report the
// argument from its start or try the text in another way.
TEST_F(KillParserTest, TextThatIsNoArgumentLeavesEverythingAsItWas) {
  struct Case {
    Parser parser;
    const char* text;
  };
  // The same text may be valid for one parser and not for another, so the rows belong to their
  // parser: "^(1)" is accepted by KILL and as a MERGE source but not by LOCK, and "^A" is a
  // complete KILL argument but nothing that NEW can take. An incomplete global reference such as
  // "^" or "^G(1" must not be added here, because it raises an error instead of giving an answer
  // below 1.
  const Case cases[] = {
      // KILL family: no atom after "@", broken name lists, no reference
      {Kill, ""}, {Kill, "@"}, {Kill, "@)"}, {Kill, "(a"}, {Kill, "(a,)"}, {Kill, "(a,,b)"},
      {Kill, "(1)"}, {Kill, "()"}, {Kill, "(a b)"}, {Kill, ")"}, {Kill, "1"}, {Kill, "=x"},
      {Kill, "$T"}, {Kvalue, "(a"}, {Kvalue, "1"}, {Kvalue, "@"}, {Ksubscripts, "()"},
      {Ksubscripts, "(a;b)"}, {Ksubscripts, "\"x\""},
      // LOCK: nothing after the sign, naked and structured references, broken
      // lists, a timeout that does not compile
      {Lock, ""}, {Lock, "+"}, {Lock, "-"}, {Lock, "@"}, {Lock, "@)"}, {Lock, "^(1)"},
      {Lock, "+^(1)"}, {Lock, "^$LOCK(1)"}, {Lock, "(^(1))"}, {Lock, "(a,^$J(1))"},
      {Lock, "(a,)"}, {Lock, "(a"}, {Lock, "(a b)"}, {Lock, "a:"}, {Lock, "a:)"}, {Lock, "+:1"},
      {Lock, "()"}, {Lock, "1"}, {Lock, "-1"}, {Lock, "+(a,1)"}, {Lock, "+@"},
      // MERGE: both references and the "=" are needed
      {Merge, ""}, {Merge, "^A"}, {Merge, "^A="}, {Merge, "=^B"}, {Merge, "@"}, {Merge, "^A=1"},
      {Merge, "^A^B"}, {Merge, "1=^A"}, {Merge, "(a)=b"},
      // NEW: unknown special variables, a missing value, broken lists
      {New, ""}, {New, "$X"}, {New, "$TE"}, {New, "$ESTACKX"}, {New, "$"}, {New, "x="},
      {New, "x=)"}, {New, "$T="}, {New, "$ET="}, {New, "$R="}, {New, "(a"}, {New, "(1)"},
      {New, "@"}, {New, "1"}, {New, "^A"}, {New, "()"}, {New, "(a,^b)"},
      // a local name is unsubscripted and plain
      {LocalName, ""}, {LocalName, "1"}, {LocalName, "@"}, {LocalName, "^G"}, {LocalName, "@)"},
      {LocalName, "$T"},
  };
  for (int64_t mode : {kD, kR}) {
    for (const Case& c : cases) {
      // The check asks only for an answer that is not positive, since callers need no more than
      // that to see a failure. The tests for the list limits and for foreign command words ask for
      // an exact -1 or 0.
      ExpectNoArgument(c.parser, mode, c.text, kNotPositive, Op::PushNull);
    }
  }
}

// The limit of 255 comes with the encoding: the exclusive opcodes carry the number of names in a
// single byte, so 255 is written as FF and 256 would not fit. The limit of 31 characters applies
// to each name, and both limits have to hold in both modes. Just inside a limit the list must
// compile, and just beyond it the parser has to refuse with everything restored, neither
// shortening a name nor dropping one.
TEST_F(KillParserTest, ExclusiveListsHoldAtMost255NamesOf31Characters) {
  const std::string full = NameList(255);
  const std::string over = NameList(256);
  const std::string name31(31, 'A');
  const std::string name32(32, 'A');
  struct Case {
    Parser parser;
    uint8_t first;  // the opcode's byte (FE for the two-byte ones)
  };
  // The four parsers that know an exclusive list. The opcode byte differs in its distance from the
  // end of the tape: 90 and 98 stand directly before the count, FE has a second opcode byte
  // between itself and the count.
  const Case cases[] = {{Kill, 0x90}, {Kvalue, 0xFE}, {Ksubscripts, 0xFE}, {New, 0x98}};
  for (int64_t mode : {kD, kR}) {
    for (const Case& c : cases) {
      {
        SCOPED_TRACE(Trace(ParserName(c.parser), "255 names", mode));
        auto ctx = NewContext(mode);
        SetSourceLine(*ctx, Str(full));
        // The list must be consumed as a whole. For 255 names that is 1166 characters: 910 for the
        // names N0 to N254, 254 commas and the two parentheses.
        EXPECT_EQ(RunParser(c.parser, *ctx), static_cast<int64_t>(full.size()));
        const auto bytes = TapeBytes(ctx->lineTape);
        // Stops the test here if the tape is too short, because the index computed below is
        // unsigned and would wrap around on an empty or tiny tape.
        ASSERT_GE(bytes.size(), 3u);
        // FF is the count byte, 255. Checking only the tail of the tape keeps the test independent
        // of how the 255 name pushes before it are encoded, which differs between the modes.
        EXPECT_EQ(bytes.back(), 0xFF);
        // With KVALUE the tape ends in FE 6B FF, so FE is the third byte from the end; with KILL
        // it ends in 90 FF and the opcode is the second from the end.
        EXPECT_EQ(bytes[bytes.size() - (c.first == 0xFE ? 3 : 2)], c.first);
      }
      // One name more than the count byte can express. The exact -1 is expected here, and the 255
      // names before the last one must leave no trace on the tape.
      ExpectNoArgument(c.parser, mode, over, -1, Op::PushNull);
      {
        SCOPED_TRACE(Trace(ParserName(c.parser), "31 characters", mode));
        auto ctx = NewContext(mode);
        SetSourceLine(*ctx, Str("(" + name31 + ")"));
        // 31 characters and the two parentheses make 33, so the name was read whole and the ")"
        // was found right behind it.
        EXPECT_EQ(RunParser(c.parser, *ctx), 33);
        // The last byte is the count of the exclusive form, here one name.
        EXPECT_EQ(TapeBytes(ctx->lineTape).back(), 0x01);
      }
      // the 32nd character is neither "," nor ")"
      ExpectNoArgument(c.parser, mode, "(" + name32 + ")", -1, Op::PushNull);
      // A long name in second place has to fail as well, although the "a" before it is valid; the
      // limit is checked for each name and not just for the first.
      ExpectNoArgument(c.parser, mode, "(a," + name32 + ")", -1, Op::PushNull);
    }
    // outside a list a long name is read as its first 31 characters
    auto ctx = NewContext(mode);
    SetSourceLine(*ctx, Str(name32));
    // The answer is 31 for a text of 32 characters: the last "A" stays unread and is left to the
    // caller. In a list the same leftover character breaks the list, because a comma or ")" has to
    // follow there.
    EXPECT_EQ(ParseLocalName(*ctx), 31);
  }
}

// The command compilers handle word, postconditional, blank and the comma list, calling the
// argument parser once for each argument. Without an argument they write the "All" opcode. How
// much they consume then depends on what follows the word: one blank is taken, so "KV " gives 3,
// but a blank directly before ";" is not, so "KV ;c" gives 2. Both "KV ;c" and "KV  ;c" therefore
// leave " ;c", and the line compiler meets the comment in the same state either way.
TEST_F(KillParserTest, CommandGolden) {
  // The jump distance depends on the mode because the skipped code does. In "KVALUE:0 x" the
  // operand is at 0008 in kD, and the 2 bytes of the operand, 4 of the reference and 2 of KValue
  // make +8, which leads to 0010. In kR the reference takes 2 bytes, so the distance is +6 from
  // 0003 to 0009. The operand can be known only after the last argument has been compiled, hence
  // for a longer list the distance covers all of its arguments.
  const Golden cases[] = {
      {KvCommand, kD, "KV", 2,
       "0000  FE 69           KValueAll\n"},
      {KvCommand, kR, "KV", 2,
       "0000  FE 69           KValueAll\n"},
      {KvCommand, kD, "KVALUE", 6,
       "0000  FE 69           KValueAll\n"},
      {KvCommand, kD, "kValue", 6,
       "0000  FE 69           KValueAll\n"},
      {KvCommand, kD, "KV ", 3,
       "0000  FE 69           KValueAll\n"},
      // a second blank, or a blank before ";", is left to the line compiler
      {KvCommand, kD, "KV  ;c", 3,
       "0000  FE 69           KValueAll\n"},
      {KvCommand, kD, "KV  W 1", 3,
       "0000  FE 69           KValueAll\n"},
      {KvCommand, kD, "KV ;c", 2,
       "0000  FE 69           KValueAll\n"},
      {KvCommand, kD, "KV (a)", 6,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  FE 6B 01        KValueExclusive 1\n"},
      // the distance counts from the 16-bit operand to the end of the command
      {KvCommand, kD, "KVALUE:0 x", 10,
       "0000  DA FF FF 00 ..  PushInlineValue 0\n"
       "0007  42 08 00        PostCondition +8 -> 0010\n"
       "000A  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "000E  FE 6A           KValue\n"},
      {KvCommand, kR, "KVALUE:0 x", 10,
       "0000  01 00           PushPoolByte [0]=0\n"
       "0002  42 06 00        PostCondition +6 -> 0009\n"
       "0005  1E 06           PushLocalRefByte [6]=\"x\"\n"
       "0007  FE 6A           KValue\n"},
      {KvCommand, kD, "KV:0", 4,
       "0000  DA FF FF 00 ..  PushInlineValue 0\n"
       "0007  42 04 00        PostCondition +4 -> 000C\n"
       "000A  FE 69           KValueAll\n"},
      {KvCommand, kR, "KV:a=1 ", 7,
       "0000  ED 00           PushLocalValueByte [0]=\"a\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 03           PushPoolByte [3]=1\n"
       "0005  1D              Equal\n"
       "0006  42 04 00        PostCondition +4 -> 000B\n"
       "0009  FE 69           KValueAll\n"},
      // a blank ends the list, and so does any other character but ","
      {KvCommand, kD, "KV a,^b(1),(c),@d e", 17,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  FE 6A           KValue\n"
       "0006  E2 01 00 62     PushGlobalRefInline \"b\"\n"
       "000A  DA FF FF 01 ..  PushInlineValue 1\n"
       "0011  23 01           AddSubscripts 1\n"
       "0013  FE 6A           KValue\n"
       "0015  E5 01 00 63     PushLocalRefInline \"c\"\n"
       "0019  FE 6B 01        KValueExclusive 1\n"
       "001C  EF 01 00 64     PushLocalValueInline \"d\"\n"
       "0020  F1              TakeValue\n"
       "0021  FE 6C           KValueIndirect\n"},
      {KvCommand, kD, "KV a=1", 4,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  FE 6A           KValue\n"},
      {KvCommand, kD, "KV a)", 4,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  FE 6A           KValue\n"},
      {KsCommand, kD, "KS", 2,
       "0000  FE 6D           KSubscriptsAll\n"},
      {KsCommand, kR, "KSUBSCRIPTS", 11,
       "0000  FE 6D           KSubscriptsAll\n"},
      {KsCommand, kD, "ks  ", 3,
       "0000  FE 6D           KSubscriptsAll\n"},
      {KsCommand, kD, "KS ;", 2,
       "0000  FE 6D           KSubscriptsAll\n"},
      {KsCommand, kD, "KS ^G(1)", 8,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  FE 6E           KSubscripts\n"},
      {KsCommand, kR, "KS:x (a,b)", 10,
       "0000  ED 00           PushLocalValueByte [0]=\"x\"\n"
       "0002  F1              TakeValue\n"
       "0003  42 09 00        PostCondition +9 -> 000D\n"
       "0006  1E 03           PushLocalRefByte [3]=\"a\"\n"
       "0008  1E 06           PushLocalRefByte [6]=\"b\"\n"
       "000A  FE 6F 02        KSubscriptsExclusive 2\n"},
      {KsCommand, kD, "KS @x,y", 7,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 70           KSubscriptsIndirect\n"
       "0007  E5 01 00 79     PushLocalRefInline \"y\"\n"
       "000B  FE 6E           KSubscripts\n"},
      {KsCommand, kD, "KS:'$D(a) a", 11,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  73              Data\n"
       "0005  18              Not\n"
       "0006  42 08 00        PostCondition +8 -> 000F\n"
       "0009  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "000D  FE 6E           KSubscripts\n"},
  };
  // In "KV a,^b(1),(c),@d e" each argument ends in its own opcode, so plain, exclusive and
  // indirect forms can stand side by side in one command. The count 17 stops before the blank in
  // front of "e".
  for (const Golden& c : cases) ExpectGolden(c);
}

// The answer 0 means "not my command" and is kept apart from an error, so that a caller can go on
// to another command. A word counts only as the two-letter form or the full word: "KVAL" and
// "KSUB" are refused, and so is a longer word such as "KVALUEX". Each compiler also refuses the
// other's word, which matters because both begin with K.
TEST_F(KillParserTest, OtherWordsAreNotTheCommand) {
  struct Case {
    Parser parser;
    const char* text;
  };
  // The character behind the word takes part in the decision: "KV;" and "KS\"a\"" are not
  // recognised and give 0, whereas "KV," and "KV(a)" in the next test are recognised as the
  // command and then raise an error.
  const Case cases[] = {
      {KvCommand, ""},       {KvCommand, "K"},        {KvCommand, "KX"},    {KvCommand, "KVX 1"},
      {KvCommand, "KILL"},   {KvCommand, "KVALUEX"},  {KvCommand, "KV;"},   {KvCommand, "KVAL"},
      {KvCommand, "KS"},     {KvCommand, "V"},        {KsCommand, ""},      {KsCommand, "K"},
      {KsCommand, "KSX"},    {KsCommand, "KSUB"},     {KsCommand, "KSUBSCRIPTSX"},
      {KsCommand, "KV"},     {KsCommand, "KS\"a\""},  {KsCommand, "KILL x"},
  };
  for (int64_t mode : {kD, kR}) {
    for (const Case& c : cases) ExpectNoArgument(c.parser, mode, c.text, 0, Op::PushNull);
  }
}

// Once the word is recognised, the command compilers do not hand back an answer below 1 for bad
// text but raise SYNTAX themselves. Each has two places for this, one for a missing blank after
// the word or its postconditional and one for an argument that was refused, so the place in a row
// tells which of the two checks must fire. The places are compared as strings and have to change
// together with those the compilers report.
TEST_F(KillParserTest, CommandErrors) {
  struct Case {
    Parser parser;
    const char* text;
    const char* place;
  };
  // "KV:1,x" fails at the first check, since a postconditional compiles but a comma follows it
  // instead of a blank. "KV a, b" fails at the second: after a comma an argument must start at
  // once, and the blank is not skipped. "KV:1 a,(b" shows that valid arguments before the bad one
  // do not change the place.
  const Case cases[] = {
      // not a blank after the word and its postconditional
      {KvCommand, "KV,", "orx_parser_kill*60"},
      {KvCommand, "KV(a)", "orx_parser_kill*60"},
      {KvCommand, "KV:", "orx_parser_kill*60"},
      {KvCommand, "kvalue:)", "orx_parser_kill*60"},
      {KvCommand, "KV:1,x", "orx_parser_kill*60"},
      {KsCommand, "KS,", "orx_parser_kill*157"},
      {KsCommand, "KSUBSCRIPTS=", "orx_parser_kill*157"},
      {KsCommand, "KS:", "orx_parser_kill*157"},
      {KsCommand, "KS:x@", "orx_parser_kill*157"},
      // an argument that does not compile, also after a comma
      {KvCommand, "KV 1", "orx_parser_kill*101"},
      {KvCommand, "KV )", "orx_parser_kill*101"},
      {KvCommand, "KV (1)", "orx_parser_kill*101"},
      {KvCommand, "KV @", "orx_parser_kill*101"},
      {KvCommand, "KV a,", "orx_parser_kill*101"},
      {KvCommand, "KV a,)", "orx_parser_kill*101"},
      {KvCommand, "KV a, b", "orx_parser_kill*101"},
      {KvCommand, "KV:1 a,(b", "orx_parser_kill*101"},
      {KsCommand, "KS 1", "orx_parser_kill*198"},
      {KsCommand, "KS ()", "orx_parser_kill*198"},
      {KsCommand, "KS a,", "orx_parser_kill*198"},
      {KsCommand, "KS a,,b", "orx_parser_kill*198"},
      {KsCommand, "KSUBSCRIPTS:0 ^A,$T", "orx_parser_kill*198"},
  };
  for (int64_t mode : {kD, kR}) {
    for (const Case& c : cases) {
      // For these errors $ZERROR is the bare "<SYNTAX>", without the "*" and source text that the
      // errors of the reference parsers carry in the next test.
      ExpectParseError(c.parser, mode, c.text, ZErrorCode::Syntax, c.place, "<SYNTAX>");
    }
  }
}

// A refused argument and a broken reference are two different failures. "KV 1" gives an answer
// below 1 from the argument parser, and the command compiler reports it at its own place; in "KV
// ^G(" the reference parser has already raised the error, and its more exact place and text must
// arrive unchanged. A parser that caught such an error and answered -1 instead would make these
// rows report the wrong place or no error at all.
TEST_F(KillParserTest, ErrorsOfTheReferenceParsersPassThrough) {
  struct Case {
    Parser parser;
    const char* text;
    const char* place;
    const char* zerror;
  };
  // Two kinds of break are used: a "^" without a name, reported with :NAME:, and a subscript list
  // that is not closed, reported without it. The part after "*" is the whole source text in these
  // rows, also when the break is in a later part, as in "(a,^)".
  const Case cases[] = {
      {Kill, "^", "orx_parser_utils*1018",
       "<SYNTAX> :NAME: *^"},
      {Kvalue, "^G(1", "orx_parser_utils*988",
       "<SYNTAX> *^G(1"},
      {Lock, "^G(1", "orx_parser_utils*988",
       "<SYNTAX> *^G(1"},
      {Lock, "(a,^)", "orx_parser_utils*1018",
       "<SYNTAX> :NAME: *(a,^)"},
      {Merge, "^A=^B(", "orx_parser_utils*988",
       "<SYNTAX> *^A=^B("},
      {New, "x=^", "orx_parser_utils*1018",
       "<SYNTAX> :NAME: *x=^"},
      {KvCommand, "KV ^G(", "orx_parser_utils*988",
       "<SYNTAX> *KV ^G("},
      {KsCommand, "KS a,^", "orx_parser_utils*1018",
       "<SYNTAX> :NAME: *KS a,^"},
  };
  for (int64_t mode : {kD, kR}) {
    for (const Case& c : cases) {
      ExpectParseError(c.parser, mode, c.text, ZErrorCode::Syntax, c.place, c.zerror);
    }
  }
}

// Code is written byte by byte, so the tape can run out in the middle of an instruction. The room
// of each case is chosen so that everything before the named write still fits, and the place shows
// which write failed: one for single bytes, the other for the 16-bit operand.
TEST_F(KillParserTest, FullTapeRaisesMaxObjCode) {
  struct Case {
    Parser parser;
    const char* text;
    // Counted for the kD encoding, so it has to be worked out again when a row's text or an
    // opcode's length changes.
    uint64_t room;  // bytes left on the tape
    const char* place;
  };
  // For LOCK "a" the 7 bytes are used up by the list mark (1), the inline reference (4), the
  // reference mark (1) and PushNull (1), and Lock is the eighth. For "(a)" the reference takes 4
  // bytes and the opcode 90 the fifth, so the count has no room. For "KS" not even the FE fits.
  const Case cases[] = {
      // the second byte of FE 69 does not fit
      {KvCommand, "KV", 1, "rt_op_lenta*32"},
      {KsCommand, "KS", 0, "rt_op_lenta*32"},
      // 1 compiles (7 bytes), 42 fits, its 16-bit placeholder does not
      {KvCommand, "KV:1", 9, "rt_op_lenta*44"},
      // the count byte of the exclusive form
      {Kill, "(a)", 5, "rt_op_lenta*32"},
      // the closing opcode of a LOCK argument
      {Lock, "a", 7, "rt_op_lenta*32"},
  };
  // Runs in kD only. With the pool the reference is 2 bytes long, so LOCK "a" would need 6 bytes
  // in all and would fit into the 7 that overflow here.
  for (const Case& c : cases) ExpectTapeFull(c.parser, kD, c.text, c.room, c.place);
}

// Whole lines through the line compiler: the commands that use these
// parsers, and what the line compiler does with what they leave.
// The whole line is compiled.
struct WholeLine {
  int64_t mode;
  const char* text;
  // Includes the closing EndOfLine byte, which the line compiler adds and the parsers called
  // directly do not write.
  const char* listing;
};

// Shows how commands join up when one parser's leftover is the next one's start. In "KV x W 1" the
// KVALUE compiler stops at the blank after x and WRITE is compiled from there. After a command
// without arguments two blanks are needed before the next one, as in "L  K" and "KS:1  K"; with a
// single blank the next word would be read as an argument, which is what "K A B" does with A.
TEST_F(KillParserTest, LinesGolden) {
  // In "KS:1  K" the distance +4 counts from 0008 to 000C, where KillAll stands, so a false
  // condition skips KSubscriptsAll but still runs the second command. In "M:1 a=b,@c" the operand
  // is also at 0008, and +18 leads over both arguments to EndOfLine at 001A. "KV  ;c" is consumed
  // completely, yet the comment adds no code.
  const WholeLine cases[] = {
      {kD, "K x",
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  93              Kill\n"
       "0005  CD              EndOfLine\n"},
      {kR, "K x",
       "0000  1E 00           PushLocalRefByte [0]=\"x\"\n"
       "0002  93              Kill\n"
       "0003  CD              EndOfLine\n"},
      {kD, "K (a,b)",
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  E5 01 00 62     PushLocalRefInline \"b\"\n"
       "0008  90 02           KillExclusive 2\n"
       "000A  CD              EndOfLine\n"},
      {kD, "K @x",
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 4E           KillIndirect\n"
       "0007  CD              EndOfLine\n"},
      {kD, "K ^G(1),@x",
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  93              Kill\n"
       "000E  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0012  F1              TakeValue\n"
       "0013  FE 4E           KillIndirect\n"
       "0015  CD              EndOfLine\n"},
      // KILL A, then the command B (BREAK without argument)
      {kD, "K A B",
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  93              Kill\n"
       "0005  FE 64           BreakNoArgument\n"
       "0007  CD              EndOfLine\n"},
      {kD, "K",
       "0000  8C              KillAll\n"
       "0001  CD              EndOfLine\n"},
      {kD, "KV (a)",
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  FE 6B 01        KValueExclusive 1\n"
       "0007  CD              EndOfLine\n"},
      {kD, "KS ^G(1)",
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  FE 6E           KSubscripts\n"
       "000F  CD              EndOfLine\n"},
      {kD, "KV",
       "0000  FE 69           KValueAll\n"
       "0002  CD              EndOfLine\n"},
      {kD, "KV  ;c",
       "0000  FE 69           KValueAll\n"
       "0002  CD              EndOfLine\n"},
      {kD, "KVALUE:0 x",
       "0000  DA FF FF 00 ..  PushInlineValue 0\n"
       "0007  42 08 00        PostCondition +8 -> 0010\n"
       "000A  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "000E  FE 6A           KValue\n"
       "0010  CD              EndOfLine\n"},
      {kR, "KVALUE:0 x",
       "0000  01 00           PushPoolByte [0]=0\n"
       "0002  42 06 00        PostCondition +6 -> 0009\n"
       "0005  1E 06           PushLocalRefByte [6]=\"x\"\n"
       "0007  FE 6A           KValue\n"
       "0009  CD              EndOfLine\n"},
      {kD, "KV x W 1",
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  FE 6A           KValue\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  04              WriteValue\n"
       "000E  CD              EndOfLine\n"},
      // the postconditional covers only its own command
      {kD, "KS:1  K",
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  42 04 00        PostCondition +4 -> 000C\n"
       "000A  FE 6D           KSubscriptsAll\n"
       "000C  8C              KillAll\n"
       "000D  CD              EndOfLine\n"},
      {kD, "L +^A(1):5",
       "0000  69              PushLockListMark\n"
       "0001  E2 01 00 41     PushGlobalRefInline \"A\"\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  23 01           AddSubscripts 1\n"
       "000E  6F              PushLockRefMark\n"
       "000F  DA FF FF 05 ..  PushInlineValue 5\n"
       "0016  67              LockIncrement\n"
       "0017  CD              EndOfLine\n"},
      {kR, "L +^A(1):5",
       "0000  69              PushLockListMark\n"
       "0001  A0 00           PushGlobalRefByte [0]=\"A\"\n"
       "0003  01 03           PushPoolByte [3]=1\n"
       "0005  23 01           AddSubscripts 1\n"
       "0007  6F              PushLockRefMark\n"
       "0008  01 09           PushPoolByte [9]=5\n"
       "000A  67              LockIncrement\n"
       "000B  CD              EndOfLine\n"},
      {kD, "L (a,^b)",
       "0000  69              PushLockListMark\n"
       "0001  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0005  6F              PushLockRefMark\n"
       "0006  E2 01 00 62     PushGlobalRefInline \"b\"\n"
       "000A  6F              PushLockRefMark\n"
       "000B  6B              PushNull\n"
       "000C  66              Lock\n"
       "000D  CD              EndOfLine\n"},
      {kD, "L -a:1",
       "0000  69              PushLockListMark\n"
       "0001  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0005  6F              PushLockRefMark\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  68              LockDecrement\n"
       "000E  CD              EndOfLine\n"},
      {kD, "L @x",
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 9A           LockIndirect\n"
       "0007  CD              EndOfLine\n"},
      {kD, "L @x:5",
       "0000  69              PushLockListMark\n"
       "0001  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0005  F1              TakeValue\n"
       "0006  20              NameIndirect\n"
       "0007  6F              PushLockRefMark\n"
       "0008  DA FF FF 05 ..  PushInlineValue 5\n"
       "000F  66              Lock\n"
       "0010  CD              EndOfLine\n"},
      {kD, "L  K",
       "0000  6A              UnlockAll\n"
       "0001  8C              KillAll\n"
       "0002  CD              EndOfLine\n"},
      {kD, "M ^A=^B",
       "0000  E2 01 00 41     PushGlobalRefInline \"A\"\n"
       "0004  E2 01 00 42     PushGlobalRefInline \"B\"\n"
       "0008  B1              Merge\n"
       "0009  CD              EndOfLine\n"},
      {kR, "M ^A=^B",
       "0000  A0 00           PushGlobalRefByte [0]=\"A\"\n"
       "0002  A0 03           PushGlobalRefByte [3]=\"B\"\n"
       "0004  B1              Merge\n"
       "0005  CD              EndOfLine\n"},
      {kD, "M:1 a=b,@c",
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  42 12 00        PostCondition +18 -> 001A\n"
       "000A  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "000E  E5 01 00 62     PushLocalRefInline \"b\"\n"
       "0012  B1              Merge\n"
       "0013  EF 01 00 63     PushLocalValueInline \"c\"\n"
       "0017  F1              TakeValue\n"
       "0018  FE 4D           MergeIndirect\n"
       "001A  CD              EndOfLine\n"},
      {kD, "N (a,b)",
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  E5 01 00 62     PushLocalRefInline \"b\"\n"
       "0008  98 02           NewExclusive 2\n"
       "000A  CD              EndOfLine\n"},
      {kD, "N x=5",
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  DA FF FF 05 ..  PushInlineValue 5\n"
       "000B  9C              NewWithValue\n"
       "000C  CD              EndOfLine\n"},
      {kR, "N x=5",
       "0000  1E 00           PushLocalRefByte [0]=\"x\"\n"
       "0002  01 03           PushPoolByte [3]=5\n"
       "0004  9C              NewWithValue\n"
       "0005  CD              EndOfLine\n"},
      {kD, "N $T",
       "0000  FE 9F           NewTest\n"
       "0002  CD              EndOfLine\n"},
      {kD, "N $ET=x",
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 54           NewETrapValue\n"
       "0007  CD              EndOfLine\n"},
      {kD, "N $ES",
       "0000  FE 50           NewEStack\n"
       "0002  CD              EndOfLine\n"},
      {kD, "N x,$R=1,@y",
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  9B              New\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  FE A8           NewReferenceValue\n"
       "000E  EF 01 00 79     PushLocalValueInline \"y\"\n"
       "0012  F1              TakeValue\n"
       "0013  FE 4F           NewIndirect\n"
       "0015  CD              EndOfLine\n"},
  };
  for (const WholeLine& c : cases) {
    // The expected count is the length of the text itself, so a line that compiles to the right
    // code but stops early still fails. The cast turns the unsigned result of strlen into the
    // signed type of the position.
    ExpectLine(c.mode, c.text, static_cast<int64_t>(std::strlen(c.text)), c.listing);
  }
}

// Shows who reports what the parsers refuse. For MERGE, NEW and LOCK the parser only answers below
// 1, and the line compiler raises the error and names the command; KVALUE and KSUBSCRIPTS raise
// their own. A third kind comes from text left behind a valid argument: KILL takes the "A" of "K
// A+B" and stops, and the line compiler then finds "+B" where a blank should be.
TEST_F(KillParserTest, LineErrors) {
  // The text after "*" differs by kind: a refused argument is reported with the line from its
  // start, as in "*M ^A", but a NOT SPACE error only with the unread rest, as in "*+1" for "KV
  // x+1". MERGE has two places, one for a line that ends after the command word and one for an
  // argument that does not compile.
  const LineError cases[] = {
      {"M ^A", "orx_parser*1560", "<SYNTAX> :MERGE: *M ^A"},
      {"N $X", "orx_parser*1654", "<SYNTAX> :NEW: *N $X"},
      // naked and structured references are no lock references
      {"L ^(1)", "orx_parser*1493", "<SYNTAX> :LOCK: *L ^(1)"},
      {"L ^$LOCK(1)", "orx_parser*1493", "<SYNTAX> :LOCK: *L ^$LOCK(1)"},
      {"KV,", "orx_parser_kill*60", "<SYNTAX>"},
      {"KS 1", "orx_parser_kill*198", "<SYNTAX>"},
      // what ends an argument list of KILL or KVALUE is the line compiler's
      {"K A+B", "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *+B"},
      {"KV x+1", "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *+1"},
      {"N (a", "orx_parser*1654", "<SYNTAX> :NEW: *N (a"},
      {"M", "orx_parser*1526", "<SYNTAX> :MERGE: *M"},
      {"L (a,", "orx_parser*1493", "<SYNTAX> :LOCK: *L (a,"},
      {"KS a,", "orx_parser_kill*198", "<SYNTAX>"},
  };
  ExpectLineErrors(cases);
}

}  // namespace
}  // namespace orx::test
