// Variable and entry references: golden listings of locals (reference and
// value form), globals (plain, naked, extended with "|...|" and "[...]"),
// structured system variables, name indirection, entry references, $TEXT
// arguments, actual lists, extrinsic calls and user-defined $Z functions, in
// both compile modes; the answers and the restored state of every form that
// is not the parser's; the SYNTAX errors of malformed globals with their
// places and $ZERROR texts; the subscript and parameter count limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/rt_sym_tab.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

// Runs each reference parser on short source texts and compares the number of characters taken,
// the bytecode on the line tape, and the state left behind. These enumerators are the tables'
// handle on a parser together with its flag, and RunParser turns them into the actual call. Three
// outcomes are kept apart: a form that compiles, one that is not the parser's and must leave
// source position and tape as they were, and a malformed global or a passed limit, which raises.
// Most tables run in direct mode, where constants stand inline in the code, and in routine mode,
// where the code holds offsets into a pool.
enum Parser {
  Expr,                  // ParseExpression: a variable in value form with TakeValue
  LocalRef,              // ParseLocalRef, reference form
  LocalValue,            // ParseLocalRef, value form
  LocalOrIndirect,       // ParseLocalOrIndirect, reference form
  LocalOrIndirectValue,  // ParseLocalOrIndirect, value form
  VariableRef,           // ParseVariableRef, reference form
  VariableValue,         // ParseVariableRef, value form
  GlobalRef,             // ParseReference, naked references allowed
  GlobalNoNaked,         // ParseReference, naked references not allowed
  GlobalOrIndirect,      // ParseGlobalOrIndirect, naked references allowed
  Ssvn,
  NameAtom,
  LabelRef,
  RoutineRef,
  RoutineName,
  CallTarget,
  EntryRef,
  TextArgument,
  ActualList,
  Extrinsic,
  UserZ,
};

// One call shape for all parsers, so that a table row needs only an enumerator. The result is
// passed through unchanged: the number of characters taken, or the parser's own negative answer,
// which is 0 for some and -1 for others.
int64_t RunParser(Parser p, CompileContext& ctx) {
  // Only ParseActualList fills this, and the value is dropped here. ActualParameterLimit and
  // ActualListCount call that parser directly because they need the count.
  int32_t count = -1;
  switch (p) {
    case Expr: return ParseExpression(ctx);
    case LocalRef: return ParseLocalRef(ctx, false);
    // The flag matters only for a plain name: "X" compiles to PushLocalValueInline here and to
    // PushLocalRefInline in reference form. With subscripts, "X(1)" gives the same code in both,
    // since AddSubscripts works on a reference.
    case LocalValue: return ParseLocalRef(ctx, true);
    case LocalOrIndirect: return ParseLocalOrIndirect(ctx, false);
    case LocalOrIndirectValue: return ParseLocalOrIndirect(ctx, true);
    case VariableRef: return ParseVariableRef(ctx, false);
    case VariableValue: return ParseVariableRef(ctx, true);
    case GlobalRef: return ParseReference(ctx, true);
    // With naked references switched off, "^(1)" is read as a global whose name is missing, and
    // that raises SYNTAX instead of giving -1.
    case GlobalNoNaked: return ParseReference(ctx, false);
    case GlobalOrIndirect: return ParseGlobalOrIndirect(ctx, true);
    case Ssvn: return ParseSsvnRef(ctx);
    case NameAtom: return ParseNameAtom(ctx);
    case LabelRef: return ParseLabelRef(ctx);
    case RoutineRef: return ParseRoutineRef(ctx);
    case RoutineName: return ParseRoutineName(ctx);
    case CallTarget: return ParseCallTarget(ctx);
    case EntryRef: return ParseEntryRef(ctx);
    case TextArgument: return ParseTextArgument(ctx);
    case ActualList: return ParseActualList(ctx, &count);
    case Extrinsic: return ParseExtrinsic(ctx);
    case UserZ: return ParseUserZFunction(ctx);
  }
  // Reached only with a value outside the enumeration. -99 is neither a character count nor one of
  // the negative answers 0 and -1, so it cannot pass for a result that a table expects.
  return -99;
}

// "name(1,1,...,1)" with n subscripts (or actual parameters).
std::string WithSubscripts(const std::string& head, int n) {
  // The text is the head plus 2n+1 characters: n digits, n-1 commas and two parentheses. ("X", 3)
  // gives "X(1,1,1)", and an empty head gives a bare actual list. n must be at least 1 for the
  // formula to hold; 0 gives "()".
  std::string s = head + "(";
  for (int i = 0; i < n; ++i) s += i == 0 ? "1" : ",1";
  return s + ")";
}

// Adds the one step that the limit tests share: compile a text and keep the context for a look at
// the tape.
class ReferenceTest : public CompilerTest {
 protected:
  // Compiles `text` from its start on a fresh context in `mode`.
  std::unique_ptr<CompileContext> Compile(Parser p, int64_t mode, const std::string& text,
                                          int64_t* result) {
    // The context is returned rather than dropped, because callers go on to read its tape and
    // source position. The parser's answer goes to *result, which callers reuse from one
    // compilation to the next.
    auto ctx = NewContext(mode);
    SetSourceLine(*ctx, Str(text));
    *result = RunParser(p, *ctx);
    return ctx;
  }
};

using Golden = ParserGolden<Parser>;

// A row holds parser, mode, text, characters taken and listing. A listing line shows the offset,
// the bytes and the decoded operation, with ".." for bytes left out. Inline text has a two-byte
// length, low byte first, so "X" takes E5 01 00 58, 4 bytes. FF FF in place of the length marks an
// integer, whose operation takes 7 bytes in all (0004 to 000B), and FD FF a double, with 11. In
// routine mode the operand is the constant's pool offset: "X" at 0 fills 3 bytes, so the next
// constant lies at 3.
TEST_F(ReferenceTest, GoldenListings) {
  // Characters taken may be fewer than the text has: "LAB+1" as a call target gives 3 and leaves
  // "+1", and "$$LAB(" gives 5 as a call without a list. Code for "@" depends on what follows the
  // atom: "@X" takes the value of X first, while "@N@(1)" indirects the reference itself and then
  // adds subscripts. In "$$@X(1)" the parentheses belong to X, so no actual list is compiled. An
  // unknown name such as "^$FOO(1)" still compiles, to an operation that raises at run time, with
  // no code for its subscripts.
  const Golden cases[] = {
      {Expr, kD, "X", 1,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"},
      {Expr, kD, "X(1,2)", 6,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  DA FF FF 02 ..  PushInlineValue 2\n"
       "0012  23 02           AddSubscripts 2\n"
       "0014  F1              TakeValue\n"},
      {Expr, kD, "X(A+1,\"s\")", 10,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0008  F1              TakeValue\n"
       "0009  DA FF FF 01 ..  PushInlineValue 1\n"
       "0010  0F              Add\n"
       "0011  DA 01 00 73     PushInlineValue \"s\"\n"
       "0015  23 02           AddSubscripts 2\n"
       "0017  F1              TakeValue\n"},
      {Expr, kD, "^G(1)", 5,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  F1              TakeValue\n"},
      {Expr, kD, "^|\"U\"|G", 7,
       "0000  DA 01 00 55     PushInlineValue \"U\"\n"
       "0004  E3 01 00 47     PushEnvGlobalRefInline \"G\"\n"
       "0008  F1              TakeValue\n"},
      {Expr, kD, "^[\"U\"]G(2)", 10,
       "0000  DA 01 00 55     PushInlineValue \"U\"\n"
       "0004  E3 01 00 47     PushEnvGlobalRefInline \"G\"\n"
       "0008  DA FF FF 02 ..  PushInlineValue 2\n"
       "000F  23 01           AddSubscripts 1\n"
       "0011  F1              TakeValue\n"},
      {Expr, kD, "^|A_B|G", 7,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  F1              TakeValue\n"
       "0005  EF 01 00 42     PushLocalValueInline \"B\"\n"
       "0009  F1              TakeValue\n"
       "000A  0E              Concatenate\n"
       "000B  E3 01 00 47     PushEnvGlobalRefInline \"G\"\n"
       "000F  F1              TakeValue\n"},
      {Expr, kD, "^(3)", 4,
       "0000  9F              PushNakedRef\n"
       "0001  DA FF FF 03 ..  PushInlineValue 3\n"
       "0008  23 01           AddSubscripts 1\n"
       "000A  F1              TakeValue\n"},
      {Expr, kD, "@N@(1)", 6,
       "0000  E5 01 00 4E     PushLocalRefInline \"N\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  21 01           AddIndirectSubscripts 1\n"
       "000E  F1              TakeValue\n"},
      {Expr, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  F1              TakeValue\n"},
      {Expr, kD, "@^G", 3,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  F1              TakeValue\n"},
      {Expr, kD, "^$ROUTINE(\"X\")", 14,
       "0000  E4 07 00 52 ..  PushSsvnNameInline \"ROUTINE\"\n"
       "000A  DA 01 00 58     PushInlineValue \"X\"\n"
       "000E  23 01           AddSubscripts 1\n"
       "0010  F1              TakeValue\n"},
      {Expr, kD, "^$r(\"X\")", 8,
       "0000  E4 01 00 72     PushSsvnNameInline \"r\"\n"
       "0004  DA 01 00 58     PushInlineValue \"X\"\n"
       "0008  23 01           AddSubscripts 1\n"
       "000A  F1              TakeValue\n"},
      {Expr, kD, "^$FOO(1)", 8,
       "0000  FE A9           RaiseSsvnName\n"
       "0002  F1              TakeValue\n"},
      {Expr, kD, "$$LAB^ROU(1,.X,.@Y,)", 20,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  6B              PushNull\n"
       "0007  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "000D  C7              MakeEntryRef\n"
       "000E  DA FF FF 01 ..  PushInlineValue 1\n"
       "0015  C4              ActualByValue\n"
       "0016  DA 01 00 58     PushInlineValue \"X\"\n"
       "001A  C5              ActualByReference\n"
       "001B  EF 01 00 59     PushLocalValueInline \"Y\"\n"
       "001F  F1              TakeValue\n"
       "0020  C9              ByReferenceIndirect\n"
       "0021  C5              ActualByReference\n"
       "0022  C3              ActualOmitted\n"
       "0023  C6 04           ActualListEnd 4\n"
       "0025  CB              ExtrinsicCallArgs\n"},
      {Expr, kD, "$ZFOO(1)", 8,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7B           UserZFunction\n"
       "0009  DA FF FF 01 ..  PushInlineValue 1\n"
       "0010  C4              ActualByValue\n"
       "0011  C6 01           ActualListEnd 1\n"
       "0013  CB              ExtrinsicCallArgs\n"},
      {Expr, kD, "$zFn(.A,2)", 10,
       "0000  DA 03 00 7A ..  PushInlineValue \"zFn\"\n"
       "0006  FE 7B           UserZFunction\n"
       "0008  DA 01 00 41     PushInlineValue \"A\"\n"
       "000C  C5              ActualByReference\n"
       "000D  DA FF FF 02 ..  PushInlineValue 2\n"
       "0014  C4              ActualByValue\n"
       "0015  C6 02           ActualListEnd 2\n"
       "0017  CB              ExtrinsicCallArgs\n"},
      {LocalRef, kD, "X", 1,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"},
      {LocalRef, kD, "%Z1(1)", 6,
       "0000  E5 03 00 25 ..  PushLocalRefInline \"%Z1\"\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  23 01           AddSubscripts 1\n"},
      {LocalRef, kD, "X(1)+2", 4,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"},
      // Subscripts need at least "(", one character and ")" behind the name.
      {LocalRef, kD, "X(1", 1,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"},
      {LocalRef, kD, "X(", 1,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"},
      {LocalRef, kD, "@A@(1,2)", 8,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  DA FF FF 02 ..  PushInlineValue 2\n"
       "0013  21 02           AddIndirectSubscripts 2\n"},
      {LocalRef, kD, "@@A@(1)@(2)", 11,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  21 01           AddIndirectSubscripts 1\n"
       "000E  20              NameIndirect\n"
       "000F  DA FF FF 02 ..  PushInlineValue 2\n"
       "0016  21 01           AddIndirectSubscripts 1\n"},
      {LocalRef, kD, "@X(1)@(2)", 9,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  20              NameIndirect\n"
       "000E  DA FF FF 02 ..  PushInlineValue 2\n"
       "0015  21 01           AddIndirectSubscripts 1\n"},
      {LocalRef, kD, "@\"B\"@(3)", 8,
       "0000  DA 01 00 42     PushInlineValue \"B\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 03 ..  PushInlineValue 3\n"
       "000C  21 01           AddIndirectSubscripts 1\n"},
      {LocalValue, kD, "X", 1,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"},
      {LocalValue, kD, "Abc,1", 3,
       "0000  EF 03 00 41 ..  PushLocalValueInline \"Abc\"\n"},
      {LocalValue, kD, "X(1)", 4,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"},
      {LocalOrIndirect, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"},
      {LocalOrIndirect, kD, "@A@(1)", 6,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  21 01           AddIndirectSubscripts 1\n"},
      {LocalOrIndirectValue, kD, "Y", 1,
       "0000  EF 01 00 59     PushLocalValueInline \"Y\"\n"},
      {VariableRef, kD, "X", 1,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"},
      {VariableValue, kD, "X", 1,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"},
      {VariableRef, kD, "^(1)", 4,
       "0000  9F              PushNakedRef\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  23 01           AddSubscripts 1\n"},
      {VariableRef, kD, "^$J(1)", 6,
       "0000  E4 01 00 4A     PushSsvnNameInline \"J\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"},
      {VariableRef, kD, "@A", 2,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"},
      {GlobalRef, kD, "^G", 2,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"},
      {GlobalRef, kD, "^%G(1,\"a\")", 10,
       "0000  E2 02 00 25 47  PushGlobalRefInline \"%G\"\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  DA 01 00 61     PushInlineValue \"a\"\n"
       "0010  23 02           AddSubscripts 2\n"},
      {GlobalRef, kD, "^(1,2)", 6,
       "0000  9F              PushNakedRef\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  DA FF FF 02 ..  PushInlineValue 2\n"
       "000F  23 02           AddSubscripts 2\n"},
      {GlobalRef, kD, "^|\"U\"|G(1)", 10,
       "0000  DA 01 00 55     PushInlineValue \"U\"\n"
       "0004  E3 01 00 47     PushEnvGlobalRefInline \"G\"\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  23 01           AddSubscripts 1\n"},
      {GlobalRef, kD, "^[\"U\"]G", 7,
       "0000  DA 01 00 55     PushInlineValue \"U\"\n"
       "0004  E3 01 00 47     PushEnvGlobalRefInline \"G\"\n"},
      {GlobalRef, kD, "^g=1", 2,
       "0000  E2 01 00 67     PushGlobalRefInline \"g\"\n"},
      {GlobalOrIndirect, kD, "^G", 2,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"},
      {GlobalOrIndirect, kD, "@G", 2,
       "0000  EF 01 00 47     PushLocalValueInline \"G\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"},
      {Ssvn, kD, "^$LOCK(1)", 9,
       "0000  E4 04 00 4C ..  PushSsvnNameInline \"LOCK\"\n"
       "0007  DA FF FF 01 ..  PushInlineValue 1\n"
       "000E  23 01           AddSubscripts 1\n"},
      {Ssvn, kD, "^$l(1)", 6,
       "0000  E4 01 00 6C     PushSsvnNameInline \"l\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"},
      {Ssvn, kD, "^$DEVICE(1)", 11,
       "0000  E4 06 00 44 ..  PushSsvnNameInline \"DEVICE\"\n"
       "0009  DA FF FF 01 ..  PushInlineValue 1\n"
       "0010  23 01           AddSubscripts 1\n"},
      {Ssvn, kD, "^$GLOBAL(\"^G\")", 14,
       "0000  E4 06 00 47 ..  PushSsvnNameInline \"GLOBAL\"\n"
       "0009  DA 02 00 5E 47  PushInlineValue \"^G\"\n"
       "000E  23 01           AddSubscripts 1\n"},
      {Ssvn, kD, "^$JOB(1)", 8,
       "0000  E4 03 00 4A ..  PushSsvnNameInline \"JOB\"\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  23 01           AddSubscripts 1\n"},
      {Ssvn, kD, "^$ZSYSTEM(1)", 12,
       "0000  E4 07 00 5A ..  PushSsvnNameInline \"ZSYSTEM\"\n"
       "000A  DA FF FF 01 ..  PushInlineValue 1\n"
       "0011  23 01           AddSubscripts 1\n"},
      {Ssvn, kD, "^$zs(1,2)", 9,
       "0000  E4 02 00 7A 73  PushSsvnNameInline \"zs\"\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  DA FF FF 02 ..  PushInlineValue 2\n"
       "0013  23 02           AddSubscripts 2\n"},
      {Ssvn, kD, "^$%Q(1)", 7,
       "0000  FE A9           RaiseSsvnName\n"},
      {NameAtom, kD, "X", 1,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"},
      {NameAtom, kD, "X(1)", 4,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"},
      {NameAtom, kD, "^G", 2,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"},
      {NameAtom, kD, "\"A\"", 3,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"},
      {LabelRef, kD, "LAB", 3,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"},
      {LabelRef, kD, "10", 2,
       "0000  DA 02 00 31 30  PushInlineValue \"10\"\n"},
      {LabelRef, kD, "%1^R", 2,
       "0000  DA 02 00 25 31  PushInlineValue \"%1\"\n"},
      {LabelRef, kD, "@L", 2,
       "0000  EF 01 00 4C     PushLocalValueInline \"L\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"},
      {RoutineRef, kD, "ROU", 3,
       "0000  6B              PushNull\n"
       "0001  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"},
      {RoutineRef, kD, "|\"NS\"|ROU", 9,
       "0000  DA 02 00 4E 53  PushInlineValue \"NS\"\n"
       "0005  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"},
      {RoutineRef, kD, "[\"NS\"]ROU", 9,
       "0000  DA 02 00 4E 53  PushInlineValue \"NS\"\n"
       "0005  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"},
      {RoutineRef, kD, "[A]ROU", 6,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  F1              TakeValue\n"
       "0005  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"},
      {RoutineRef, kD, "|\"NS\"|@R", 8,
       "0000  DA 02 00 4E 53  PushInlineValue \"NS\"\n"
       "0005  EF 01 00 52     PushLocalValueInline \"R\"\n"
       "0009  F1              TakeValue\n"
       "000A  B5              RoutineNameIndirect\n"},
      {RoutineRef, kD, "@R", 2,
       "0000  EF 01 00 52     PushLocalValueInline \"R\"\n"
       "0004  F1              TakeValue\n"
       "0005  B6              RoutineIndirect\n"},
      {RoutineName, kD, "%RTN", 4,
       "0000  DA 04 00 25 ..  PushInlineValue \"%RTN\"\n"},
      {CallTarget, kD, "LAB", 3,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  C7              MakeEntryRef\n"},
      {CallTarget, kD, "^ROU", 4,
       "0000  6B              PushNull\n"
       "0001  6B              PushNull\n"
       "0002  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "0008  C7              MakeEntryRef\n"},
      {CallTarget, kD, "LAB^ROU(1)", 7,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  6B              PushNull\n"
       "0007  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "000D  C7              MakeEntryRef\n"},
      {CallTarget, kD, "LAB^|\"NS\"|ROU", 13,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  DA 02 00 4E 53  PushInlineValue \"NS\"\n"
       "000B  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "0011  C7              MakeEntryRef\n"},
      {CallTarget, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C2              LabelRefIndirect\n"
       "0006  C7              MakeEntryRef\n"},
      {CallTarget, kD, "@X^ROU", 6,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  6B              PushNull\n"
       "0007  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "000D  C7              MakeEntryRef\n"},
      {CallTarget, kD, "@L^@R", 5,
       "0000  EF 01 00 4C     PushLocalValueInline \"L\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  EF 01 00 52     PushLocalValueInline \"R\"\n"
       "000A  F1              TakeValue\n"
       "000B  B6              RoutineIndirect\n"
       "000C  C7              MakeEntryRef\n"},
      {CallTarget, kD, "LAB+1", 3,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  C7              MakeEntryRef\n"},
      {EntryRef, kD, "LAB+2", 5,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  DA FF FF 02 ..  PushInlineValue 2\n"
       "000D  6B              PushNull\n"
       "000E  6B              PushNull\n"
       "000F  C8              MakeEntryRefOffset\n"},
      {EntryRef, kD, "^ROU", 4,
       "0000  6B              PushNull\n"
       "0001  6B              PushNull\n"
       "0002  6B              PushNull\n"
       "0003  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "0009  C8              MakeEntryRefOffset\n"},
      {EntryRef, kD, "LAB", 3,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  6B              PushNull\n"
       "0009  C8              MakeEntryRefOffset\n"},
      {EntryRef, kD, "LAB+N^ROU:X", 9,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  EF 01 00 4E     PushLocalValueInline \"N\"\n"
       "000A  F1              TakeValue\n"
       "000B  6B              PushNull\n"
       "000C  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "0012  C8              MakeEntryRefOffset\n"},
      {EntryRef, kD, "@L+1", 4,
       "0000  EF 01 00 4C     PushLocalValueInline \"L\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  6B              PushNull\n"
       "000E  6B              PushNull\n"
       "000F  C8              MakeEntryRefOffset\n"},
      {EntryRef, kD, "@L^@R", 5,
       "0000  EF 01 00 4C     PushLocalValueInline \"L\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  6B              PushNull\n"
       "0007  EF 01 00 52     PushLocalValueInline \"R\"\n"
       "000B  F1              TakeValue\n"
       "000C  B6              RoutineIndirect\n"
       "000D  C8              MakeEntryRefOffset\n"},
      {TextArgument, kD, "+3", 2,
       "0000  6B              PushNull\n"
       "0001  DA FF FF 03 ..  PushInlineValue 3\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  C8              MakeEntryRefOffset\n"},
      {TextArgument, kD, "+3)", 2,
       "0000  6B              PushNull\n"
       "0001  DA FF FF 03 ..  PushInlineValue 3\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  C8              MakeEntryRefOffset\n"},
      {TextArgument, kD, "+N^ROU)", 6,
       "0000  6B              PushNull\n"
       "0001  EF 01 00 4E     PushLocalValueInline \"N\"\n"
       "0005  F1              TakeValue\n"
       "0006  6B              PushNull\n"
       "0007  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "000D  C8              MakeEntryRefOffset\n"},
      {TextArgument, kD, "@X)", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C0              TextEntryRefIndirect\n"
       "0006  C8              MakeEntryRefOffset\n"},
      {TextArgument, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C0              TextEntryRefIndirect\n"
       "0006  C8              MakeEntryRefOffset\n"},
      {TextArgument, kD, "@X+1)", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  6B              PushNull\n"
       "000E  6B              PushNull\n"
       "000F  C8              MakeEntryRefOffset\n"},
      {TextArgument, kD, "LAB^ROU)", 7,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "000E  C8              MakeEntryRefOffset\n"},
      {ActualList, kD, "()", 2,
       "0000  C6 00           ActualListEnd 0\n"},
      {ActualList, kD, "(,)", 3,
       "0000  C3              ActualOmitted\n"
       "0001  C3              ActualOmitted\n"
       "0002  C6 02           ActualListEnd 2\n"},
      {ActualList, kD, "(1,,2)", 6,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  C4              ActualByValue\n"
       "0008  C3              ActualOmitted\n"
       "0009  DA FF FF 02 ..  PushInlineValue 2\n"
       "0010  C4              ActualByValue\n"
       "0011  C6 03           ActualListEnd 3\n"},
      {ActualList, kD, "(.5)", 4,
       "0000  DA FD FF 00 ..  PushInlineValue double:0.5\n"
       "000B  C4              ActualByValue\n"
       "000C  C6 01           ActualListEnd 1\n"},
      {ActualList, kD, "(.X,.@Y)", 8,
       "0000  DA 01 00 58     PushInlineValue \"X\"\n"
       "0004  C5              ActualByReference\n"
       "0005  EF 01 00 59     PushLocalValueInline \"Y\"\n"
       "0009  F1              TakeValue\n"
       "000A  C9              ByReferenceIndirect\n"
       "000B  C5              ActualByReference\n"
       "000C  C6 02           ActualListEnd 2\n"},
      {ActualList, kD, "(A_B,)", 6,
       "0000  EF 01 00 41     PushLocalValueInline \"A\"\n"
       "0004  F1              TakeValue\n"
       "0005  EF 01 00 42     PushLocalValueInline \"B\"\n"
       "0009  F1              TakeValue\n"
       "000A  0E              Concatenate\n"
       "000B  C4              ActualByValue\n"
       "000C  C3              ActualOmitted\n"
       "000D  C6 02           ActualListEnd 2\n"},
      {Extrinsic, kD, "$$LAB", 5,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  C7              MakeEntryRef\n"
       "0009  CA              ExtrinsicCall\n"},
      {Extrinsic, kD, "$$^ROU()", 8,
       "0000  6B              PushNull\n"
       "0001  6B              PushNull\n"
       "0002  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "0008  C7              MakeEntryRef\n"
       "0009  C6 00           ActualListEnd 0\n"
       "000B  CB              ExtrinsicCallArgs\n"},
      {Extrinsic, kD, "$$LAB(", 5,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  6B              PushNull\n"
       "0007  6B              PushNull\n"
       "0008  C7              MakeEntryRef\n"
       "0009  CA              ExtrinsicCall\n"},
      {Extrinsic, kD, "$$@X(1)", 7,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  F1              TakeValue\n"
       "000E  C2              LabelRefIndirect\n"
       "000F  C7              MakeEntryRef\n"
       "0010  CA              ExtrinsicCall\n"},
      {UserZ, kD, "$ZFOO(1)", 8,
       "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"
       "0007  FE 7B           UserZFunction\n"
       "0009  DA FF FF 01 ..  PushInlineValue 1\n"
       "0010  C4              ActualByValue\n"
       "0011  C6 01           ActualListEnd 1\n"
       "0013  CB              ExtrinsicCallArgs\n"},
      {UserZ, kD, "$z()", 4,
       "0000  DA 01 00 7A     PushInlineValue \"z\"\n"
       "0004  FE 7B           UserZFunction\n"
       "0006  C6 00           ActualListEnd 0\n"
       "0008  CB              ExtrinsicCallArgs\n"},
      {Expr, kR, "X", 1,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"},
      {Expr, kR, "X(1,2)", 6,
       "0000  1E 00           PushLocalRefByte [0]=\"X\"\n"
       "0002  01 03           PushPoolByte [3]=1\n"
       "0004  01 09           PushPoolByte [9]=2\n"
       "0006  23 02           AddSubscripts 2\n"
       "0008  F1              TakeValue\n"},
      {Expr, kR, "^|\"U\"|G(1)", 10,
       "0000  01 00           PushPoolByte [0]=\"U\"\n"
       "0002  A2 03           PushEnvGlobalRefByte [3]=\"G\"\n"
       "0004  01 06           PushPoolByte [6]=1\n"
       "0006  23 01           AddSubscripts 1\n"
       "0008  F1              TakeValue\n"},
      {Expr, kR, "^(X)", 4,
       "0000  9F              PushNakedRef\n"
       "0001  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0003  F1              TakeValue\n"
       "0004  23 01           AddSubscripts 1\n"
       "0006  F1              TakeValue\n"},
      {Expr, kR, "^$JOB(1)", 8,
       "0000  7C 00           PushSsvnNameByte [0]=\"JOB\"\n"
       "0002  01 05           PushPoolByte [5]=1\n"
       "0004  23 01           AddSubscripts 1\n"
       "0006  F1              TakeValue\n"},
      {Expr, kR, "$$LAB^ROU(.X)", 13,
       "0000  01 00           PushPoolByte [0]=\"LAB\"\n"
       "0002  6B              PushNull\n"
       "0003  01 05           PushPoolByte [5]=\"ROU\"\n"
       "0005  C7              MakeEntryRef\n"
       "0006  01 0A           PushPoolByte [10]=\"X\"\n"
       "0008  C5              ActualByReference\n"
       "0009  C6 01           ActualListEnd 1\n"
       "000B  CB              ExtrinsicCallArgs\n"},
      {Expr, kR, "$ZF(1)", 6,
       "0000  01 00           PushPoolByte [0]=\"ZF\"\n"
       "0002  FE 7B           UserZFunction\n"
       "0004  01 04           PushPoolByte [4]=1\n"
       "0006  C4              ActualByValue\n"
       "0007  C6 01           ActualListEnd 1\n"
       "0009  CB              ExtrinsicCallArgs\n"},
      {EntryRef, kR, "LAB+2^ROU", 9,
       "0000  01 00           PushPoolByte [0]=\"LAB\"\n"
       "0002  01 05           PushPoolByte [5]=2\n"
       "0004  6B              PushNull\n"
       "0005  01 0B           PushPoolByte [11]=\"ROU\"\n"
       "0007  C8              MakeEntryRefOffset\n"},
      {TextArgument, kR, "+1^|\"NS\"|ROU", 12,
       "0000  6B              PushNull\n"
       "0001  01 00           PushPoolByte [0]=1\n"
       "0003  01 06           PushPoolByte [6]=\"NS\"\n"
       "0005  01 0A           PushPoolByte [10]=\"ROU\"\n"
       "0007  C8              MakeEntryRefOffset\n"},
  };
  // Each listing starts at offset 0000, and each routine row at pool offset 0, so every row
  // describes a compilation of its own. Rows can be added or moved without changing the offsets of
  // the others.
  for (const Golden& c : cases) ExpectGolden(c);
}

// References where the function parser reads them: $TEXT arguments, the
// variable arguments of $GET, $DATA and $ORDER, and extrinsic calls with
// functions among their actual parameters.
TEST_F(ReferenceTest, InsideFunctionArguments) {
  // The variable argument of $GET, $DATA and $ORDER stays a reference: no TakeValue stands before
  // Get1, Data or Order1, whereas the default in "$G(...,2)" is an ordinary value. $TEXT needs
  // four operands in the order label, offset, environment, routine, with PushNull for each absent
  // one, before MakeEntryRefOffset. For "$T(@X)" the single TextEntryRefIndirect stands in for all
  // four. In "$$F^R($G(X),.Y)" the function result is passed by value, and Y by reference as its
  // bare name.
  const Golden cases[] = {
      {Expr, kD, "$TEXT(+3)", 9,
       "0000  6B              PushNull\n"
       "0001  DA FF FF 03 ..  PushInlineValue 3\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  C8              MakeEntryRefOffset\n"
       "000B  B9              Text\n"},
      {Expr, kD, "$T(@X)", 6,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  C0              TextEntryRefIndirect\n"
       "0006  C8              MakeEntryRefOffset\n"
       "0007  B9              Text\n"},
      {Expr, kD, "$TEXT(LAB+1^ROU)", 16,
       "0000  DA 03 00 4C ..  PushInlineValue \"LAB\"\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  6B              PushNull\n"
       "000E  DA 03 00 52 ..  PushInlineValue \"ROU\"\n"
       "0014  C8              MakeEntryRefOffset\n"
       "0015  B9              Text\n"},
      {Expr, kD, "$TEXT(@L+1^@R)", 14,
       "0000  EF 01 00 4C     PushLocalValueInline \"L\"\n"
       "0004  F1              TakeValue\n"
       "0005  C1              LabelIndirect\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  EF 01 00 52     PushLocalValueInline \"R\"\n"
       "0011  F1              TakeValue\n"
       "0012  B6              RoutineIndirect\n"
       "0013  C8              MakeEntryRefOffset\n"
       "0014  B9              Text\n"},
      {Expr, kD, "$GET(@X)", 8,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  54              Get1\n"},
      {Expr, kD, "$D(^(1))", 8,
       "0000  9F              PushNakedRef\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  23 01           AddSubscripts 1\n"
       "000A  73              Data\n"},
      {Expr, kD, "$G(^|\"U\"|G(1),2)", 16,
       "0000  DA 01 00 55     PushInlineValue \"U\"\n"
       "0004  E3 01 00 47     PushEnvGlobalRefInline \"G\"\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  23 01           AddSubscripts 1\n"
       "0011  DA FF FF 02 ..  PushInlineValue 2\n"
       "0018  55              Get2\n"},
      {Expr, kD, "$O(^$J(1))", 10,
       "0000  E4 01 00 4A     PushSsvnNameInline \"J\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  71              Order1\n"},
      {Expr, kD, "$$F^R($G(X),.Y)", 15,
       "0000  DA 01 00 46     PushInlineValue \"F\"\n"
       "0004  6B              PushNull\n"
       "0005  DA 01 00 52     PushInlineValue \"R\"\n"
       "0009  C7              MakeEntryRef\n"
       "000A  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "000E  54              Get1\n"
       "000F  C4              ActualByValue\n"
       "0010  DA 01 00 59     PushInlineValue \"Y\"\n"
       "0014  C5              ActualByReference\n"
       "0015  C6 02           ActualListEnd 2\n"
       "0017  CB              ExtrinsicCallArgs\n"},
      {Expr, kR, "$TEXT(+N^ROU)", 13,
       "0000  6B              PushNull\n"
       "0001  ED 00           PushLocalValueByte [0]=\"N\"\n"
       "0003  F1              TakeValue\n"
       "0004  6B              PushNull\n"
       "0005  01 03           PushPoolByte [3]=\"ROU\"\n"
       "0007  C8              MakeEntryRefOffset\n"
       "0008  B9              Text\n"},
  };
  for (const Golden& c : cases) ExpectGolden(c);
}

// Pool offsets of 256 and above select the two-byte operand forms.
TEST_F(ReferenceTest, RoutineModeWordOffsets) {
  // Only routine mode has pool offsets, so this test has no direct counterpart.
  auto ctx = NewContext(kR);
  // A pool entry is a two-byte length and the text, so 300 characters use 302 bytes. That pushes
  // every later constant past 255, the highest offset that a one-byte operand can hold.
  const std::string filler(300, 'f');
  // The check is fatal because all offsets in the listing below count from this entry. Were it not
  // at 0, each of them would be wrong and the output would say nothing useful.
  ASSERT_EQ(InternName(*ctx, Bytes(filler), filler.size()), 0);  // entries now start at 302
  // One expression holds a local value, a local reference, a plain global, an extended global, a
  // structured system variable and an extrinsic call, so each kind of push has to show its word
  // form.
  SetSourceLine(*ctx, Str("X_Y(1)_^G_^|\"U\"|H_^$J(1)_$$L^R(.Z)"));
  // All 34 characters are taken, which shows that no operand stopped the expression early.
  EXPECT_EQ(ParseExpression(*ctx), 34);
  // Operands are stored low byte first: 302 is 0x12E and appears as 2E 01. The offsets follow from
  // the entry sizes: X at 302 and Y at 305 take 3 bytes each, the integer at 308 takes 6, so G
  // lies at 314. The second 1, in "^$J(1)", refers to 308 again, so equal constants share one
  // entry, and the next new one, "L", follows J at 326. Concatenate comes after each further
  // operand because the expression is evaluated from left to right.
  EXPECT_EQ(Listing(*ctx),
            "0000  EE 2E 01        PushLocalValueWord [302]=\"X\"\n"
            "0003  F1              TakeValue\n"
            "0004  1F 31 01        PushLocalRefWord [305]=\"Y\"\n"
            "0007  02 34 01        PushPoolWord [308]=1\n"
            "000A  23 01           AddSubscripts 1\n"
            "000C  F1              TakeValue\n"
            "000D  0E              Concatenate\n"
            "000E  A1 3A 01        PushGlobalRefWord [314]=\"G\"\n"
            "0011  F1              TakeValue\n"
            "0012  0E              Concatenate\n"
            "0013  02 3D 01        PushPoolWord [317]=\"U\"\n"
            "0016  A3 40 01        PushEnvGlobalRefWord [320]=\"H\"\n"
            "0019  F1              TakeValue\n"
            "001A  0E              Concatenate\n"
            "001B  7D 43 01        PushSsvnNameWord [323]=\"J\"\n"
            "001E  02 34 01        PushPoolWord [308]=1\n"
            "0021  23 01           AddSubscripts 1\n"
            "0023  F1              TakeValue\n"
            "0024  0E              Concatenate\n"
            "0025  02 46 01        PushPoolWord [326]=\"L\"\n"
            "0028  6B              PushNull\n"
            "0029  02 49 01        PushPoolWord [329]=\"R\"\n"
            "002C  C7              MakeEntryRef\n"
            "002D  02 4C 01        PushPoolWord [332]=\"Z\"\n"
            "0030  C5              ActualByReference\n"
            "0031  C6 01           ActualListEnd 1\n"
            "0033  CB              ExtrinsicCallArgs\n"
            "0034  0E              Concatenate\n");
}

// No error code is needed here, as these texts are refused by an answer and not by a raise. Texts
// that raise belong in the Malformed table.
struct Rejection {
  Parser parser;
  const char* text;
  // The value is checked exactly, since 0 and -1 are not interchangeable. ParseLocalOrIndirect
  // gives both: -1 at the end of the line and 0 for a text such as "1" that it cannot read.
  int64_t answer;  // 0 or -1, as the parser states
};

// Every form that is not the parser's gives its negative answer with the
// source position, the tape position and the tape length as on entry; the
// text is compiled behind a prefix and with code already on the tape.
TEST_F(ReferenceTest, RejectionsRestorePositionAndTape) {
  // Several rows are the counterpart of a golden listing. "X(1" compiles there as plain "X", since
  // fewer than three characters follow the name, but "X(1,2" has enough to be tried as subscripts
  // and fails as a whole. "+1" is a $TEXT argument but no entry reference, and "@A" is good for
  // ParseLocalOrIndirect but not for ParseLocalRef. "$$LAB(" falls back to a call without a list,
  // while "$ZFOO(" is refused. Globals with bad subscripts are absent because they raise.
  const Rejection cases[] = {
      {LocalRef, "", -1},
      {LocalRef, "1", -1},
      {LocalRef, "X(1,2", -1},    // subscripts that fail fail the whole form
      {LocalRef, "X(),1", -1},
      {LocalRef, "X(1;2)", -1},
      {LocalRef, "@", -1},
      {LocalRef, "@A", -1},       // no "@(" behind the name atom
      {LocalRef, "@A+1", -1},
      {LocalRef, "@A@(", -1},
      {LocalRef, "@A@()", -1},
      {LocalRef, "@A@(1", -1},
      {LocalValue, "^G", -1},
      {LocalOrIndirect, "", -1},  // the end of the line
      {LocalOrIndirect, "1", 0},
      {LocalOrIndirect, "@", 0},
      {LocalOrIndirect, "@)", 0},
      {LocalOrIndirect, "^G", 0},
      {VariableRef, "", -1},
      {VariableRef, "1", -1},
      {VariableRef, "\"A\"", -1},
      {VariableRef, "^$LOCK", -1},
      {VariableValue, "@", -1},
      {GlobalRef, "", -1},
      {GlobalRef, "G", -1},
      {GlobalRef, "^$J(1)", -1},  // structured system variables are not globals
      {GlobalRef, "^$", -1},
      {GlobalOrIndirect, "X", -1},
      {GlobalOrIndirect, "@", -1},
      {Ssvn, "", -1},
      {Ssvn, "^$LOCK", -1},       // a known name needs subscripts
      {Ssvn, "^$LOCK()", -1},
      {Ssvn, "^$L OCK(1)", -1},
      {Ssvn, "^$J(1", -1},
      {Ssvn, "^$J(1;2)", -1},
      {Ssvn, "^$1(1)", -1},
      {Ssvn, "^$FOO", -1},
      {Ssvn, "^$FOO(1", -1},
      {Ssvn, "^$FOOBAR", -1},
      {Ssvn, "^G(1,2)", -1},
      {Ssvn, "$J(1,2)", -1},
      {NameAtom, ")", -1},
      {NameAtom, "", -1},
      {LabelRef, "", 0},
      {LabelRef, "+1", 0},
      {LabelRef, "^R", 0},
      {LabelRef, "@", 0},
      {LabelRef, "@)", 0},
      {RoutineRef, "", -1},
      {RoutineRef, "1", -1},
      {RoutineRef, "|\"NS\"ROU", -1},
      {RoutineRef, "|\"NS\"|", -1},
      {RoutineRef, "|\"NS\"|1", -1},
      {RoutineRef, "[\"NS\"ROU", -1},
      {RoutineRef, "|\"NS\"]ROU", -1},
      {RoutineRef, "[)]ROU", -1},
      {RoutineRef, "@", -1},
      {RoutineRef, "|\"NS\"|@", -1},
      {RoutineName, "", -1},
      {RoutineName, "1A", -1},
      {RoutineName, "^A", -1},
      {CallTarget, "", 0},
      {CallTarget, "+1", 0},
      {CallTarget, "LAB^", 0},
      {CallTarget, "LAB^1", 0},
      {CallTarget, "^", 0},
      {CallTarget, "^1", 0},
      {CallTarget, "@", 0},
      {CallTarget, "@X^", 0},
      {EntryRef, "", 0},
      {EntryRef, "+1", 0},        // an offset needs a label here
      {EntryRef, "LAB+", 0},
      {EntryRef, "LAB+)", 0},
      {EntryRef, "LAB^", 0},
      {EntryRef, "LAB+1^", 0},
      {EntryRef, "^", 0},
      {EntryRef, "@", 0},
      {TextArgument, "", 0},
      {TextArgument, "+", 0},
      {TextArgument, "+)", 0},
      {TextArgument, "+1^", 0},
      {TextArgument, "@", 0},
      {TextArgument, ")", 0},
      {ActualList, "", 0},
      {ActualList, "1", 0},
      {ActualList, "(", 0},
      {ActualList, "(1", 0},
      {ActualList, "(1,", 0},
      {ActualList, "(1;2)", 0},
      {ActualList, "(.)", 0},
      {ActualList, "(.X(1))", 0},  // a by-reference name takes no subscripts
      {ActualList, "(.@)", 0},
      {ActualList, "(.5+1)", 0},
      {ActualList, "(.^G)", 0},
      {Extrinsic, "", 0},
      {Extrinsic, "X", 0},
      {Extrinsic, "$X", 0},
      {Extrinsic, "$$", 0},
      {Extrinsic, "$$+1", 0},
      {Extrinsic, "$$LAB^1", 0},
      {UserZ, "", -1},
      {UserZ, "$Z", -1},
      {UserZ, "$ZFOO", -1},       // without "(" the text is a $Z variable
      {UserZ, "$ZFOO+1", -1},
      {UserZ, "$ZFOO(", -1},      // a list that does not compile fails the whole call
      {UserZ, "$ZFOO(1", -1},
      {UserZ, "$Z FOO(1)", -1},
      {UserZ, "$Y(1)", -1},
      {UserZ, "$$Z(1)", -1},
      {UserZ, "Z(1)", -1},
      {Expr, "X(1,2", -1},
      {Expr, "@", -1},
      {Expr, "$$LAB^", -1},
  };
  // Both modes are run because they emit constants differently, inline or through the pool, and a
  // refused form has to take back either kind of code.
  for (int64_t mode : {kD, kR}) {
    for (const Rejection& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (mode == kD ? " (direct)" : " (routine)"));
      auto ctx = NewContext(mode);
      // Two characters in front of the text put the entry position away from the start of the
      // line. A parser that went back to the start instead of to its entry position would be found
      // out.
      SetSourceLine(*ctx, Str(std::string("W ") + c.text));
      ctx->sourcePosition += 2;
      // A single one-byte operation stands for code compiled earlier. It makes the expected length
      // 1 and not 0, so a parser that clears the tape instead of cutting it back to its entry
      // length fails.
      EmitOp(ctx->lineTape, Op::WriteNewLine);
      // The tape position is set by hand to a value other than 0, so that the check below can tell
      // a restored position from a reset one.
      ctx->lineTape.position = 1;
      EXPECT_EQ(RunParser(c.parser, *ctx), c.answer);
      // The position is a pointer into the text of the source line, so it is compared with the
      // address of the third character and not with an index.
      EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine) + 2);
      // Forms such as "X(1,2" fail only after parts of them could be read. Code for the name and
      // the first subscripts must be gone again, or the next parser tried on the same text would
      // add its code behind the remains.
      EXPECT_EQ(ctx->lineTape.length, 1u);
      EXPECT_EQ(ctx->lineTape.position, 1u);
    }
  }
}

// The result counts the characters taken and leaves what follows.
TEST_F(ReferenceTest, CompilesBehindAPrefix) {
  // In "S ^G(1)=2" the parser starts at "^" and takes 5 characters, up to the closing parenthesis.
  auto ctx = NewContext(kD);
  SetSourceLine(*ctx, Str("S ^G(1)=2"));
  ctx->sourcePosition += 2;
  EXPECT_EQ(ParseVariableRef(*ctx, false), 5);
  // The source position itself must have moved by the 5 characters returned, so the caller finds
  // the "=" there and need not add the result.
  EXPECT_EQ(*ctx->sourcePosition, '=');
  EXPECT_EQ(Listing(*ctx),
            "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
            "0004  DA FF FF 01 ..  PushInlineValue 1\n"
            "000B  23 01           AddSubscripts 1\n");
}

// Expectations for a text that raises. There is no answer and no listing, because the parser does
// not return.
struct Malformed {
  Parser parser;
  const char* text;
  ZErrorCode code;
  // Tells apart errors that share one code: every row of the table below expects Syntax, and only
  // the place shows which check refused the text.
  const char* place;
  // Built from the code in angle brackets, then for some errors a detail between colons, then "*"
  // and the source line. For "^1A" this gives "<SYNTAX> :NAME: *^1A".
  const char* zerror;  // the $ZERROR text
};

// Malformed globals raise, wherever they stand; the error carries the whole line.
TEST_F(ReferenceTest, MalformedGlobalsRaise) {
  // For an extended reference the checks go from left to right: the environment (953), its closing
  // mark (947), the global name (941), then the subscripts (910). "^[A_B]G" fails at the closing
  // mark, because after "[" only the atom A is read and "_" follows, whereas "^|A_B|G" compiles,
  // since "|" admits a whole expression. The last group shows that the raise passes through outer
  // parsers that would otherwise just refuse: "X(^1)" raises although a bad subscript of a local
  // normally gives -1.
  const Malformed cases[] = {
      // subscripts of a plain global
      {GlobalRef, "^G(1", ZErrorCode::Syntax, "orx_parser_utils*988", "<SYNTAX> *^G(1"},
      {GlobalRef, "^G()", ZErrorCode::Syntax, "orx_parser_utils*988", "<SYNTAX> *^G()"},
      {GlobalRef, "^G(1,)", ZErrorCode::Syntax, "orx_parser_utils*988", "<SYNTAX> *^G(1,)"},
      {GlobalRef, "^G(", ZErrorCode::Syntax, "orx_parser_utils*988", "<SYNTAX> *^G("},
      // no name
      {GlobalRef, "^", ZErrorCode::Syntax, "orx_parser_utils*1018", "<SYNTAX> :NAME: *^"},
      {GlobalRef, "^1A", ZErrorCode::Syntax, "orx_parser_utils*1018", "<SYNTAX> :NAME: *^1A"},
      {GlobalRef, "^ G", ZErrorCode::Syntax, "orx_parser_utils*1018", "<SYNTAX> :NAME: *^ G"},
      {GlobalNoNaked, "^(1)", ZErrorCode::Syntax, "orx_parser_utils*1018",
       "<SYNTAX> :NAME: *^(1)"},
      // naked references
      {GlobalRef, "^(", ZErrorCode::Syntax, "orx_parser_utils*807", "<SYNTAX> *^("},
      {GlobalRef, "^()", ZErrorCode::Syntax, "orx_parser_utils*807", "<SYNTAX> *^()"},
      {GlobalRef, "^(1", ZErrorCode::Syntax, "orx_parser_utils*807", "<SYNTAX> *^(1"},
      // extended references
      {GlobalRef, "^|\"U\"G", ZErrorCode::Syntax, "orx_parser_utils*947",
       "<SYNTAX> :DATABASE NAME: *^|\"U\"G"},
      {GlobalRef, "^[\"U\"|G", ZErrorCode::Syntax, "orx_parser_utils*947",
       "<SYNTAX> :DATABASE NAME: *^[\"U\"|G"},
      {GlobalRef, "^[A_B]G", ZErrorCode::Syntax, "orx_parser_utils*947",  // an atom after "["
       "<SYNTAX> :DATABASE NAME: *^[A_B]G"},
      {GlobalRef, "^|", ZErrorCode::Syntax, "orx_parser_utils*953",
       "<SYNTAX> :DATABASE NAME: *^|"},
      {GlobalRef, "^[)]G", ZErrorCode::Syntax, "orx_parser_utils*953",
       "<SYNTAX> :DATABASE NAME: *^[)]G"},
      {GlobalRef, "^||G", ZErrorCode::Syntax, "orx_parser_utils*953",
       "<SYNTAX> :DATABASE NAME: *^||G"},
      {GlobalRef, "^|\"U\"|", ZErrorCode::Syntax, "orx_parser_utils*941",
       "<SYNTAX> :NAME: *^|\"U\"|"},
      {GlobalRef, "^[\"U\"]1", ZErrorCode::Syntax, "orx_parser_utils*941",
       "<SYNTAX> :NAME: *^[\"U\"]1"},
      {GlobalRef, "^|\"U\"|G(1", ZErrorCode::Syntax, "orx_parser_utils*910",
       "<SYNTAX> *^|\"U\"|G(1"},
      {GlobalRef, "^[\"U\"]G()", ZErrorCode::Syntax, "orx_parser_utils*910",
       "<SYNTAX> *^[\"U\"]G()"},
      // the same errors from inside other forms
      {Expr, "1+^G(1", ZErrorCode::Syntax, "orx_parser_utils*988", "<SYNTAX> *1+^G(1"},
      {LocalRef, "X(^1)", ZErrorCode::Syntax, "orx_parser_utils*1018", "<SYNTAX> :NAME: *X(^1)"},
      {VariableRef, "^", ZErrorCode::Syntax, "orx_parser_utils*1018", "<SYNTAX> :NAME: *^"},
      {GlobalOrIndirect, "^|\"U\"", ZErrorCode::Syntax, "orx_parser_utils*947",
       "<SYNTAX> :DATABASE NAME: *^|\"U\""},
      {NameAtom, "^(1", ZErrorCode::Syntax, "orx_parser_utils*807", "<SYNTAX> *^(1"},
      {ActualList, "(^G()", ZErrorCode::Syntax, "orx_parser_utils*988", "<SYNTAX> *(^G()"},
  };
  for (int64_t mode : {kD, kR}) {
    for (const Malformed& c : cases) {
      // Code, place and $ZERROR text are the same in both modes, as each row runs twice with one
      // set of expectations.
      ExpectParseError(c.parser, mode, c.text, c.code, c.place, c.zerror);
    }
  }
}

// Globals take 62 subscripts; the 63rd raises SYNTAX INDEX LIMIT "MAX INDEX"
// from the place of each form.
TEST_F(ReferenceTest, GlobalSubscriptLimit) {
  struct Form {
    const char* head;
    // The raise carries a different place for each way of writing a global, while the two extended
    // forms, with "|" and with "[", share one.
    const char* place;
  };
  // The last head is a bare "^", which with subscripts added becomes a naked reference,
  // "^(1,1,...)". It is held to the same limit of 62, counted over the subscripts written here.
  const Form forms[] = {
      {"^G", "orx_parser_utils*1010"},
      {"^|\"U\"|G", "orx_parser_utils*932"},
      {"^[\"U\"]G", "orx_parser_utils*932"},
      {"^", "orx_parser_utils*830"},
  };
  for (int64_t mode : {kD, kR}) {
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(f.head) + (mode == kD ? " (direct)" : " (routine)"));
      // 62 subscripts add 125 characters, so "^G" makes a text of 127. The limit is tested from
      // both sides, with the last count that works and the first that does not.
      const std::string ok = WithSubscripts(f.head, 62);
      int64_t n = 0;
      auto ctx = Compile(GlobalRef, mode, ok, &n);
      EXPECT_EQ(n, static_cast<int64_t>(ok.size()));
      // Fatal, because the next two checks index back from the end of the tape. On a tape with
      // fewer than two bytes, length - 2 would not be a valid index.
      ASSERT_GE(ctx->lineTape.length, 2u);
      // A global in reference form ends with AddSubscripts and its one-byte count, with no
      // TakeValue behind it, so the last two bytes are enough to check. The 62 pushes in front are
      // not compared.
      EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 2], static_cast<uint8_t>(Op::AddSubscripts));
      EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 1], 62);

      const std::string over = WithSubscripts(f.head, 63);
      // The place must not depend on who asked for the global: as an expression, as a variable or
      // directly, the limit is met in the same reader.
      for (Parser p : {GlobalRef, Expr, VariableRef}) {
        // A context of its own for each parser, so that nothing left by a compilation that raised
        // can reach the next one.
        auto ctx2 = NewContext(mode);
        SetSourceLine(*ctx2, Str(over));
        // RunParser's result is ignored, since the call is expected to end by raising and not by
        // returning.
        ExpectRaise([&] { RunParser(p, *ctx2); }, ZErrorCode::SyntaxIndexLimit, f.place);
        // The detail names the limit, and the whole source line follows, even though it is over a
        // hundred characters long. The place is not part of this text and is checked on its own
        // above.
        EXPECT_EQ(TextOf(GetZError()), "<SYNTAX INDEX LIMIT> :MAX INDEX: *" + over);
      }
    }
  }
}

// Structured system variables take 1 to 62 subscripts; more is no such
// reference (and no error).
TEST_F(ReferenceTest, SsvnSubscriptLimit) {
  // One known and one unknown name. "^$FOO" compiles to an operation that raises at run time and
  // keeps no subscript code, yet its subscripts are parsed and counted all the same, so the limit
  // applies to it too.
  for (const char* head : {"^$ROUTINE", "^$FOO"}) {
    SCOPED_TRACE(head);
    const std::string ok = WithSubscripts(head, 62);
    int64_t n = 0;
    auto ctx = Compile(Ssvn, kD, ok, &n);
    // The whole text must be taken: 62 subscripts add 125 characters to the head, which makes 134
    // for "^$ROUTINE" and 130 for "^$FOO".
    EXPECT_EQ(n, static_cast<int64_t>(ok.size()));
    const std::string over = WithSubscripts(head, 63);
    auto ctx2 = Compile(Ssvn, kD, over, &n);
    // With the 63rd subscript the answer is -1, as for any text that is not such a reference. A
    // global with as many subscripts raises instead, so the two limits must not be merged
    // carelessly.
    EXPECT_EQ(n, -1);
    // The compilation started on an empty tape, so restoring it means length 0. Code for the name
    // and the subscripts already read must have been removed.
    EXPECT_EQ(ctx2->lineTape.length, 0u);
    EXPECT_EQ(ctx2->sourcePosition, StringData(ctx2->sourceLine));
  }
}

// A subscript count that does not fit the one-byte operand makes a local
// reference malformed (the interpreter has its own, lower limit).
TEST_F(ReferenceTest, LocalSubscriptCountOperand) {
  struct Case {
    const char* head;
    // The operation expected in front of the count. Subscripts behind a name and those behind
    // "@A@" use different ones, but both have a one-byte operand.
    Op op;
  };
  // The two heads cover both ways to subscript a local, and each has to check the count before
  // writing it.
  for (const Case& c : {Case{"X", Op::AddSubscripts}, Case{"@A@", Op::AddIndirectSubscripts}}) {
    SCOPED_TRACE(c.head);
    // 255 is the largest number that one byte holds. The text for "X" has 512 characters, 1 for
    // the name and 511 for the subscripts.
    const std::string ok = WithSubscripts(c.head, 255);
    int64_t n = 0;
    auto ctx = Compile(LocalRef, kD, ok, &n);
    EXPECT_EQ(n, static_cast<int64_t>(ok.size()));
    ASSERT_GE(ctx->lineTape.length, 2u);
    EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 2], static_cast<uint8_t>(c.op));
    // The operand is the full count, 255, read as an unsigned byte.
    EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 1], 255);

    // Cut down to a byte, 256 would be written as 0, and the code would silently describe a
    // reference with no subscripts. The form has to be refused before that, with the answer -1 and
    // nothing left on the tape.
    auto ctx2 = Compile(LocalRef, kD, WithSubscripts(c.head, 256), &n);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(ctx2->lineTape.length, 0u);
    // The text starts at the beginning of the line, so the restored position is the start of the
    // string.
    EXPECT_EQ(ctx2->sourcePosition, StringData(ctx2->sourceLine));
  }
}

// An actual list takes 255 parameters; a comma after the 255th raises
// SYNTAX INDEX LIMIT.
TEST_F(ReferenceTest, ActualParameterLimit) {
  for (int64_t mode : {kD, kR}) {
    SCOPED_TRACE(mode == kD ? "direct" : "routine");
    // An empty head gives just the list, "(1,1,...,1)", with 255 parameters in 511 characters.
    const std::string ok = WithSubscripts("", 255);
    auto ctx = NewContext(mode);
    SetSourceLine(*ctx, Str(ok));
    int32_t count = 0;
    // Called directly and not through RunParser, which would drop the count. The count has to
    // agree with the operand of ActualListEnd checked below.
    EXPECT_EQ(ParseActualList(*ctx, &count), static_cast<int64_t>(ok.size()));
    EXPECT_EQ(count, 255);
    ASSERT_GE(ctx->lineTape.length, 2u);
    EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 2], static_cast<uint8_t>(Op::ActualListEnd));
    EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 1], 255);

    // 255 omitted parameters are 254 commas; one more comma is too many.
    const std::string omitted = "(" + std::string(254, ',') + ")";
    auto ctx2 = NewContext(mode);
    SetSourceLine(*ctx2, Str(omitted));
    // The characters are 254 commas and two parentheses, 256 in all, while the parameters are one
    // more than the commas, 255. An omitted parameter uses up the limit just as a written one
    // does.
    EXPECT_EQ(ParseActualList(*ctx2, &count), 256);
    EXPECT_EQ(count, 255);

    struct Over {
      Parser parser;
      std::string text;
    };
    // Each list has 256 parameters: written ones, omitted ones made of 255 commas, and the two
    // kinds of call that carry a list, "$$L" and a $Z function. The calls show that the limit
    // raises from inside an expression as well, instead of turning into a refusal of the call.
    const Over overs[] = {{ActualList, WithSubscripts("", 256)},
                          {ActualList, "(" + std::string(255, ',') + ")"},
                          {Expr, WithSubscripts("$$L", 256)},
                          {Expr, WithSubscripts("$ZF", 256)}};
    for (const Over& o : overs) {
      // The first four characters are enough to tell the cases apart, "(1,1", "(,,,", "$$L(" and
      // "$ZF(", and they keep lists of several hundred characters out of the failure output.
      SCOPED_TRACE(o.text.substr(0, 4));
      auto ctx3 = NewContext(mode);
      SetSourceLine(*ctx3, Str(o.text));
      // One place for all four texts, because both calls read their parameters with the same list
      // parser. A call that got its own copy of the loop would show here.
      ExpectRaise([&] { RunParser(o.parser, *ctx3); }, ZErrorCode::SyntaxIndexLimit, "orx_parser*4735");
      // Neither a detail nor the source line follows the code here, unlike the subscript limit of
      // globals, whose text carries ":MAX INDEX:" and the line. The comparison is exact, so adding
      // either would fail it.
      EXPECT_EQ(TextOf(GetZError()), "<SYNTAX INDEX LIMIT>");
    }
  }
}

// The count comes back through the pointer; 0 when there is no list.
TEST_F(ReferenceTest, ActualListCount) {
  struct Case {
    const char* text;
    int32_t count;
  };
  // The count is the number of commas plus one, except that "()" has none. In "(1,.X,.@Y,)" three
  // commas give 4, the last parameter being omitted. "(1" reads one parameter but never closes, so
  // the count must be 0 and not 1.
  const Case cases[] = {{"()", 0}, {"(1)", 1}, {"(,)", 2}, {"(1,.X,.@Y,)", 4}, {"(1", 0}, {"X", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext(kD);
    SetSourceLine(*ctx, Str(c.text));
    // Starting at -1 shows whether the parser writes the count at all. With 0 as the start, the
    // rows "(1" and "X" would pass even if the pointer were never used.
    int32_t count = -1;
    // The number of characters taken is ignored here. The golden listings check it for lists that
    // compile, and the rejection table expects 0 for "(1".
    ParseActualList(*ctx, &count);
    EXPECT_EQ(count, c.count);
  }
}

}  // namespace
}  // namespace orx::test
