// The line compiler: the dispatcher's COMMAND and NOT SPACE errors with the
// rest of the line, comments and the keep-source flag, the small readers
// (blanks, end of line, dot levels), formal lists with their defaults,
// leading empty formals, "..." and the step limit, routine lines with their
// records, labels, source trailers and dot levels, the error form of a line
// with a syntax error, and CompileCommandLine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser_cmd.h"
#include "compiler/rt_compile.h"
#include "compiler/rt_sym_tab.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

// The mode decides where constants go. For a formal named A, routine mode emits 01 00, a push of
// pool offset 0, while direct mode puts the name itself behind the opcode, as in DA 01 00 42 for
// "B". Expected listings therefore hold for one mode only.
constexpr int64_t D = kDirectMode;
constexpr int64_t R = kRoutineMode;

class LineCompilerTest : public CompilerTest {
 protected:
  // Lists the routine tape, where CompileRoutineLine leaves finished records, and not the line
  // tape, which it empties. The pool is passed up to its fill mark because pushes and source
  // trailers hold only pool offsets; the disassembler needs the pool to show the values behind
  // them.
  static std::string Records(const CompileContext& ctx) {
    return DisassembleLineRecords(ctx.routineTape.bytes, ctx.routineTape.length, ctx.pool.bytes,
                                  static_cast<size_t>(ctx.poolFill));
  }
};

// Errors of the dispatcher carry the rest of the line from where the
// command should have started.
TEST_F(LineCompilerTest, DispatcherErrors) {
  // Each row gives the line, the place that raises and the full $ZERROR. The text behind the
  // asterisk starts where reading stopped: "W  P" reports only P because W without an argument is
  // already compiled, and "W 1:2" reports ":2" because the argument 1 has been read. "W;x" is
  // reported whole, since without a blank the semicolon belongs to the word; "W ;c" is a valid
  // line.
  const LineError cases[] = {
      // a character that selects no compiler
      {"A 1", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *A 1"},
      {"W  P", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *P"},
      {"Y", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *Y"},
      {"a", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *a"},
      {"=1", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *=1"},
      {"@X", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *@X"},
      {"^X", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *^X"},
      {"[", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *["},
      {"_", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *_"},
      {"{", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *{"},
      {"1", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *1"},
      {"(A)", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *(A)"},
      {"\"W\"", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *\"W\""},
      {"W  \xE9", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *\xE9"},
      // a letter whose compiler does not know the word
      {"TX", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *TX"},
      {"T", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *T"},
      {"TR", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *TR"},
      {"TRX 1", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *TRX 1"},
      {"TSX", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *TSX"},
      {"WR 1", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *WR 1"},
      {"W;x", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *W;x"},
      {"W  WRITEX", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *WRITEX"},
      {"IF:1", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *IF:1"},
      {"I;", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *I;"},
      {"HX", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *HX"},
      {"KX", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *KX"},
      {"BRE", "orx_parser_utils*232", "<SYNTAX> :COMMAND: *BRE"},
      // a command not followed by a blank
      {"ZSYNC X", "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *X"},
      {"HALT W", "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *W"},
      {"W 1:2", "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *:2"},
  };
  ExpectLineErrors(cases);
}

// CompileCommands itself at a blank: the line compiler's callers skip the
// blanks in front of the first command.
TEST_F(LineCompilerTest, CompileCommandsAtABlankIsNoCommand) {
  auto ctx = NewContext();
  // The source position stays on the blank, so the blank selects no compiler and shows up in the
  // error text in front of W. A caller that does not skip blanks first would get this error for a
  // valid line.
  SetSourceLine(*ctx, Str(" W"));
  ExpectRaise([&] { CompileCommands(*ctx); }, ZErrorCode::Syntax, "orx_parser_utils*225");
  EXPECT_EQ(TextOf(GetZError()), "<SYNTAX> :COMMAND: * W");
}

TEST_F(LineCompilerTest, CommandLines) {
  // `consumed` counts blanks and comment text as well as commands, so for these valid lines it
  // equals the length of the text. `code` includes the closing CD, which is written even for an
  // empty line.
  struct Golden {
    const char* text;
    int64_t consumed;
    std::vector<uint8_t> code;
    uint32_t keepSource;
  };
  // A command without an argument needs two blanks before the next command, as in "L  N  K ;x",
  // but one blank is enough before a comment. The flag needs two semicolons side by side at the
  // start of the comment: "W ;;c" sets it, "W ;c;" does not.
  const Golden cases[] = {
      {"", 0, {0xCD}, 0},
      {"   ", 3, {0xCD}, 0},
      {";comment", 8, {0xCD}, 0},
      {"   ;comment", 11, {0xCD}, 0},
      {";;keep", 6, {0xCD}, 1},
      {"W ;c", 4, {0x09, 0xCD}, 0},
      {"W ;;c", 5, {0x09, 0xCD}, 1},
      {"W ;c;", 5, {0x09, 0xCD}, 0},
      {"W  ;c", 5, {0x09, 0xCD}, 0},
      {"W \t L  ", 7, {0x09, 0x6A, 0xCD}, 0},
      // a TAB is a word delimiter and a blank: WRITE L
      {"W\tL", 3, {0xEF, 0x01, 0x00, 'L', 0xF1, 0x04, 0xCD}, 0},
      {"   W", 4, {0x09, 0xCD}, 0},
      {"L  N  K ;x", 10, {0x6A, 0x95, 0x8C, 0xCD}, 0},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    auto ctx = NewContext();
    ctx->poolFill = 9;  // emptied by CompileCommandLine
    // A stray byte on the line tape and a nonzero pool fill stand for leftovers of an earlier
    // line. CompileCommandLine has to drop both; if it only appended, the code compared below
    // would start with 0x77.
    EmitByte(ctx->lineTape, 0x77);
    EXPECT_EQ(CompileCommandLine(*ctx, Str(c.text)), c.consumed);
    EXPECT_EQ(TapeBytes(ctx->lineTape), c.code);
    EXPECT_EQ(ctx->poolFill, 0);
    EXPECT_EQ(ctx->keepSource, c.keepSource);
  }
}

TEST_F(LineCompilerTest, SmallReaders) {
  auto ctx = NewContext();
  // Six different bytes count as blanks here: space, TAB, CR, LF, 0x0B and 0xA0. The x stops the
  // reader, and the blank behind it is left for the end-of-line checks further down.
  SetSourceLine(*ctx, Str(" \t\r\n\x0B\xA0x "));
  EXPECT_FALSE(IsAtComment(*ctx));
  EXPECT_EQ(SkipBlanks(*ctx), 6);
  EXPECT_EQ(*ctx->sourcePosition, 'x');
  EXPECT_EQ(SkipBlanks(*ctx), 0);
  // With x still unread this is not the end of the line: the result is -1 and no CD is written.
  // Callers must tell this refusal from the 1 returned below, where the end is reached and the CD
  // is emitted.
  EXPECT_EQ(CompileEndOfLine(*ctx), -1);
  EXPECT_EQ(ctx->lineTape.length, 0u);
  // Step over the x by hand, since none of these readers consumes it. One blank then remains, and
  // skipping it brings the position to the end of the text.
  ++ctx->sourcePosition;
  EXPECT_EQ(SkipBlanks(*ctx), 1);
  EXPECT_FALSE(IsAtComment(*ctx)) << "nothing is left";
  EXPECT_EQ(CompileEndOfLine(*ctx), 1);
  EXPECT_EQ(TapeBytes(ctx->lineTape), std::vector<uint8_t>{0xCD});

  SetSourceLine(*ctx, Str(";"));
  EXPECT_TRUE(IsAtComment(*ctx));
}

TEST_F(LineCompilerTest, ParseComment) {
  struct Case {
    const char* text;
    int64_t consumed;
    uint32_t keepSource;
  };
  // Leading blanks count only if a comment follows them: "  ;x" consumes 4, but "  x" consumes 0
  // and leaves both blanks unread. In "; ;" the semicolons are not adjacent, so the flag stays 0
  // although the text is consumed to its end.
  const Case cases[] = {
      {"  ;x", 4, 0}, {";", 1, 0},   {";;", 2, 1}, {" ;;keep this", 12, 1},
      {"; ;", 3, 0},  {"  x", 0, 0}, {"", 0, 0},   {"x;", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(c.text));
    EXPECT_EQ(ParseComment(*ctx), c.consumed);
    // The position must move by exactly the number returned. For text without a comment this also
    // proves that blanks looked at on the way were given back.
    EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine) + c.consumed);
    EXPECT_EQ(ctx->keepSource, c.keepSource);
    EXPECT_EQ(ctx->lineTape.length, 0u);
  }
}

TEST_F(LineCompilerTest, ParseDotLevel) {
  struct Case {
    std::string text;
    int64_t consumed;
    std::vector<uint8_t> code;
    int32_t level;  // -1: not stored
  };
  // Blanks between and behind the dots are consumed with them: ". \t.  " is two dots and four
  // blanks, so 6 characters and level 2. The level is one byte of code, so 255 dots end in FF.
  // With 256 dots and a blank, 257 characters are consumed, but neither code nor a level is
  // produced.
  const Case cases[] = {
      {"", 0, {}, -1},
      {"W", 0, {}, -1},
      {".", 1, {0xCC, 0x01}, 1},
      {". . W", 4, {0xCC, 0x02}, 2},
      {"...W", 3, {0xCC, 0x03}, 3},
      {". \t.  ", 6, {0xCC, 0x02}, 2},
      {std::string(255, '.'), 255, {0xCC, 0xFF}, 255},
      // more dots than a level can hold are consumed and give no level
      {std::string(256, '.') + " W", 257, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext(R);
    SetSourceLine(*ctx, Str(c.text));
    // Level -1 is never a result, so if it is still there after the call, ParseDotLevel did not
    // store anything. That separates "no level" from a stored number.
    int32_t level = -1;
    EXPECT_EQ(ParseDotLevel(*ctx, &level), c.consumed);
    EXPECT_EQ(TapeBytes(ctx->lineTape), c.code);
    EXPECT_EQ(level, c.level);
  }
  auto ctx = NewContext(R);
  SetSourceLine(*ctx, Str(".."));
  EXPECT_EQ(ParseDotLevel(*ctx), 2) << "the level's place is optional";
}

// `count` is the number of formals in the list, including empty ones, and `consumed` ends right
// behind the closing parenthesis: "(A...) W" gives 6 and leaves " W" unread.
struct FormalGolden {
  std::string text;
  int64_t mode;
  int64_t consumed;
  int32_t count;
  std::string listing;
};

TEST_F(LineCompilerTest, FormalListGolden) {
  // Pool offsets follow from the entry sizes: a string takes two bytes plus its length, a small
  // integer takes six. In "(A,B=5,C...)" A is at 0, B at 3, the value 5 at 6 and C at 12. A
  // leading comma emits FormalEmpty, while the trailing comma in "(A,)" emits nothing and still
  // raises the count to 2.
  const FormalGolden cases[] = {
      {"(A,B=5,C...)", R, 12, 3,
       "0000  EC              FormalListStart\n"
       "0001  01 00           PushPoolByte [0]=\"A\"\n"
       "0003  D2              Formal\n"
       "0004  01 03           PushPoolByte [3]=\"B\"\n"
       "0006  D2              Formal\n"
       "0007  01 06           PushPoolByte [6]=5\n"
       "0009  D4              FormalDefault\n"
       "000A  01 0C           PushPoolByte [12]=\"C\"\n"
       "000C  D5              FormalVariadic\n"
       "000D  D1 03           FormalListEnd 3\n"},
      {"(,A)", R, 4, 2,
       "0000  EC              FormalListStart\n"
       "0001  D3              FormalEmpty\n"
       "0002  01 00           PushPoolByte [0]=\"A\"\n"
       "0004  D2              Formal\n"
       "0005  D1 02           FormalListEnd 2\n"},
      {"(A,)", R, 4, 2,
       "0000  EC              FormalListStart\n"
       "0001  01 00           PushPoolByte [0]=\"A\"\n"
       "0003  D2              Formal\n"
       "0004  D1 02           FormalListEnd 2\n"},
      {"()", R, 2, 0,
       "0000  EC              FormalListStart\n"
       "0001  D1 00           FormalListEnd 0\n"},
      // every comma before the first name is an empty formal
      {"(,,A)", R, 5, 3,
       "0000  EC              FormalListStart\n"
       "0001  D3              FormalEmpty\n"
       "0002  D3              FormalEmpty\n"
       "0003  01 00           PushPoolByte [0]=\"A\"\n"
       "0005  D2              Formal\n"
       "0006  D1 03           FormalListEnd 3\n"},
      {"(A...) W", R, 6, 1,
       "0000  EC              FormalListStart\n"
       "0001  01 00           PushPoolByte [0]=\"A\"\n"
       "0003  D5              FormalVariadic\n"
       "0004  D1 01           FormalListEnd 1\n"},
      // defaults: a string, a hexadecimal and a decimal literal
      {"(S=\"a\"\"b\",H=#FF,N=007)", R, 22, 3,
       "0000  EC              FormalListStart\n"
       "0001  01 00           PushPoolByte [0]=\"S\"\n"
       "0003  D2              Formal\n"
       "0004  01 03           PushPoolByte [3]=\"a\"\"b\"\n"
       "0006  D4              FormalDefault\n"
       "0007  01 08           PushPoolByte [8]=\"H\"\n"
       "0009  D2              Formal\n"
       "000A  01 0B           PushPoolByte [11]=255\n"
       "000C  D4              FormalDefault\n"
       "000D  01 11           PushPoolByte [17]=\"N\"\n"
       "000F  D2              Formal\n"
       "0010  01 14           PushPoolByte [20]=7\n"
       "0012  D4              FormalDefault\n"
       "0013  D1 03           FormalListEnd 3\n"},
      // direct mode writes the names and values inline
      {"(%A=1,B)", D, 8, 2,
       "0000  EC              FormalListStart\n"
       "0001  DA 02 00 25 41  PushInlineValue \"%A\"\n"
       "0006  D2              Formal\n"
       "0007  DA FF FF 01 ..  PushInlineValue 1\n"
       "000E  D4              FormalDefault\n"
       "000F  DA 01 00 42     PushInlineValue \"B\"\n"
       "0013  D2              Formal\n"
       "0014  D1 02           FormalListEnd 2\n"},
  };
  for (const FormalGolden& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext(c.mode);
    SetSourceLine(*ctx, Str(c.text));
    // The odd start value shows that the count was really written. Starting from 0, the "()" row
    // would pass even if ParseFormalList never stored its result.
    int32_t count = -7;
    EXPECT_EQ(ParseFormalList(*ctx, &count), c.consumed);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(Listing(*ctx), c.listing);
  }
}

// A decimal default keeps its value: it never wraps into another number in
// 32 bits. Up to 16 significant digits are read.
TEST_F(LineCompilerTest, DecimalDefaultsAreExact) {
  struct Case {
    std::string digits;
    std::string shown;  // the pool entry as listed
  };
  // The rows sit on both sides of the 32-bit limits. 2147483647 is still a plain integer and
  // 2147483648 becomes an int64 entry; 4294967297 cut to 32 bits would turn into 1. Leading zeros
  // are not significant digits, so the long row ending in 42 is accepted, while 17 significant
  // digits are refused in FormalListFailures.
  const Case cases[] = {
      {"0", "0"},
      {"2147483647", "2147483647"},
      {"2147483648", "int64:2147483648"},
      {"3000000000", "int64:3000000000"},
      {"4294967296", "int64:4294967296"},
      {"4294967297", "int64:4294967297"},
      {"9999999999999999", "int64:9999999999999999"},
      {"00000000000000000000042", "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    auto ctx = NewContext(R);
    const std::string text = "(A=" + c.digits + ")";
    SetSourceLine(*ctx, Str(text));
    int32_t count = 0;
    EXPECT_EQ(ParseFormalList(*ctx, &count), static_cast<int64_t>(text.size()));
    const std::string listing = Listing(*ctx);
    // The bracket in front and the newline behind pin the whole pool entry. Without them "42"
    // would also match inside a longer number, and the plain and the int64 form could not be told
    // apart.
    EXPECT_NE(listing.find("]=" + c.shown + "\n"), std::string::npos) << listing;
  }
}

// Text that is no formal list: 0, with the position and the tape as on entry.
TEST_F(LineCompilerTest, FormalListFailures) {
  // "..." needs exactly three dots, must follow a name directly and must be followed at once by
  // the closing parenthesis, so "(A... )" and "(A...,B)" fail. A default must be an unsigned whole
  // number, a hexadecimal number or a closed string, which rules out "(A=-1)", "(A=1.5)" and
  // "(A=B)". It cannot be combined with "...". The long name has 32 characters.
  const char* cases[] = {
      "",
      "A",
      "(",
      "(A",
      "(A,",
      "(A.)",
      "(A..)",
      "(A....)",
      "(A...,B)",
      "(A... )",
      "(,...)",
      "(1)",
      "(A=B)",
      "(A=-1)",
      "(A=1.5)",
      "(A=)",
      "(=1)",
      "(,=1)",
      "(A=1=2)",
      "(A=1B)",
      "(A B)",
      "(A=\"x)",
      "(A=#)",
      "(A=#G)",
      "(A=12345678901234567)",
      "(ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF)",
      "(A=1...)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto ctx = NewContext(R);
    SetSourceLine(*ctx, Str(text));
    // The byte in front of the list shows how far a failed parse must roll back: to the tape
    // length on entry, not to an empty tape. Clearing the tape would lose code that was written
    // before the list.
    EmitByte(ctx->lineTape, 0x77);
    int32_t count = -7;
    EXPECT_EQ(ParseFormalList(*ctx, &count), 0);
    EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine));
    EXPECT_EQ(TapeBytes(ctx->lineTape), std::vector<uint8_t>{0x77});
  }
}

// Names, commas and defaults each count one step; the 63rd raises
// PARAMLIMIT.
TEST_F(LineCompilerTest, FormalListStepLimit) {
  // Builds "(A0,A1,...)" with n different names. That costs n steps for the names and n - 1 for
  // the commas between them; the optional trailing comma adds one step and one formal.
  auto names = [](int n, bool trailingComma) {
    std::string text = "(";
    for (int i = 0; i < n; ++i) text += (i ? ",A" : "A") + std::to_string(i);
    return text + (trailingComma ? ",)" : ")");
  };
  {
    // 31 names and 31 commas: 62 steps, 32 formals
    auto ctx = NewContext(R);
    SetSourceLine(*ctx, Str(names(31, true)));
    int32_t count = 0;
    EXPECT_GT(ParseFormalList(*ctx, &count), 0);
    EXPECT_EQ(count, 32);
  }
  // 32 names with 31 commas make 63 steps, the first total over the limit. The last list has only
  // 22 formals, but its 22 names, 21 commas and 22 defaults add up to 65 steps, so the limit is
  // not simply one on the number of formals.
  for (const std::string& text : {names(32, false), names(40, false),
                                  std::string("(A=1,B=2,C=3,D=4,E=5,F=6,G=7,H=8,I=9,J=1,K=2,L=3,") +
                                      "M=4,N=5,O=6,P=7,Q=8,R=9,S=1,T=2,U=3,V=4)"}) {
    SCOPED_TRACE(text);
    auto ctx = NewContext(R);
    SetSourceLine(*ctx, Str(text));
    int32_t count = 0;
    ExpectRaise([&] { ParseFormalList(*ctx, &count); }, ZErrorCode::ParamLimit,
                "orx_parser_utils*507");
  }
}

// `formals` tells a label without a list (-1) from one with an empty list (0). It is not compared
// when `label` is null, because such a line makes no label entry.
struct RoutineGolden {
  const char* text;
  int64_t consumed;
  std::string records;
  const char* label;  // null: no label entry
  int16_t formals;
};

TEST_F(LineCompilerTest, RoutineLines) {
  // The record length counts its own two bytes, the code, the CD and the source trailer: "LAB
  // ;;keep" gives 2 + 1 + 3 = 6. Its trailer points to pool offset 5 because the label name takes
  // the first five bytes. With a formal list the names in the list come first in the pool, so in
  // "L(A)  " the formal A is at 0.
  const RoutineGolden cases[] = {
      {"LAB", 3,
       "0000  03 00           LineRecord length=3\n"
       "0002  CD              EndOfLine\n",
       "LAB", -1},
      {"LAB ", 4,
       "0000  03 00           LineRecord length=3\n"
       "0002  CD              EndOfLine\n",
       "LAB", -1},
      {"%1  L  ;c", 9,
       "0000  04 00           LineRecord length=4\n"
       "0002  6A              UnlockAll\n"
       "0003  CD              EndOfLine\n",
       "%1", -1},
      {"LAB ;one", 8,
       "0000  03 00           LineRecord length=3\n"
       "0002  CD              EndOfLine\n",
       "LAB", -1},
      // ";;" keeps the whole source line in the pool behind the code
      {"LAB ;;keep", 10,
       "0000  06 00           LineRecord length=6\n"
       "0002  CD              EndOfLine\n"
       "0003  05 00 D0        SourceTrailer [5]=\"LAB ;;keep\"\n",
       "LAB", -1},
      {" . . W", 6,
       "0000  06 00           LineRecord length=6\n"
       "0002  CC 02           LineLevel 2\n"
       "0004  09              WriteAllLocals\n"
       "0005  CD              EndOfLine\n",
       nullptr, 0},
      {" .  ", 4,
       "0000  05 00           LineRecord length=5\n"
       "0002  CC 01           LineLevel 1\n"
       "0004  CD              EndOfLine\n",
       nullptr, 0},
      {"X . D  Q", 8,
       "0000  07 00           LineRecord length=7\n"
       "0002  CC 01           LineLevel 1\n"
       "0004  03              DoDottedBlock\n"
       "0005  E0              Quit\n"
       "0006  CD              EndOfLine\n",
       "X", -1},
      {"LAB(A,B=5,C...)", 15,
       "0000  12 00           LineRecord length=18\n"
       "0002  EC              FormalListStart\n"
       "0003  01 00           PushPoolByte [0]=\"A\"\n"
       "0005  D2              Formal\n"
       "0006  01 03           PushPoolByte [3]=\"B\"\n"
       "0008  D2              Formal\n"
       "0009  01 06           PushPoolByte [6]=5\n"
       "000B  D4              FormalDefault\n"
       "000C  01 0C           PushPoolByte [12]=\"C\"\n"
       "000E  D5              FormalVariadic\n"
       "000F  D1 03           FormalListEnd 3\n"
       "0011  CD              EndOfLine\n",
       "LAB", 3},
      {"L(A)  ", 6,
       "0000  09 00           LineRecord length=9\n"
       "0002  EC              FormalListStart\n"
       "0003  01 00           PushPoolByte [0]=\"A\"\n"
       "0005  D2              Formal\n"
       "0006  D1 01           FormalListEnd 1\n"
       "0008  CD              EndOfLine\n",
       "L", 1},
      {"L() W ;;k", 9,
       "0000  0A 00           LineRecord length=10\n"
       "0002  EC              FormalListStart\n"
       "0003  D1 00           FormalListEnd 0\n"
       "0005  09              WriteAllLocals\n"
       "0006  CD              EndOfLine\n"
       "0007  03 00 D0        SourceTrailer [3]=\"L() W ;;k\"\n",
       "L", 0},
  };
  for (const RoutineGolden& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext(R);
    EXPECT_EQ(CompileRoutineLine(*ctx, Str(c.text)), c.consumed);
    EXPECT_EQ(Records(*ctx), c.records);
    EXPECT_EQ(ctx->lineTape.length, 0u) << "the line tape is emptied";
    // Lines that start with a blank have no label. There is no table entry to look at, so the
    // remaining checks are skipped.
    if (c.label == nullptr) {
      EXPECT_EQ(ctx->labelCount, 0u);
      continue;
    }
    ASSERT_EQ(ctx->labelCount, 1u);
    const LabelEntry entry = LabelTableEntries()[0];
    EXPECT_EQ(entry.line, 0);
    EXPECT_EQ(entry.formals, c.formals);
    // The entry holds the name as an offset into the pool, not as a pointer. It has to be added to
    // the pool of the context that compiled the line; another context's pool would give a wrong
    // name.
    const ORXValue* name = AsValue(ctx->pool.bytes + entry.name);
    EXPECT_EQ(TextOf(name), c.label);
  }
}

// Lines of neither form give 0 and write nothing.
TEST_F(LineCompilerTest, RoutineLinesOfNeitherForm) {
  // Behind a label or its formal list only a blank or the end of the line is accepted. "LAB;x"
  // therefore gives 0, while "LAB ;one" compiles with its comment. "L(A" has no closed list, and
  // "(A) W" has no name in front of the list.
  for (const char* text : {"", "LAB;x", "L(A)W", "L(A", "(A) W", "LAB\"", "L(A);x"}) {
    SCOPED_TRACE(text);
    auto ctx = NewContext(R);
    // Pretend that an earlier line asked to keep its source. The flag must be cleared even if the
    // line is then refused, or the request would carry over to a later line.
    ctx->keepSource = 1;
    EXPECT_EQ(CompileRoutineLine(*ctx, Str(text)), 0);
    EXPECT_EQ(ctx->routineTape.length, 0u);
    EXPECT_EQ(ctx->lineTape.length, 0u);
    EXPECT_EQ(ctx->labelCount, 0u);
    EXPECT_EQ(ctx->keepSource, 0u) << "cleared at the start of each routine line";
  }
}

// Records follow each other on the routine tape; each label points at its
// record.
TEST_F(LineCompilerTest, SeveralRoutineLines) {
  // One context takes all these lines, so the tape, the pool and the label count carry on from
  // line to line, while the keep-source flag starts afresh for each.
  auto ctx = NewContext(R);
  EXPECT_EQ(CompileRoutineLine(*ctx, Str("A ;;x")), 5);
  EXPECT_EQ(ctx->keepSource, 1u);
  EXPECT_EQ(CompileRoutineLine(*ctx, Str(" W")), 2);
  EXPECT_EQ(ctx->keepSource, 0u);
  EXPECT_EQ(CompileRoutineLine(*ctx, Str("B(X) Q")), 6);
  // The third line's formal X is at pool offset 10: the name A takes 3 bytes, and the kept source
  // "A ;;x" takes 2 + 5 = 7. The second line adds nothing to the pool.
  EXPECT_EQ(Records(*ctx),
            "0000  06 00           LineRecord length=6\n"
            "0002  CD              EndOfLine\n"
            "0003  03 00 D0        SourceTrailer [3]=\"A ;;x\"\n"
            "0006  04 00           LineRecord length=4\n"
            "0008  09              WriteAllLocals\n"
            "0009  CD              EndOfLine\n"
            "000A  0A 00           LineRecord length=10\n"
            "000C  EC              FormalListStart\n"
            "000D  01 0A           PushPoolByte [10]=\"X\"\n"
            "000F  D2              Formal\n"
            "0010  D1 01           FormalListEnd 1\n"
            "0012  E0              Quit\n"
            "0013  CD              EndOfLine\n");
  ASSERT_EQ(ctx->labelCount, 2u);
  EXPECT_EQ(LabelTableEntries()[0].line, 0);
  EXPECT_EQ(LabelTableEntries()[0].formals, -1);
  // A label's line is the byte offset of its record on the routine tape, not a line number. The
  // records before B take 6 and 4 bytes, so B starts at 0x0A.
  EXPECT_EQ(LabelTableEntries()[1].line, 0x0A);
  EXPECT_EQ(LabelTableEntries()[1].formals, 1);

  // a second line of the same label
  ExpectRaise([&] { CompileRoutineLine(*ctx, Str("A  W")); }, ZErrorCode::LabelRedef,
              "rt_sym_tab*68");
}

// A line with a syntax error: the code before the error, the rest of the
// line from where the error was raised as a constant, FE 85 and no CD; the
// error is raised again after the record is written.
TEST_F(LineCompilerTest, RoutineLineWithSyntaxError) {
  struct Case {
    const char* text;
    const char* place;
    const char* zerror;
    std::string records;
    const char* label;
  };
  // The $ZERROR text and the pushed constant can differ. Dispatcher errors use the rest of the
  // line for both, but the ELSE and DO errors show the whole line in $ZERROR, while the constant
  // starts where reading stopped: " 1" and ":". Code already emitted stays, so ZSync is in the
  // second record. The first record has length 2 + 2 + 1 + 2 + 2 = 9.
  const Case cases[] = {
      {" W 1 A 2", "orx_parser_utils*225", "<SYNTAX> :COMMAND: *A 2",
       "0000  09 00           LineRecord length=9\n"
       "0002  01 00           PushPoolByte [0]=1\n"
       "0004  04              WriteValue\n"
       "0005  01 06           PushPoolByte [6]=\"A 2\"\n"
       "0007  FE 85           RaiseLineSyntax\n",
       nullptr},
      // the error comes before the comment: no source trailer
      {"LAB L  ZSYNC X ;;k", "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *X ;;k",
       "0000  08 00           LineRecord length=8\n"
       "0002  6A              UnlockAll\n"
       "0003  AB              ZSync\n"
       "0004  01 00           PushPoolByte [0]=\"X ;;k\"\n"
       "0006  FE 85           RaiseLineSyntax\n",
       "LAB"},
      // a command compiler's error: the constant starts where it raised,
      // behind the word ELSE
      {" . L  E 1", "orx_parser*997", "<SYNTAX> :ELSE: * . L  E 1",
       "0000  09 00           LineRecord length=9\n"
       "0002  CC 01           LineLevel 1\n"
       "0004  6A              UnlockAll\n"
       "0005  01 00           PushPoolByte [0]=\" 1\"\n"
       "0007  FE 85           RaiseLineSyntax\n",
       nullptr},
      {"L(A) L  D:", "orx_parser*3262", "<SYNTAX> :DO: *L(A) L  D:",
       "0000  0D 00           LineRecord length=13\n"
       "0002  EC              FormalListStart\n"
       "0003  01 00           PushPoolByte [0]=\"A\"\n"
       "0005  D2              Formal\n"
       "0006  D1 01           FormalListEnd 1\n"
       "0008  6A              UnlockAll\n"
       "0009  01 03           PushPoolByte [3]=\":\"\n"
       "000B  FE 85           RaiseLineSyntax\n",
       "L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext(R);
    // The error counter is not part of the context, so a fresh context does not reset it and only
    // the difference can be checked. The error is caught to write the record and then raised
    // again, and that must still count as one error.
    const uint64_t before = GetErrorState().count;
    ExpectRaise([&] { CompileRoutineLine(*ctx, Str(c.text)); }, ZErrorCode::Syntax, c.place);
    EXPECT_EQ(TextOf(GetZError()), c.zerror);
    // one count, for the raise
    EXPECT_EQ(GetErrorState().count, before + 1);
    EXPECT_EQ(Records(*ctx), c.records);
    EXPECT_EQ(ctx->lineTape.length, 0u);
    // The label is entered even though its line failed to compile, so a failing line takes up its
    // name just as a good one does.
    EXPECT_EQ(ctx->labelCount, c.label ? 1u : 0u);
  }
}

// Errors other than SYNTAX leave the routine tape as it was.
TEST_F(LineCompilerTest, RoutineLineOtherErrorsPropagate) {
  // 32 names and 31 commas reach the 63rd step inside the list, before Q is read. As the error is
  // not SYNTAX, no error record is written and the label L is not entered.
  std::string text = "L(";
  for (int i = 0; i < 32; ++i) text += (i ? ",A" : "A") + std::to_string(i);
  text += ") Q";
  auto ctx = NewContext(R);
  ExpectRaise([&] { CompileRoutineLine(*ctx, Str(text)); }, ZErrorCode::ParamLimit,
              "orx_parser_utils*507");
  EXPECT_EQ(ctx->routineTape.length, 0u);
  EXPECT_EQ(ctx->labelCount, 0u);
}

// The record must fit the routine tape: the length placeholder and the
// code each raise MAXOBJCODE from their emitter's place.
TEST_F(LineCompilerTest, RoutineTapeFull) {
  struct Case {
    uint64_t used;  // routine tape bytes already in use
    const char* place;
  };
  // The line " W" needs four bytes: two for the length, then 09 and CD. With one byte left the
  // length itself fails. With four left the record would end exactly at kTapeSize, which is
  // refused too, because the fill must stay below that size; with five left, as below, it fits.
  const Case cases[] = {
      {kTapeSize - 1, "rt_op_lenta*44"},   // no room for the length
      {kTapeSize - 4, "rt_op_lenta*161"},  // the length fits, the code (09 CD) does not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    auto ctx = NewContext(R);
    // Only the fill mark is moved; the bytes below it are never written by the test. That is
    // enough because the test checks the room left and the new length, not the tape's contents.
    ctx->routineTape.length = c.used;
    ExpectRaise([&] { CompileRoutineLine(*ctx, Str(" W")); }, ZErrorCode::MaxObjCode, c.place);
  }
  // exactly enough room: the routine tape stays below 32,768 bytes
  auto ctx = NewContext(R);
  ctx->routineTape.length = kTapeSize - 5;
  EXPECT_EQ(CompileRoutineLine(*ctx, Str(" W")), 2);
  EXPECT_EQ(ctx->routineTape.length, kTapeSize - 1);
}

// Only routine mode keeps the source behind the code.
TEST_F(LineCompilerTest, NoSourceTrailerInDirectMode) {
  // The flag is still set by ";;" in direct mode, but it does not lead to a trailer. The record is
  // 3 bytes long here, against 6 for the same line in routine mode.
  auto ctx = NewContext(D);
  EXPECT_EQ(CompileRoutineLine(*ctx, Str("LAB ;;keep")), 10);
  EXPECT_EQ(ctx->keepSource, 1u);
  EXPECT_EQ(TapeBytes(ctx->routineTape), (std::vector<uint8_t>{0x03, 0x00, 0xCD}));
}

TEST_F(LineCompilerTest, ACleanRoutineLineLeavesTheErrorCounter) {
  auto ctx = NewContext(R);
  const uint64_t before = GetErrorState().count;
  CompileRoutineLine(*ctx, Str(" W"));
  // "LAB;x" is a line of neither form, which is reported by the result 0 and not by raising. It
  // must therefore leave the error counter alone just like the valid line before it.
  CompileRoutineLine(*ctx, Str("LAB;x"));
  EXPECT_EQ(GetErrorState().count, before);
}

}  // namespace
}  // namespace orx::test
