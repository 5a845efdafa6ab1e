// The command compilers: every command word and abbreviation, the
// argumentless form of every command (alone, before a comment, before a
// second blank and behind a postconditional), the postconditional distance,
// the commands with bodies of their own (ELSE, IF, HALT/HANG/H, the
// transaction commands, ZSYNC, DO by mode), the SYNTAX lines of every
// command with their details, and the "not my command" answer that leaves
// everything untouched. Lines go through CompileCommandLine (direct mode,
// or routine mode where DO needs it).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser_cmd.h"
#include "compiler/rt_compile.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

constexpr int64_t D = kDirectMode;
constexpr int64_t R = kRoutineMode;

using Bytes_ = std::vector<uint8_t>;

class CommandCompilerTest : public CompilerTest {
 protected:
  // Compiles a line with CompileCommandLine; returns its answer.
  static int64_t CompileLine(CompileContext& ctx, const std::string& text) {
    return CompileCommandLine(ctx, Str(text));
  }
};

// The code of the condition X in direct mode, then 42 and its distance.
Bytes_ WithPostconditional(const Bytes_& command) {
  Bytes_ out = {0xEF, 0x01, 0x00, 'X', 0xF1, 0x42, static_cast<uint8_t>(command.size() + 2), 0x00};
  out.insert(out.end(), command.begin(), command.end());
  return out;
}

Bytes_ Concat(Bytes_ a, const Bytes_& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ArgumentlessCase {
  const char* text;  // the command word as written
  int64_t mode;
  Bytes_ code;  // the argumentless form
};

// Every command with an argumentless form, by word and abbreviation, and in
// other letter cases.
const ArgumentlessCase kArgumentless[] = {
    {"B", D, {0xFE, 0x64}},
    {"BREAK", D, {0xFE, 0x64}},
    {"break", D, {0xFE, 0x64}},
    {"C", D, {0xB0}},
    {"CLOSE", D, {0xB0}},
    {"cLoSe", D, {0xB0}},
    {"D", R, {0x03}},
    {"DO", R, {0x03}},
    {"do", R, {0x03}},
    {"E", D, {0xD8}},
    {"ELSE", D, {0xD8}},
    {"else", D, {0xD8}},
    {"F", D, {0xDB}},
    {"FOR", D, {0xDB}},
    {"H", D, {0x8A}},
    {"HALT", D, {0x8A}},
    {"halt", D, {0x8A}},
    {"I", D, {0xD6}},
    {"IF", D, {0xD6}},
    {"iF", D, {0xD6}},
    {"K", D, {0x8C}},
    {"KILL", D, {0x8C}},
    {"kill", D, {0x8C}},
    {"L", D, {0x6A}},
    {"LOCK", D, {0x6A}},
    {"l", D, {0x6A}},
    {"N", D, {0x95}},
    {"NEW", D, {0x95}},
    {"New", D, {0x95}},
    {"Q", D, {0xE0}},
    {"QUIT", D, {0xE0}},
    {"q", D, {0xE0}},
    {"TS", D, {0xA7}},
    {"TSTART", D, {0xA7}},
    {"tstart", D, {0xA7}},
    {"TRE", D, {0xA8}},
    {"TRESTART", D, {0xA8}},
    {"tRe", D, {0xA8}},
    {"TRO", D, {0xA9}},
    {"TROLLBACK", D, {0xA9}},
    {"trollback", D, {0xA9}},
    {"TC", D, {0xAA}},
    {"TCOMMIT", D, {0xAA}},
    {"tc", D, {0xAA}},
    {"W", D, {0x09}},
    {"WRITE", D, {0x09}},
    {"write", D, {0x09}},
    {"Write", D, {0x09}},
    {"wRiTe", D, {0x09}},
    {"ZW", D, {0x09}},
    {"ZWRITE", D, {0x09}},
    {"zw", D, {0x09}},
    {"ZP", D, {0xFE, 0x91}},
    {"ZPRINT", D, {0xFE, 0x91}},
    {"zprint", D, {0xFE, 0x91}},
    {"ZNEW", D, {0xFE, 0x86}},
    {"znew", D, {0xFE, 0x86}},
    {"ZT", D, {0xFE, 0x84}},
    {"ZTRAP", D, {0xFE, 0x84}},
    {"zTrap", D, {0xFE, 0x84}},
    {"ZSYNC", D, {0xAB}},
    {"zsync", D, {0xAB}},
};

// The argumentless form at the end of the line, before a comment (the blank
// is left for the line compiler) and before a second blank and another
// command (the first blank consumed, the second left).
TEST_F(CommandCompilerTest, ArgumentlessFormsOfEveryCommand) {
  const Bytes_ kCd = {0xCD};
  const Bytes_ kWriteCd = {0x09, 0xCD};
  for (const ArgumentlessCase& c : kArgumentless) {
    const std::string word = c.text;
    struct Variant {
      std::string text;
      Bytes_ code;
    };
    const Variant variants[] = {
        {word, Concat(c.code, kCd)},
        {word + " ;c", Concat(c.code, kCd)},
        {word + "  W", Concat(c.code, kWriteCd)},
        {word + " \t;c", Concat(c.code, kCd)},
        {word + " ", Concat(c.code, kCd)},
    };
    for (const Variant& v : variants) {
      SCOPED_TRACE("'" + v.text + "' mode " + std::to_string(c.mode));
      auto ctx = NewContext(c.mode);
      EXPECT_EQ(CompileLine(*ctx, v.text), static_cast<int64_t>(v.text.size()));
      EXPECT_EQ(TapeBytes(ctx->lineTape), v.code);
    }
  }
}

// What each command compiler itself consumed: the blank before a comment
// and a second blank stay.
TEST_F(CommandCompilerTest, ArgumentlessFormsLeaveTheBlankForTheLineCompiler) {
  using Compiler = int64_t (*)(CompileContext&);
  struct Case {
    Compiler compile;
    const char* text;
    int64_t consumed;
  };
  const Case cases[] = {
      {CompileWriteCommand, "W", 1},         {CompileWriteCommand, "W ", 2},
      {CompileWriteCommand, "W ;c", 1},      {CompileWriteCommand, "W  L", 2},
      {CompileHaltHangCommand, "H ;c", 1},   {CompileHaltHangCommand, "H  W", 2},
      {CompileHaltHangCommand, "HALT W", 5}, {CompileHaltHangCommand, "HALT ;c", 4},
      {CompileElseCommand, "E ;c", 1},       {CompileElseCommand, "E  W", 2},
      {CompileElseCommand, "E ", 2},         {CompileIfCommand, "I ;c", 1},
      {CompileIfCommand, "IF  W", 3},        {CompileTStartCommand, "TS ;c", 2},
      {CompileTStartCommand, "TS  W", 3},    {CompileZCommand, "ZSYNC ;c", 5},
      {CompileZCommand, "ZSYNC X", 6},       {CompileZCommand, "ZW  W", 3},
      {CompileLockCommand, "L:X ;c", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(c.text));
    EXPECT_EQ(c.compile(*ctx), c.consumed);
    EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine) + c.consumed);
  }
}

// The postconditional: the condition's code, 42 and the distance from its
// operand to the end of the command's code.
TEST_F(CommandCompilerTest, PostconditionalOfEveryArgumentlessCommand) {
  for (const ArgumentlessCase& c : kArgumentless) {
    const std::string word = c.text;
    // ELSE, IF and FOR take no postconditional.
    if (c.code == Bytes_{0xD8} || c.code == Bytes_{0xD6} || c.code == Bytes_{0xDB}) continue;
    if (c.mode != D) continue;
    for (const std::string& text : {word + ":X", word + ":X ;c", word + ":X "}) {
      SCOPED_TRACE(text);
      auto ctx = NewContext(D);
      EXPECT_EQ(CompileLine(*ctx, text), static_cast<int64_t>(text.size()));
      EXPECT_EQ(TapeBytes(ctx->lineTape), Concat(WithPostconditional(c.code), {0xCD}));
    }
  }
}

TEST_F(CommandCompilerTest, PostconditionalGolden) {
  struct Golden {
    const char* text;
    int64_t mode;
    std::string listing;
  };
  const Golden cases[] = {
      {"B:X", D,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  42 04 00        PostCondition +4 -> 000A\n"
       "0008  FE 64           BreakNoArgument\n"
       "000A  CD              EndOfLine\n"},
      {"D:A=1  Q:0", R,
       "0000  ED 00           PushLocalValueByte [0]=\"A\"\n"
       "0002  F1              TakeValue\n"
       "0003  01 03           PushPoolByte [3]=1\n"
       "0005  1D              Equal\n"
       "0006  42 03 00        PostCondition +3 -> 000A\n"
       "0009  03              DoDottedBlock\n"
       "000A  01 09           PushPoolByte [9]=0\n"
       "000C  42 03 00        PostCondition +3 -> 0010\n"
       "000F  E0              Quit\n"
       "0010  CD              EndOfLine\n"},
      // The condition is an expression: "1+1" is read whole.
      {"H:1+1", D,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  DA FF FF 01 ..  PushInlineValue 1\n"
       "000E  0F              Add\n"
       "000F  42 03 00        PostCondition +3 -> 0013\n"
       "0012  8A              Halt\n"
       "0013  CD              EndOfLine\n"},
  };
  for (const Golden& c : cases) {
    ExpectLine(c.mode, c.text, static_cast<int64_t>(std::string(c.text).size()), c.listing);
  }
}

// HALT, HANG and H; TSTART and its kin with arguments; ZSYNC.
TEST_F(CommandCompilerTest, CommandsWithBodiesOfTheirOwn) {
  struct Case {
    const char* text;
    int64_t consumed;
    Bytes_ code;
  };
  const Case cases[] = {
      // H followed by two blanks and a command is HALT and that command.
      {"H  W", 4, {0x8A, 0x09, 0xCD}},
      {"H:X  W", 6, Concat(WithPostconditional({0x8A}), {0x09, 0xCD})},
      // A transaction command with arguments is 5C alone, its postconditional
      // dropped, and the rest of the line is not compiled.
      {"TS X  W 1", 9, {0x5C, 0xCD}},
      {"TS:X (A,B):T=1  W", 17, {0x5C, 0xCD}},
      {"TRE 1", 5, {0x5C, 0xCD}},
      {"TROLLBACK 1", 11, {0x5C, 0xCD}},
      {"TC )", 4, {0x5C, 0xCD}},
      {"W  TS X", 7, {0x09, 0x5C, 0xCD}},
      // ZSYNC after its postconditional.
      {"ZSYNC:X", 7, Concat(WithPostconditional({0xAB}), {0xCD})},
      // ELSE and IF before further commands.
      {"E  I  W", 7, {0xD8, 0xD6, 0x09, 0xCD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext();
    EXPECT_EQ(CompileLine(*ctx, c.text), c.consumed);
    EXPECT_EQ(TapeBytes(ctx->lineTape), c.code);
  }
}

struct ErrorCase {
  const char* text;
  int64_t mode;
  const char* place;
  const char* zerror;
};

class CommandErrorTest : public CommandCompilerTest {
 protected:
  static void CheckErrors(const ErrorCase* cases, size_t count);
};

void CommandErrorTest::CheckErrors(const ErrorCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    ExpectLineError(cases[i].mode, cases[i].text, cases[i].place, cases[i].zerror);
  }
}

// A character after the word (and a postconditional that does not compile)
// that is not a blank: each command's not-blank line, with the whole line.
TEST_F(CommandErrorTest, NotBlankLines) {
  const ErrorCase cases[] = {
      {"B:", D, "orx_parser*557", "<SYNTAX> :BREAK: *B:"},
      {"BREAK)", D, "orx_parser*557", "<SYNTAX> :BREAK: *BREAK)"},
      {"C:", D, "orx_parser*653", "<SYNTAX> :CLOSE: *C:"},
      {"D:", D, "orx_parser*3262", "<SYNTAX> :DO: *D:"},
      {"D:", R, "orx_parser*3262", "<SYNTAX> :DO: *D:"},
      {"E:", D, "orx_parser*1003", "<SYNTAX> :ELSE: *E:"},
      {"E:1", D, "orx_parser*1003", "<SYNTAX> :ELSE: *E:1"},
      {"G:", D, "orx_parser*3438", "<SYNTAX> :GOTO: *G:"},
      {"HALT:", D, "orx_parser*762", "<SYNTAX> :H: *HALT:"},
      {"HALT:  ", D, "orx_parser*762", "<SYNTAX> :H: *HALT:  "},
      {"H:", D, "orx_parser*878", "<SYNTAX> :H: *H:"},
      {"H)", D, "orx_parser*878", "<SYNTAX> :H: *H)"},
      {"J:", D, "orx_parser*916", "<SYNTAX> :JOB: *J:"},
      {"K:", D, "orx_parser*1318", "<SYNTAX> :KILL: *K:"},
      {"L:", D, "orx_parser*1444", "<SYNTAX> :LOCK: *L:"},
      {"M:", D, "orx_parser*1526", "<SYNTAX> :MERGE: *M:"},
      {"N:", D, "orx_parser*1617", "<SYNTAX> :NEW: *N:"},
      {"O:", D, "orx_parser*1707", "<SYNTAX> :OPEN: *O:"},
      {"Q:", D, "orx_parser*2210", "<SYNTAX> :QUIT: *Q:"},
      {"R:", D, "orx_parser*1788", "<SYNTAX> :READ: *R:"},
      {"S:", D, "orx_parser*2074", "<SYNTAX> :SET: *S:"},
      {"TS:", D, "orx_parser*2604", "<SYNTAX> :TSTART: *TS:"},
      {"TRE:", D, "orx_parser*2514", "<SYNTAX> :TRESTART: *TRE:"},
      {"TRO:", D, "orx_parser*2424", "<SYNTAX> :TROLLBACK: *TRO:"},
      {"TC:", D, "orx_parser*2332", "<SYNTAX> :TCOMMIT: *TC:"},
      {"U:", D, "orx_parser*2686", "<SYNTAX> :USE: *U:"},
      {"V:", D, "orx_parser*2762", "<SYNTAX> :VIEW: *V:"},
      {"W:", D, "orx_parser*3012", "<SYNTAX> :WRITE: *W:"},
      {"W)", D, "orx_parser*3012", "<SYNTAX> :WRITE: *W)"},
      {"X:", D, "orx_parser*3520", "<SYNTAX> :XECUTE: *X:"},
      {"ZN:", D, "orx_parser*3663", "<SYNTAX> :ZNSPACE: *ZN:"},
      {"ZZDUMP:", D, "orx_parser*3715", "<SYNTAX> :ZZDUMP: *ZZDUMP:"},
      {"ZSYNC:", D, "orx_parser*3770", "<SYNTAX> :ZSYNC: *ZSYNC:"},
      {"ZP:", D, "orx_parser*3820", "<SYNTAX> :ZPRINT: *ZP:"},
      {"ZNEW:", D, "orx_parser*3905", "<SYNTAX> :ZNEW: *ZNEW:"},
      {"ZW:", D, "orx_parser*3996", "<SYNTAX> :ZWRITE: *ZW:"},
      {"ZT:", D, "orx_parser*4098", "<SYNTAX> :ZTRAP: *ZT:"},
      // the error carries the whole line, not only the failing command
      {"W  ZT:", D, "orx_parser*4098", "<SYNTAX> :ZTRAP: *W  ZT:"},
  };
  CheckErrors(cases, std::size(cases));
}

// Commands that need an argument, where it is missing.
TEST_F(CommandErrorTest, MissingArgumentLines) {
  const ErrorCase cases[] = {
      {"G", D, "orx_parser*3438", "<SYNTAX> :GOTO: *G"},
      {"J", D, "orx_parser*910", "<SYNTAX> :JOB: *J"},
      {"M", D, "orx_parser*1526", "<SYNTAX> :MERGE: *M"},
      {"M ", D, "orx_parser*1526", "<SYNTAX> :MERGE: *M "},
      {"M  W", D, "orx_parser*1526", "<SYNTAX> :MERGE: *M  W"},
      {"M ;c", D, "orx_parser*1526", "<SYNTAX> :MERGE: *M ;c"},
      {"O", D, "orx_parser*1701", "<SYNTAX> :OPEN: *O"},
      {"R", D, "orx_parser*1782", "<SYNTAX> :READ: *R"},
      {"S", D, "orx_parser*2068", "<SYNTAX> :SET: *S"},
      {"U", D, "orx_parser*2680", "<SYNTAX> :USE: *U"},
      {"U ;c", D, "orx_parser*2693", "<SYNTAX> :USE: *U ;c"},
      {"V", D, "orx_parser*2756", "<SYNTAX> :VIEW: *V"},
      {"V ", D, "orx_parser*2770", "<SYNTAX> :VIEW: *V "},
      {"V  W", D, "orx_parser*2776", "<SYNTAX> :VIEW: *V  W"},
      {"V ;c", D, "orx_parser*2781", "<SYNTAX> :VIEW: *V ;c"},
      {"X", D, "orx_parser*3520", "<SYNTAX> :XECUTE: *X"},
      {"ZN", D, "orx_parser*3663", "<SYNTAX> :ZNSPACE: *ZN"},
      {"ZNSPACE ", D, "orx_parser*3663", "<SYNTAX> :ZNSPACE: *ZNSPACE "},
      {"ZZDUMP", D, "orx_parser*3715", "<SYNTAX> :ZZDUMP: *ZZDUMP"},
      {"ZZDUMP ", D, "orx_parser*3715", "<SYNTAX> :ZZDUMP: *ZZDUMP "},
      // HANG needs a blank and then a character that is not a blank.
      {"HANG", D, "orx_parser*799", "<SYNTAX> :HANG: *HANG"},
      {"HANG ", D, "orx_parser*799", "<SYNTAX> :HANG: *HANG "},
      {"HANG  W", D, "orx_parser*799", "<SYNTAX> :HANG: *HANG  W"},
      {"HANG:X", D, "orx_parser*799", "<SYNTAX> :HANG: *HANG:X"},
      // DO without argument is for routines only.
      {"D", D, "orx_parser*3250", "<SYNTAX> :DO ARGUMENTLESS: *D"},
      {"DO:X", D, "orx_parser*3250", "<SYNTAX> :DO ARGUMENTLESS: *DO:X"},
      {"D ", D, "orx_parser*3276", "<SYNTAX> :DO ARGUMENTLESS: *D "},
      {"D  W", D, "orx_parser*3276", "<SYNTAX> :DO ARGUMENTLESS: *D  W"},
      {"D ;c", D, "orx_parser*3293", "<SYNTAX> :DO ARGUMENTLESS: *D ;c"},
      // ELSE takes no argument.
      {"E 1", D, "orx_parser*997", "<SYNTAX> :ELSE: *E 1"},
      {"ELSE W", D, "orx_parser*997", "<SYNTAX> :ELSE: *ELSE W"},
  };
  CheckErrors(cases, std::size(cases));
}

// Text that is not the command of the compiler asked: 0, and the position
// and the tape exactly as on entry.
TEST_F(CommandCompilerTest, NotTheCommandLeavesEverythingUntouched) {
  using Compiler = int64_t (*)(CompileContext&);
  struct Case {
    Compiler compile;
    const char* text;
  };
  const Case cases[] = {
      {CompileWriteCommand, "WR 1"},  // other prefixes of a word are no command
      {CompileWriteCommand, "W;x"},   // ";" is no word delimiter
      {CompileWriteCommand, "WRITEX"}, {CompileWriteCommand, "X"},
      {CompileBreakCommand, "BRE"},    {CompileCloseCommand, "CL"},
      {CompileDoCommand, "DOX"},       {CompileElseCommand, "EL"},
      {CompileGotoCommand, "GO"},      {CompileHaltHangCommand, "HX"},
      {CompileHaltHangCommand, "HAL"}, {CompileHaltHangCommand, "HAN 1"},
      {CompileIfCommand, "IF:1"},      {CompileIfCommand, "I:1"},
      {CompileIfCommand, "IF;"},       {CompileJobCommand, "JO"},
      {CompileKillCommand, "KI"},      {CompileLockCommand, "LO"},
      {CompileMergeCommand, "ME"},     {CompileNewCommand, "NE"},
      {CompileOpenCommand, "OP"},      {CompileQuitCommand, "QU"},
      {CompileReadCommand, "RE"},      {CompileSetCommand, "SE"},
      {CompileTStartCommand, "T"},     {CompileTStartCommand, "TSTA"},
      {CompileTRestartCommand, "TR"},  {CompileTRollbackCommand, "TROL"},
      {CompileTCommitCommand, "TCO"},  {CompileUseCommand, "US"},
      {CompileViewCommand, "VI"},      {CompileXecuteCommand, "XE"},
      {CompileZCommand, "Z"},          {CompileZCommand, "ZFOO"},
      {CompileZCommand, "ZNS"},        {CompileZCommand, "ZZ"},
      {CompileZCommand, "ZZD"},        {CompileZCommand, "ZS"},
      {CompileZCommand, "ZSY"},        {CompileZCommand, "ZPR"},
      {CompileZCommand, "ZNE"},        {CompileZCommand, "ZWR"},
      {CompileZCommand, "ZTR"},        {CompileZCommand, "ZWX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(c.text));
    EmitByte(ctx->lineTape, 0x77);  // code of an earlier command
    ctx->lineTape.position = 1;
    EXPECT_EQ(c.compile(*ctx), 0);
    EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine));
    EXPECT_EQ(TapeBytes(ctx->lineTape), Bytes_{0x77});
    EXPECT_EQ(ctx->lineTape.position, 1u);
  }
}

// The Z words in the order they are tried: ZN is ZNSPACE, and ZNEW is not
// read as ZN followed by EW.
TEST_F(CommandCompilerTest, ZWordsInTheirOrder) {
  struct Case {
    const char* text;
    Bytes_ code;
  };
  const Case cases[] = {
      {"ZNEW", {0xFE, 0x86}},   {"ZNEW ;", {0xFE, 0x86}}, {"ZP", {0xFE, 0x91}},
      {"ZPRINT", {0xFE, 0x91}}, {"ZW", {0x09}},           {"ZWRITE", {0x09}},
      {"ZT", {0xFE, 0x84}},     {"ZTRAP", {0xFE, 0x84}},  {"ZSYNC", {0xAB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(c.text));
    const int64_t consumed = CompileZCommand(*ctx);
    EXPECT_GT(consumed, 0);
    EXPECT_EQ(TapeBytes(ctx->lineTape), c.code);
  }
}

// Arguments through the partners' parsers that have landed.
TEST_F(CommandErrorTest, WriteArguments) {
  struct Golden {
    const char* text;
    int64_t consumed;
    std::string listing;
  };
  const Golden cases[] = {
      {"W 1  W 2", 8,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  04              WriteValue\n"
       "0008  DA FF FF 02 ..  PushInlineValue 2\n"
       "000F  04              WriteValue\n"
       "0010  CD              EndOfLine\n"},
      {"W 1,!", 5,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  04              WriteValue\n"
       "0008  08              WriteNewLine\n"
       "0009  CD              EndOfLine\n"},
      {"W:X 1 ;c", 8,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  42 0A 00        PostCondition +10 -> 0010\n"
       "0008  DA FF FF 01 ..  PushInlineValue 1\n"
       "000F  04              WriteValue\n"
       "0010  CD              EndOfLine\n"},
      {"   W 1", 6,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  04              WriteValue\n"
       "0008  CD              EndOfLine\n"},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext();
    EXPECT_EQ(CompileLine(*ctx, c.text), c.consumed);
    EXPECT_EQ(Listing(*ctx), c.listing);
  }
  const ErrorCase errors[] = {
      // an argument that the parser does not take: the argument line
      {"W @", D, "orx_parser*3045", "<SYNTAX> :WRITE: *W @"},
      {"W 1,@", D, "orx_parser*3045", "<SYNTAX> :WRITE: *W 1,@"},
      {"W:X @ W", D, "orx_parser*3045", "<SYNTAX> :WRITE: *W:X @ W"},
      // a comma that no expression follows: the parser's own SYNTAX
      {"W 1,", D, "orx_parser*2962", "<SYNTAX> :WRITE: *W 1,"},
      {"W 1, W", D, "orx_parser*2962", "<SYNTAX> :WRITE: *W 1, W"},
      // another character ends WRITE's list: the line compiler finds no blank
      {"W 1:2", D, "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *:2"},
      {"W 1)", D, "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *)"},
  };
  CheckErrors(errors, std::size(errors));
}

// The instruction names of a listing, in order.
std::vector<std::string> InstructionNames(const std::string& listing) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < listing.size()) {
    const size_t end = listing.find('\n', at);
    const std::string line = listing.substr(at, end - at);
    const size_t nameAt = 22;  // behind the offset and the bytes
    if (line.size() > nameAt) names.push_back(line.substr(nameAt, line.find(' ', nameAt) - nameAt));
    at = end == std::string::npos ? listing.size() : end + 1;
  }
  return names;
}

// Whole lines through the argument parsers of every command: the list
// separators, the end of each list and what the line compiler does next.
TEST_F(CommandErrorTest, ArgumentListsThroughTheirParsers) {
  struct Case {
    const char* text;
    int64_t mode;
    int64_t consumed;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      // KILL's list ends in front of a blank; B is then the next command
      {"K A B", D, 5, {"PushLocalRefInline", "Kill", "BreakNoArgument", "EndOfLine"}},
      {"N A,B", D, 5, {"PushLocalRefInline", "New", "PushLocalRefInline", "New", "EndOfLine"}},
      {"L +A:1,-B",
       D,
       9,
       {"PushLockListMark", "PushLocalRefInline", "PushLockRefMark", "PushInlineValue",
        "LockIncrement", "PushLockListMark", "PushLocalRefInline", "PushLockRefMark", "PushNull",
        "LockDecrement", "EndOfLine"}},
      {"M A=B", D, 5, {"PushLocalRefInline", "PushLocalRefInline", "Merge", "EndOfLine"}},
      {"C 1", D, 3, {"PushInlineValue", "Close", "EndOfLine"}},
      {"V 1", D, 3, {"PushInlineValue", "ViewCommand", "EndOfLine"}},
      {"S X=1", D, 5, {"PushLocalRefInline", "PushInlineValue", "Set", "EndOfLine"}},
      {"U 0", D, 3, {"PushInlineValue", "PushNull", "Use", "EndOfLine"}},
      {"O 1", D, 3, {"PushInlineValue", "PushNull", "PushNull", "Open", "EndOfLine"}},
      {"R X  W",
       D,
       6,
       {"PushLocalRefInline", "PushNull", "PushNull", "ReadVariable", "WriteAllLocals",
        "EndOfLine"}},
      {"D A:C",
       D,
       5,
       {"PushInlineValue", "PushNull", "PushNull", "PushNull", "MakeEntryRefOffset",
        "PushLocalValueInline", "TakeValue", "DoEntryRefIf", "EndOfLine"}},
      {" D A  Q",
       R,
       7,
       {"PushPoolByte", "PushNull", "PushNull", "PushNull", "MakeEntryRefOffset", "DoEntryRef",
        "Quit", "EndOfLine"}},
      {"X \"W\",\"Q\":C",
       D,
       11,
       {"PushInlineValue", "Xecute", "PushInlineValue", "PushLocalValueInline", "TakeValue",
        "OnlyIfTrue", "Xecute", "EndOfLine"}},
      {"Q X+1",
       D,
       5,
       {"PushLocalValueInline", "TakeValue", "PushInlineValue", "Add", "QuitValue", "EndOfLine"}},
      {"Q:X @V",
       D,
       6,
       {"PushLocalValueInline", "TakeValue", "PostCondition", "PushLocalValueInline", "TakeValue",
        "QuitIndirect", "EndOfLine"}},
      {"I 1,2", D, 5, {"PushInlineValue", "If", "PushInlineValue", "If", "EndOfLine"}},
      {"H 5", D, 3, {"PushInlineValue", "Hang", "EndOfLine"}},
      {"H 5,6  H",
       D,
       8,
       {"PushInlineValue", "Hang", "PushInlineValue", "Hang", "Halt", "EndOfLine"}},
      {"HANG:X 5",
       D,
       8,
       {"PushLocalValueInline", "TakeValue", "PostCondition", "PushInlineValue", "Hang",
        "EndOfLine"}},
      {"KV X", D, 4, {"PushLocalRefInline", "KValue", "EndOfLine"}},
      {"KS X", D, 4, {"PushLocalRefInline", "KSubscripts", "EndOfLine"}},
      {"ZN \"X\"", D, 6, {"PushInlineValue", "ZNspace", "EndOfLine"}},
      {"ZZDUMP 1", D, 8, {"PushInlineValue", "ZzDump", "EndOfLine"}},
      {"ZNEW A", D, 6, {"PushLocalRefInline", "ZNew", "EndOfLine"}},
      {"ZW A", D, 4, {"PushLocalRefInline", "ZWriteRef", "EndOfLine"}},
      {"ZT \"X\"", D, 6, {"PushInlineValue", "ZTrap", "EndOfLine"}},
      // a Z word that is none of the built-in ones is a user-defined command
      {"ZFOO 1",
       D,
       6,
       {"PushInlineValue", "UserZCommand", "PushInlineValue", "ActualByValue", "ActualListEnd",
        "DoEntryRef", "EndOfLine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext(c.mode);
    EXPECT_EQ(CompileLine(*ctx, c.text), c.consumed);
    EXPECT_EQ(InstructionNames(Listing(*ctx)), c.names) << Listing(*ctx);
  }

  const ErrorCase errors[] = {
      {"K A+B", D, "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *+B"},
      {"N A)", D, "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *)"},
      {"B A+1)", D, "orx_parser*615", "<SYNTAX> :BREAK: *B A+1)"},
      {"D A,", D, "orx_parser*3363", "<SYNTAX> :DO: *D A,"},
      {"D A, ", R, "orx_parser*3363", "<SYNTAX> :DO: *D A, "},
      {"G A(1)", D, "orx_parser*3438", "<SYNTAX> :GOTO: *G A(1)"},
      {"G :C", D, "orx_parser*3129", "<SYNTAX> :GOTO: *G :C"},
      {"G ", D, "orx_parser*3129", "<SYNTAX> :GOTO: *G "},
      {"X S:", D, "orx_parser*3520", "<SYNTAX> :XECUTE: *X S:"},
      {"X  W", D, "orx_parser*3520", "<SYNTAX> :XECUTE: *X  W"},
      {"Q 1,2", D, "orx_parser*2268", "<SYNTAX> :QUIT: *Q 1,2"},
      {"R ", D, "orx_parser*2034", "<SYNTAX> :READ: *R "},
      {"S ", D, "orx_parser*2144", "<SYNTAX> :SET: *S "},
      {"S  W", D, "orx_parser*2144", "<SYNTAX> :SET: *S  W"},
      {"O ", D, "orx_parser*1741", "<SYNTAX> :OPEN: *O "},
      {"U  X", D, "orx_parser*2725", "<SYNTAX> :USE: *U  X"},
      {"I 1)", D, "orx_parser*1076", "<SYNTAX> :IF: *I 1)"},
      // The argument 1 compiles; the ";" after it is no separator.
      {"I 1;", D, "orx_parser*1076", "<SYNTAX> :IF: *I 1;"},
      {"I 1,", D, "orx_parser*1081", "<SYNTAX> :IF: *I 1,"},
      {"H 5)", D, "orx_parser*831", "<SYNTAX> :HANG: *H 5)"},
      {"HANG 5,", D, "orx_parser*831", "<SYNTAX> :HANG: *HANG 5,"},
      // W begins no operator: the argument is 1, WRITE ends its list there
      // and the line compiler reports the missing blank with the rest.
      {"W 1W 2", D, "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *W 2"},
      {"W 1W 2", R, "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *W 2"},
  };
  CheckErrors(errors, std::size(errors));
}

}  // namespace
}  // namespace orx::test
