// READ and WRITE arguments: golden listings of every argument form (format
// items, tabs, characters, mnemonic controls with and without arguments,
// prompts, variables with length and timeout, indirection) in both compile
// modes; the forms answered 0 with position and tape as on entry; the SYNTAX
// errors with their places and $ZERROR texts; the limits of mnemonic names
// and argument counts; a full line tape.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser_io.h"
#include "compiler/rt_op_lenta.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

enum IoParser { Write, Read, Format, Mnemonic };

int64_t RunParser(IoParser p, CompileContext& ctx) {
  switch (p) {
    case Write: return ParseWriteArgument(ctx);
    case Read: return ParseReadArgument(ctx);
    case Format: return ParseFormatItems(ctx);
    case Mnemonic: return ParseMnemonic(ctx);
  }
  return -99;
}

const char* ParserName(IoParser p) {
  switch (p) {
    case Write: return "WRITE";
    case Read: return "READ";
    case Format: return "format";
    case Mnemonic: return "mnemonic";
  }
  return "?";
}

class IoArgumentTest : public CompilerTest {};

using Golden = ParserGolden<IoParser>;

TEST_F(IoArgumentTest, GoldenListings) {
  const Golden cases[] = {
      {Write, kD, "!!#?5,X", 5,
       "0000  08              WriteNewLine\n"
       "0001  08              WriteNewLine\n"
       "0002  07              WriteFormFeed\n"
       "0003  DA FF FF 05 ..  PushInlineValue 5\n"
       "000A  06              WriteTab\n"},
      {Write, kD, "#!?2,#", 4,
       "0000  07              WriteFormFeed\n"
       "0001  08              WriteNewLine\n"
       "0002  DA FF FF 02 ..  PushInlineValue 2\n"
       "0009  06              WriteTab\n"},
      {Write, kD, "?5,!", 2,
       "0000  DA FF FF 05 ..  PushInlineValue 5\n"
       "0007  06              WriteTab\n"},
      {Write, kR, "?X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  06              WriteTab\n"},
      {Write, kD, "/CUP(1,2)", 9,
       "0000  DA 03 00 43 ..  PushInlineValue \"CUP\"\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  DA FF FF 02 ..  PushInlineValue 2\n"
       "0014  24 03           MnemonicControl 3\n"},
      {Write, kR, "/CUP(1,2)", 9,
       "0000  01 00           PushPoolByte [0]=\"CUP\"\n"
       "0002  01 05           PushPoolByte [5]=1\n"
       "0004  01 0B           PushPoolByte [11]=2\n"
       "0006  24 03           MnemonicControl 3\n"},
      {Write, kD, "/CUP", 4,
       "0000  DA 03 00 43 ..  PushInlineValue \"CUP\"\n"
       "0006  24 00           MnemonicControl 0\n"},
      {Write, kR, "/CUP", 4,
       "0000  01 00           PushPoolByte [0]=\"CUP\"\n"
       "0002  24 00           MnemonicControl 0\n"},
      {Write, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 36           WriteIndirect\n"},
      {Write, kR, "@X", 2,
       "0000  ED 00           PushLocalValueByte [0]=\"X\"\n"
       "0002  F1              TakeValue\n"
       "0003  FE 36           WriteIndirect\n"},
      {Write, kD, "@X,Y", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 36           WriteIndirect\n"},
      {Write, kD, "@X Y", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 36           WriteIndirect\n"},
      {Write, kD, "@X+1", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  F1              TakeValue\n"
       "0007  DA FF FF 01 ..  PushInlineValue 1\n"
       "000E  0F              Add\n"
       "000F  04              WriteValue\n"},
      {Write, kD, "@A@(1)", 6,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  21 01           AddIndirectSubscripts 1\n"
       "000E  F1              TakeValue\n"
       "000F  04              WriteValue\n"},
      {Write, kD, "*65", 3,
       "0000  DA FF FF 41 ..  PushInlineValue 65\n"
       "0007  05              WriteChar\n"},
      {Write, kR, "*65", 3,
       "0000  01 00           PushPoolByte [0]=65\n"
       "0002  05              WriteChar\n"},
      {Write, kD, "X_\"a\"", 5,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  DA 01 00 61     PushInlineValue \"a\"\n"
       "0009  0E              Concatenate\n"
       "000A  04              WriteValue\n"},
      {Write, kR, "\"abc\"", 5,
       "0000  01 00           PushPoolByte [0]=\"abc\"\n"
       "0002  04              WriteValue\n"},
      {Write, kD, "5)", 1,
       "0000  DA FF FF 05 ..  PushInlineValue 5\n"
       "0007  04              WriteValue\n"},
      {Read, kD, "X#3:10", 6,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 03 ..  PushInlineValue 3\n"
       "000B  DA FF FF 0A ..  PushInlineValue 10\n"
       "0012  E6              ReadVariable\n"},
      {Read, kR, "X#3:10", 6,
       "0000  1E 00           PushLocalRefByte [0]=\"X\"\n"
       "0002  01 03           PushPoolByte [3]=3\n"
       "0004  01 09           PushPoolByte [9]=10\n"
       "0006  E6              ReadVariable\n"},
      {Read, kD, "X", 1,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  6B              PushNull\n"
       "0005  6B              PushNull\n"
       "0006  E6              ReadVariable\n"},
      {Read, kR, "X", 1,
       "0000  1E 00           PushLocalRefByte [0]=\"X\"\n"
       "0002  6B              PushNull\n"
       "0003  6B              PushNull\n"
       "0004  E6              ReadVariable\n"},
      {Read, kD, "X:5", 3,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  6B              PushNull\n"
       "0005  DA FF FF 05 ..  PushInlineValue 5\n"
       "000C  E6              ReadVariable\n"},
      {Read, kD, "X#3", 3,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 03 ..  PushInlineValue 3\n"
       "000B  6B              PushNull\n"
       "000C  E6              ReadVariable\n"},
      {Read, kD, "X(1,2)#5", 8,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  DA FF FF 02 ..  PushInlineValue 2\n"
       "0012  23 02           AddSubscripts 2\n"
       "0014  DA FF FF 05 ..  PushInlineValue 5\n"
       "001B  6B              PushNull\n"
       "001C  E6              ReadVariable\n"},
      {Read, kD, "^G(1)#2", 7,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  DA FF FF 02 ..  PushInlineValue 2\n"
       "0014  6B              PushNull\n"
       "0015  E6              ReadVariable\n"},
      {Read, kD, "^$DEVICE(1)", 11,
       "0000  E4 06 00 44 ..  PushSsvnNameInline \"DEVICE\"\n"
       "0009  DA FF FF 01 ..  PushInlineValue 1\n"
       "0010  23 01           AddSubscripts 1\n"
       "0012  6B              PushNull\n"
       "0013  6B              PushNull\n"
       "0014  E6              ReadVariable\n"},
      {Read, kD, "*C", 2,
       "0000  E5 01 00 43     PushLocalRefInline \"C\"\n"
       "0004  6B              PushNull\n"
       "0005  E7              ReadChar\n"},
      {Read, kR, "*C", 2,
       "0000  1E 00           PushLocalRefByte [0]=\"C\"\n"
       "0002  6B              PushNull\n"
       "0003  E7              ReadChar\n"},
      {Read, kD, "*C:5", 4,
       "0000  E5 01 00 43     PushLocalRefInline \"C\"\n"
       "0004  DA FF FF 05 ..  PushInlineValue 5\n"
       "000B  E7              ReadChar\n"},
      {Read, kD, "*^G", 3,
       "0000  E2 01 00 47     PushGlobalRefInline \"G\"\n"
       "0004  6B              PushNull\n"
       "0005  E7              ReadChar\n"},
      {Read, kD, "\"Name: \",X", 8,
       "0000  DA 06 00 4E ..  PushInlineValue \"Name: \"\n"
       "0009  04              WriteValue\n"},
      {Read, kR, "\"Name: \"", 8,
       "0000  01 00           PushPoolByte [0]=\"Name: \"\n"
       "0002  04              WriteValue\n"},
      {Read, kD, "\"a\"\"b\"_X", 6,
       "0000  DA 03 00 61 ..  PushInlineValue \"a\"\"b\"\n"
       "0006  04              WriteValue\n"},
      {Read, kD, "?10", 3,
       "0000  DA FF FF 0A ..  PushInlineValue 10\n"
       "0007  06              WriteTab\n"},
      {Read, kR, "?10", 3,
       "0000  01 00           PushPoolByte [0]=10\n"
       "0002  06              WriteTab\n"},
      {Read, kD, "!?5", 3,
       "0000  08              WriteNewLine\n"
       "0001  DA FF FF 05 ..  PushInlineValue 5\n"
       "0008  06              WriteTab\n"},
      {Read, kD, "!!X", 2,
       "0000  08              WriteNewLine\n"
       "0001  08              WriteNewLine\n"},
      {Read, kD, "#", 1,
       "0000  07              WriteFormFeed\n"},
      {Read, kD, "/CUP(1)", 7,
       "0000  DA 03 00 43 ..  PushInlineValue \"CUP\"\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  24 02           MnemonicControl 2\n"},
      {Read, kD, "@X", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 37           ReadIndirect\n"},
      {Read, kD, "@X,Y", 2,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 37           ReadIndirect\n"},
      {Read, kD, "@X#2", 4,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  DA FF FF 02 ..  PushInlineValue 2\n"
       "000D  6B              PushNull\n"
       "000E  E6              ReadVariable\n"},
      {Read, kD, "@A@(1):3", 8,
       "0000  E5 01 00 41     PushLocalRefInline \"A\"\n"
       "0004  20              NameIndirect\n"
       "0005  DA FF FF 01 ..  PushInlineValue 1\n"
       "000C  21 01           AddIndirectSubscripts 1\n"
       "000E  6B              PushNull\n"
       "000F  DA FF FF 03 ..  PushInlineValue 3\n"
       "0016  E6              ReadVariable\n"},
      {Format, kD, "!#!,X", 3,
       "0000  08              WriteNewLine\n"
       "0001  07              WriteFormFeed\n"
       "0002  08              WriteNewLine\n"},
      {Format, kD, "#?1,#", 3,
       "0000  07              WriteFormFeed\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  06              WriteTab\n"},
      {Format, kD, "!?1 !", 3,
       "0000  08              WriteNewLine\n"
       "0001  DA FF FF 01 ..  PushInlineValue 1\n"
       "0008  06              WriteTab\n"},
      {Mnemonic, kD, "/ABC(1)x", 7,
       "0000  DA 03 00 41 ..  PushInlineValue \"ABC\"\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  24 02           MnemonicControl 2\n"},
      {Mnemonic, kR, "/ABC(1)x", 7,
       "0000  01 00           PushPoolByte [0]=\"ABC\"\n"
       "0002  01 05           PushPoolByte [5]=1\n"
       "0004  24 02           MnemonicControl 2\n"},
      {Mnemonic, kD, "/%ab9", 5,
       "0000  DA 04 00 25 ..  PushInlineValue \"%ab9\"\n"
       "0007  24 00           MnemonicControl 0\n"},
      {Mnemonic, kD, "/A(1,\"x\",B)", 11,
       "0000  DA 01 00 41     PushInlineValue \"A\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  DA 01 00 78     PushInlineValue \"x\"\n"
       "000F  EF 01 00 42     PushLocalValueInline \"B\"\n"
       "0013  F1              TakeValue\n"
       "0014  24 04           MnemonicControl 4\n"},
      {Mnemonic, kD, "/CUP ,", 4,
       "0000  DA 03 00 43 ..  PushInlineValue \"CUP\"\n"
       "0006  24 00           MnemonicControl 0\n"},
  };
  for (const Golden& c : cases) ExpectGolden(c);
}

struct NotThis {
  IoParser parser;
  const char* text;
};

// Texts that are not the parser's construct: 0, with the source position,
// the tape position and the tape length as on entry (the tape already holds
// a byte, which must survive).
TEST_F(IoArgumentTest, NotThisConstructRestores) {
  const NotThis cases[] = {
      // "@" without an atom, or an indirect expression that does not compile
      {Write, "@"},
      {Write, "@)"},
      {Write, "@\"x"},
      {Write, "@X+"},
      {Read, "@"},
      {Read, "@)"},
      // a timeout or length that does not compile, or an indirect name
      // without a variable behind it
      {Read, "*C:"},
      {Read, "*C:)"},
      {Read, "X#"},
      {Read, "X#:5"},
      {Read, "X:"},
      {Read, "X#3:"},
      {Read, "^G(1)#)"},
      {Read, "@X:"},
      {Read, "@X#"},
      {Read, "@X:)"},
      // no mnemonic control
      {Mnemonic, ""},
      {Mnemonic, "X"},
      {Mnemonic, "/"},
      {Mnemonic, "/1"},
      {Mnemonic, "/(1)"},
      {Mnemonic, "/ABC()"},
      {Mnemonic, "/ABC(1"},
      {Mnemonic, "/ABC(1,"},
      {Mnemonic, "/ABC(,1)"},
      {Mnemonic, "/ABC(1,)"},
      // no format item
      {Format, ""},
      {Format, "X"},
      {Format, ",!"},
  };
  for (int64_t mode : {kD, kR}) {
    for (const NotThis& c : cases) ExpectNoArgument(c.parser, mode, c.text);
  }
}

struct Malformed {
  IoParser parser;
  const char* text;
  const char* place;
  const char* detail;
};

TEST_F(IoArgumentTest, SyntaxErrors) {
  const Malformed cases[] = {
      {Write, "*", "orx_parser*2892", "WRITE CHAR"},
      {Write, "*)", "orx_parser*2892", "WRITE CHAR"},
      {Write, "*,1", "orx_parser*2892", "WRITE CHAR"},
      {Write, "/", "orx_parser*2922", "WRITE MNEMONIC"},
      {Write, "/1", "orx_parser*2922", "WRITE MNEMONIC"},
      {Write, "/CUP()", "orx_parser*2922", "WRITE MNEMONIC"},
      {Write, "/CUP(1", "orx_parser*2922", "WRITE MNEMONIC"},
      {Write, "/CUP(1,)", "orx_parser*2922", "WRITE MNEMONIC"},
      {Write, "?", "orx_parser*2905", "WRITE TAB"},
      {Write, "?)", "orx_parser*2905", "WRITE TAB"},
      {Write, "? 5", "orx_parser*2905", "WRITE TAB"},
      // a dyadic operator without its right operand is no expression
      {Write, "?5!", "orx_parser*2905", "WRITE TAB"},
      {Write, "!?", "orx_parser*2850", "WRITE TAB"},
      {Write, "#!?,", "orx_parser*2850", "WRITE TAB"},
      {Write, ")", "orx_parser*2962", "WRITE"},
      {Write, "", "orx_parser*2962", "WRITE"},
      {Write, ",", "orx_parser*2962", "WRITE"},
      {Write, " X", "orx_parser*2962", "WRITE"},
      {Write, "\"abc", "orx_parser*2962", "WRITE"},
      {Read, "*", "orx_parser*1924", "READ CHAR"},
      {Read, "*5", "orx_parser*1924", "READ CHAR"},
      {Read, "*:5", "orx_parser*1924", "READ CHAR"},
      {Read, "/", "orx_parser*1956", "READ MNEMONIC"},
      {Read, "/5", "orx_parser*1956", "READ MNEMONIC"},
      {Read, "/CUP()", "orx_parser*1956", "READ MNEMONIC"},
      {Read, "?", "orx_parser*1938", "READ TAB"},
      {Read, "?)", "orx_parser*1938", "READ TAB"},
      // inside a run of format items a READ tab has the WRITE text
      {Read, "!?", "orx_parser*2850", "WRITE TAB"},
      {Read, "#?)", "orx_parser*2850", "WRITE TAB"},
      {Read, "5", "orx_parser*2034", "READ"},
      {Read, ")", "orx_parser*2034", "READ"},
      {Read, "", "orx_parser*2034", "READ"},
      {Read, "$X", "orx_parser*2034", "READ"},
      {Read, "\"abc", "orx_parser*2034", "READ"},
      {Read, "-X", "orx_parser*2034", "READ"},
      {Format, "?", "orx_parser*2850", "WRITE TAB"},
      {Format, "!!#?", "orx_parser*2850", "WRITE TAB"},
      {Format, "?,", "orx_parser*2850", "WRITE TAB"},
  };
  for (int64_t mode : {kD, kR}) {
    for (const Malformed& c : cases) {
      ExpectParseError(c.parser, mode, c.text, ZErrorCode::Syntax, c.place,
                       SyntaxText(c.detail, c.text));
    }
  }
}

// "/M(1,1,...)" with n arguments.
std::string MnemonicWith(int n) {
  std::string s = "/M(";
  for (int i = 0; i < n; ++i) s += i == 0 ? "1" : ",1";
  return s + ")";
}

// A mnemonic control takes 1 to 254 arguments: the count operand is one more.
TEST_F(IoArgumentTest, MnemonicArgumentCount) {
  for (int64_t mode : {kD, kR}) {
    SCOPED_TRACE(mode == kD ? "direct" : "routine");
    const std::string most = MnemonicWith(254);
    for (IoParser p : {Mnemonic, Write, Read}) {
      auto ctx = NewContext(mode);
      SetSourceLine(*ctx, Str(most));
      EXPECT_EQ(RunParser(p, *ctx), static_cast<int64_t>(most.size())) << ParserName(p);
      ASSERT_GE(ctx->lineTape.length, 2u);
      EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 2], 0x24);
      EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 1], 0xFF);
    }

    const std::string over = MnemonicWith(255);
    auto ctx = NewContext(mode);
    SetSourceLine(*ctx, Str(over));
    EXPECT_EQ(ParseMnemonic(*ctx), 0);
    EXPECT_EQ(ctx->lineTape.length, 0u);
    EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine));

    auto w = NewContext(mode);
    SetSourceLine(*w, Str(over));
    ExpectRaise([&] { ParseWriteArgument(*w); }, ZErrorCode::Syntax, "orx_parser*2922");
    auto r = NewContext(mode);
    SetSourceLine(*r, Str(over));
    ExpectRaise([&] { ParseReadArgument(*r); }, ZErrorCode::Syntax, "orx_parser*1956");
  }
}

// A mnemonic name is at most 31 characters; the rest of a longer one is
// left unread, and with it any argument list.
TEST_F(IoArgumentTest, MnemonicNameLength) {
  const std::string name31(31, 'N');
  struct Case {
    std::string text;
    int64_t consumed;
    std::string listing;
  };
  const Case cases[] = {
      {"/" + name31, 32,
       "0000  DA 1F 00 4E ..  PushInlineValue \"" + name31 + "\"\n"
       "0022  24 00           MnemonicControl 0\n"},
      {"/" + name31 + "(7)", 35,
       "0000  DA 1F 00 4E ..  PushInlineValue \"" + name31 + "\"\n"
       "0022  DA FF FF 07 ..  PushInlineValue 7\n"
       "0029  24 02           MnemonicControl 2\n"},
      {"/" + name31 + "XYZ(7)", 32,
       "0000  DA 1F 00 4E ..  PushInlineValue \"" + name31 + "\"\n"
       "0022  24 00           MnemonicControl 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewContext(kD);
    SetSourceLine(*ctx, Str(c.text));
    EXPECT_EQ(ParseMnemonic(*ctx), c.consumed);
    EXPECT_EQ(ctx->sourcePosition - StringData(ctx->sourceLine), c.consumed);
    EXPECT_EQ(Listing(*ctx), c.listing);
  }
}

// A full line tape raises MAXOBJCODE from the emitter that does not fit.
TEST_F(IoArgumentTest, FullTape) {
  struct Case {
    IoParser parser;
    const char* text;
    uint64_t length;  // tape length on entry
  };
  const Case cases[] = {
      {Write, "!", kTapeSize},
      {Format, "#", kTapeSize},
      {Read, "X", kTapeSize - 6},  // the reference and both nulls fit, E6 does not
      {Read, "*X", kTapeSize - 5},
  };
  for (const Case& c : cases) {
    auto ctx = ExpectTapeFull(c.parser, kD, c.text, kTapeSize - c.length, "rt_op_lenta*32");
    EXPECT_EQ(ctx->lineTape.length, kTapeSize) << c.text;
  }
}

// Whole lines through the line compiler: the arguments inside their
// commands, lists of them, and the errors as the command compilers report
// them.
class IoLineTest : public IoArgumentTest {};

TEST_F(IoLineTest, GoldenLines) {
  const LineGolden cases[] = {
      {kD, "W !!#?5,X", 9,
       "0000  08              WriteNewLine\n"
       "0001  08              WriteNewLine\n"
       "0002  07              WriteFormFeed\n"
       "0003  DA FF FF 05 ..  PushInlineValue 5\n"
       "000A  06              WriteTab\n"
       "000B  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "000F  F1              TakeValue\n"
       "0010  04              WriteValue\n"
       "0011  CD              EndOfLine\n"},
      {kR, "W !!#?5,X", 9,
       "0000  08              WriteNewLine\n"
       "0001  08              WriteNewLine\n"
       "0002  07              WriteFormFeed\n"
       "0003  01 00           PushPoolByte [0]=5\n"
       "0005  06              WriteTab\n"
       "0006  ED 06           PushLocalValueByte [6]=\"X\"\n"
       "0008  F1              TakeValue\n"
       "0009  04              WriteValue\n"
       "000A  CD              EndOfLine\n"},
      {kD, "W /CUP(1,2),/CUP", 16,
       "0000  DA 03 00 43 ..  PushInlineValue \"CUP\"\n"
       "0006  DA FF FF 01 ..  PushInlineValue 1\n"
       "000D  DA FF FF 02 ..  PushInlineValue 2\n"
       "0014  24 03           MnemonicControl 3\n"
       "0016  DA 03 00 43 ..  PushInlineValue \"CUP\"\n"
       "001C  24 00           MnemonicControl 0\n"
       "001E  CD              EndOfLine\n"},
      {kD, "W @X,@X+1", 9,
       "0000  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0004  F1              TakeValue\n"
       "0005  FE 36           WriteIndirect\n"
       "0007  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "000B  F1              TakeValue\n"
       "000C  20              NameIndirect\n"
       "000D  F1              TakeValue\n"
       "000E  DA FF FF 01 ..  PushInlineValue 1\n"
       "0015  0F              Add\n"
       "0016  04              WriteValue\n"
       "0017  CD              EndOfLine\n"},
      {kR, "W *65,!", 7,
       "0000  01 00           PushPoolByte [0]=65\n"
       "0002  05              WriteChar\n"
       "0003  08              WriteNewLine\n"
       "0004  CD              EndOfLine\n"},
      {kR, "R \"Name: \",X#3:10,*C", 20,
       "0000  01 00           PushPoolByte [0]=\"Name: \"\n"
       "0002  04              WriteValue\n"
       "0003  1E 08           PushLocalRefByte [8]=\"X\"\n"
       "0005  01 0B           PushPoolByte [11]=3\n"
       "0007  01 11           PushPoolByte [17]=10\n"
       "0009  E6              ReadVariable\n"
       "000A  1E 17           PushLocalRefByte [23]=\"C\"\n"
       "000C  6B              PushNull\n"
       "000D  E7              ReadChar\n"
       "000E  CD              EndOfLine\n"},
      {kD, "R !,?10,@X", 10,
       "0000  08              WriteNewLine\n"
       "0001  DA FF FF 0A ..  PushInlineValue 10\n"
       "0008  06              WriteTab\n"
       "0009  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "000D  F1              TakeValue\n"
       "000E  FE 37           ReadIndirect\n"
       "0010  CD              EndOfLine\n"},
      {kD, "R X:5 W X", 9,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  6B              PushNull\n"
       "0005  DA FF FF 05 ..  PushInlineValue 5\n"
       "000C  E6              ReadVariable\n"
       "000D  EF 01 00 58     PushLocalValueInline \"X\"\n"
       "0011  F1              TakeValue\n"
       "0012  04              WriteValue\n"
       "0013  CD              EndOfLine\n"},
  };
  ExpectLines(cases);
}

TEST_F(IoLineTest, Errors) {
  const LineError cases[] = {
      // the expression "5!" lacks the right operand of "!": no tab value
      {"W ?5!", "orx_parser*2905", "<SYNTAX> :WRITE TAB: *W ?5!"},
      {"W ?5,!?", "orx_parser*2850", "<SYNTAX> :WRITE TAB: *W ?5,!?"},
      {"W /CUP()", "orx_parser*2922", "<SYNTAX> :WRITE MNEMONIC: *W /CUP()"},
      {"W *", "orx_parser*2892", "<SYNTAX> :WRITE CHAR: *W *"},
      {"W 1,", "orx_parser*2962", "<SYNTAX> :WRITE: *W 1,"},
      // an "@" without an atom is answered, and the command raises
      {"W 1,@", "orx_parser*3045", "<SYNTAX> :WRITE: *W 1,@"},
      {"R 5", "orx_parser*2034", "<SYNTAX> :READ: *R 5"},
      {"R X,5", "orx_parser*2034", "<SYNTAX> :READ: *R X,5"},
      {"R ?", "orx_parser*1938", "<SYNTAX> :READ TAB: *R ?"},
      {"R *", "orx_parser*1924", "<SYNTAX> :READ CHAR: *R *"},
      {"R /", "orx_parser*1956", "<SYNTAX> :READ MNEMONIC: *R /"},
      // a failing timeout is answered, and the command raises
      {"R *C:", "orx_parser*1799", "<SYNTAX> :READ: *R *C:"},
      {"R X#3:", "orx_parser*1799", "<SYNTAX> :READ: *R X#3:"},
      // a prompt is the literal alone: the line compiler meets the "_"
      {"R \"a\"_X", "orx_parser_utils*243", "<SYNTAX> :NOT SPACE: *_X"},
  };
  ExpectLineErrors(cases);
}

}  // namespace
}  // namespace orx::test
