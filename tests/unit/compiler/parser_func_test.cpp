// The intrinsic function parser: the function names and their matching, the
// texts that are no function call, the SYNTAX errors of malformed calls with
// each function's own place, $LISTBUILD's empty elements and limits, the
// argument forms of every function with the opcodes each count selects, the
// $SELECT jumps, $BITLOGIC, $TEXT and the reference arguments.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser_func.h"
#include "compiler_test_support.h"
#include "core/orx_zerror.h"

namespace orx::test {
namespace {

class FunctionParserTest : public ErrorTextTest {};

// The functions in the order in which their names are tested, with their
// other names and the line of the SYNTAX place of a malformed call (0: a
// malformed call is no call).
struct ExpectedFunction {
  const char* name;
  const char* otherName;  // "" when none
  int syntaxLine;
};

const ExpectedFunction kExpectedFunctions[] = {
    {"$BITCOUNT", "", 5119},       {"$BITFIND", "", 5226},         {"$BITLOGIC", "", 5258},
    {"$BIT", "", 5326},            {"$FIND", "$F", 5384},          {"$ASCII", "$A", 5431},
    {"$CHAR", "$C", 5467},         {"$DATA", "$D", 5513},          {"$EXTRACT", "$E", 5576},
    {"$FNUMBER", "$FN", 5632},     {"$GET", "$G", 5681},           {"$JUSTIFY", "$J", 5738},
    {"$INCREMENT", "$I", 5786},    {"$LENGTH", "$L", 5834},        {"$LISTBUILD", "$LB", 5895},
    {"$LISTDATA", "$LD", 5979},    {"$LISTTOSTRING", "$LTS", 6025},
    {"$LISTFROMSTRING", "$LFS", 6071},                             {"$LISTFIND", "$LF", 6125},
    {"$LISTGET", "$LG", 6189},     {"$LISTLENGTH", "$LL", 6219},   {"$LISTSAME", "$LS", 6257},
    {"$LISTVALID", "$LV", 6288},   {"$LIST", "$LI", 6352},         {"$NAME", "$NA", 6399},
    {"$ORDER", "$O", 6446},        {"$PIECE", "$P", 6519},         {"$QLENGTH", "$QL", 6552},
    {"$QSUBSCRIPT", "$QS", 6592},  {"$QUERY", "$Q", 6636},         {"$REPLACE", "", 0},
    {"$REVERSE", "$RE", 6776},     {"$RANDOM", "$R", 6809},        {"$SELECT", "$S", 6952},
    {"$STACK", "$ST", 7000},       {"$TEXT", "$T", 7031},          {"$TRANSLATE", "$TR", 7090},
    {"$VIEW", "$V", 7126},         {"$ZVERSION", "$ZV", 0},        {"$ZCRC", "", 7217},
    {"$ZCONVERT", "$ZCVT", 7254},  {"$ZUCASE", "$ZUPPER", 7286},   {"$ZLCASE", "$ZLOWER", 7318},
    {"$ZLCHAR", "$ZLC", 7357},     {"$ZWCHAR", "$ZWC", 7397},      {"$ZQCHAR", "$ZQC", 7437},
    {"$ZQASCII", "$ZQA", 7489},    {"$ZLASCII", "$ZLA", 7541},     {"$ZWASCII", "$ZWA", 7592},
    {"$ZQUOTE", "", 7626},         {"$ZBITCAT", "", 7670},         {"$ZBITEXTRACT", "", 7720},
    {"$ZBITROT", "", 7762},        {"$ZBITAND", "", 7804},         {"$ZBITCOUNT", "", 7838},
    {"$ZBITFIND", "", 7897},       {"$ZBITGET", "", 7939},         {"$ZBITLEN", "", 7973},
    {"$ZBITNOT", "", 8007},        {"$ZBITOR", "", 8049},          {"$ZBITSET", "", 8138},
    {"$ZBITSTR", "", 8180},        {"$ZBITXOR", "", 8222},         {"$ZDLL", "", 8258},
    {"$ZDATE", "$ZD", 8328},       {"$ZDATEH", "$ZDH", 8380},      {"$ZTIME", "$ZT", 8432},
    {"$ZTIMEH", "$ZTH", 8484},     {"$ZBOOLEAN", "$ZB", 8536},     {"$ZPCREMATCH", "$ZPCREM", 8596},
    {"$ZPCREREPLACE", "$ZPCRER", 8666},
    {"$ZPCRESEARCH", "$ZPCRES", 8726},
    {"$ZPREVIOUS", "$ZP", 0},      {"$ZABS", "", 8910},            {"$ZARCCOS", "", 8910},
    {"$ZARCSIN", "", 8910},        {"$ZARCTAN", "", 8910},         {"$ZCOS", "", 8910},
    {"$ZCOT", "", 8910},           {"$ZCSC", "", 8910},            {"$ZEXP", "", 8910},
    {"$ZLN", "", 8910},            {"$ZLOG", "", 8910},            {"$ZSEC", "", 8910},
    {"$ZSIN", "", 8910},           {"$ZSQR", "", 8910},            {"$ZPOWER", "", 8910},
    {"$ZTAN", "", 8910},
};

// Upper and lower case alternating, beginning with lower case after the "$".
std::string Mixed(std::string s) {
  for (size_t i = 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    s[i] = static_cast<char>(i % 2 ? std::tolower(c) : std::toupper(c));
  }
  return s;
}

TEST_F(FunctionParserTest, TableHoldsTheFunctionsInTestOrder) {
  const auto table = FunctionKeywords();
  ASSERT_EQ(table.size(), std::size(kExpectedFunctions));
  for (size_t i = 0; i < table.size(); ++i) {
    const ExpectedFunction& want = kExpectedFunctions[i];
    EXPECT_EQ(table[i].name, want.name) << i;
    EXPECT_EQ(table[i].otherName, want.otherName) << want.name;
    if (want.syntaxLine == 0) {
      EXPECT_EQ(table[i].syntaxPlace, nullptr) << want.name;
    } else {
      ASSERT_NE(table[i].syntaxPlace, nullptr) << want.name;
      EXPECT_STREQ(table[i].syntaxPlace->file, "orx_parser") << want.name;
      EXPECT_EQ(table[i].syntaxPlace->line, want.syntaxLine) << want.name;
    }
  }
}

TEST_F(FunctionParserTest, EveryNameMatchesInAnyCaseWithADelimiterBehind) {
  for (const ExpectedFunction& f : kExpectedFunctions) {
    for (const std::string& name : {std::string(f.name), std::string(f.otherName)}) {
      if (name.empty()) continue;
      for (const std::string& spelled : {name, Lower(name), Mixed(name)}) {
        for (const char* behind : {"(", " ", ",", ")", ""}) {
          const std::string text = spelled + behind;
          int64_t matched = -5;
          const FunctionRow* row = MatchFunctionName(Bytes(text), static_cast<int64_t>(text.size()),
                                                     &matched);
          ASSERT_NE(row, nullptr) << text;
          EXPECT_EQ(row->name, f.name) << text;
          EXPECT_EQ(matched, static_cast<int64_t>(name.size())) << text;
        }
      }
      // A letter or digit behind the name makes it another name.
      for (const char* behind : {"X", "1"}) {
        const std::string text = name + behind + "(";
        int64_t matched = -5;
        const FunctionRow* row =
            MatchFunctionName(Bytes(text), static_cast<int64_t>(text.size()), &matched);
        if (row != nullptr) {
          // Only another row's full name may match (such as $ZDATE then H).
          EXPECT_NE(row->name, f.name) << text;
          EXPECT_EQ(matched, static_cast<int64_t>(text.size()) - 1) << text;
        }
      }
    }
  }
}

TEST_F(FunctionParserTest, NamesThatAreNoFunction) {
  struct Case {
    const char* text;
    const char* name;  // the row matched, or null
  };
  const Case cases[] = {
      {"$PI(1)", nullptr},       {"$P1(1)", nullptr},      {"$ZTS(1)", nullptr},
      {"$FOO(1)", nullptr},      {"$ZFUNC(1)", nullptr},   {"$(1)", nullptr},
      {"$ZDATEH(1)", "$ZDATEH"}, {"$zdh(1)", "$ZDATEH"},   {"$ZD(1)", "$ZDATE"},
      {"$LI(1)", "$LIST"},       {"$L(1)", "$LENGTH"},     {"$BIT(1)", "$BIT"},
      {"$ZUPPER(1)", "$ZUCASE"}, {"$ZPOWER(1)", "$ZPOWER"}, {"$ZP(1)", "$ZPREVIOUS"},
      {"P(1)", nullptr},
  };
  for (const Case& c : cases) {
    int64_t matched = -5;
    const FunctionRow* row = MatchFunctionName(Bytes(c.text), std::strlen(c.text), &matched);
    if (c.name == nullptr) {
      EXPECT_EQ(row, nullptr) << c.text;
      EXPECT_EQ(matched, 0) << c.text;
    } else {
      ASSERT_NE(row, nullptr) << c.text;
      EXPECT_EQ(row->name, c.name) << c.text;
    }
  }
}

// Texts that are not an intrinsic function call: -1, nothing consumed, the
// code already on the tape untouched, nothing emitted.
TEST_F(FunctionParserTest, TextsThatAreNoCallGiveMinusOneUntouched) {
  const char* texts[] = {
      "$P(",           // fewer than 4 characters
      "$D",            "$D x",        "$D,1",        "$ZVERSION",   "$zv",
      "$LENGTH (X)",   // a blank before the parenthesis
      "$FOO(1)",       "$PI(1)",      "$P1(1)",      "$ZFUNC(1)",   "$$F(1)",
      "$1(2)",         "P(1,2)",      "$(1)",        "$ZTS(1)",
      // a malformed list of the three functions that leave it to others
      "$REPLACE()",    "$REPLACE(,",  "$REPLACE(",   "$ZVERSION()", "$ZV(,1)",
      "$ZPREVIOUS()",  "$zp(,",       "$ZPREVIOUS(",
  };
  for (int64_t mode : {kDirectMode, kRoutineMode}) {
    for (const char* text : texts) {
      auto ctx = NewContext(mode);
      SetSourceLine(*ctx, Str(std::string("S Y=") + text));
      ctx->sourcePosition += 4;
      EmitOp(ctx->lineTape, Op::Nop);
      ctx->lineTape.position = 1;
      const uint8_t* at = ctx->sourcePosition;
      EXPECT_EQ(ParseFunction(*ctx), -1) << text;
      EXPECT_EQ(ctx->sourcePosition, at) << text;
      EXPECT_EQ(ctx->lineTape.length, 1u) << text;
      EXPECT_EQ(ctx->lineTape.position, 1u) << text;
      EXPECT_EQ(ctx->poolFill, 0) << text;
    }
  }
}

// Runs ParseFunction on `text` behind "S Y=" and expects the raise; checks
// that position and tape are back at the "$".
void ExpectMalformed(const std::string& text, ZErrorCode code, const std::string& place,
                     int64_t mode = kDirectMode) {
  auto ctx = NewContext(mode);
  const std::string line = "S Y=" + text;
  SetSourceLine(*ctx, Str(line));
  ctx->sourcePosition += 4;
  EmitOp(ctx->lineTape, Op::Nop);
  const uint8_t* at = ctx->sourcePosition;
  ExpectRaise([&] { ParseFunction(*ctx); }, code, place.c_str());
  EXPECT_EQ(ctx->sourcePosition, at) << text;
  EXPECT_EQ(ctx->lineTape.length, 1u) << text;
  if (code == ZErrorCode::Syntax) {
    EXPECT_EQ(TextOf(GetZError()), "<SYNTAX> *" + line) << text;
  }
}

TEST_F(FunctionParserTest, EmptyArgumentListsRaiseTheirFunctionsSyntax) {
  for (const ExpectedFunction& f : kExpectedFunctions) {
    for (const std::string& name : {std::string(f.name), std::string(f.otherName)}) {
      if (name.empty() || name == "$LISTBUILD" || name == "$LB") continue;  // $LB() is valid
      for (const std::string& spelled : {name, Lower(name), Mixed(name)}) {
        for (const char* list : {"()", "(", "(,)", "(,1)"}) {
          const std::string text = spelled + list;
          if (text.size() < 4) continue;  // too short to be a call at all
          if (f.syntaxLine == 0) {
            auto ctx = NewContext();
            SetSourceLine(*ctx, Str(text));
            EXPECT_EQ(ParseFunction(*ctx), -1) << text;
            EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine)) << text;
            EXPECT_EQ(ctx->lineTape.length, 0u) << text;
            continue;
          }
          ExpectMalformed(text, ZErrorCode::Syntax, "orx_parser*" + std::to_string(f.syntaxLine));
        }
      }
    }
  }
}

TEST_F(FunctionParserTest, BitLogicAndSelectWithoutOperandsRaiseSyntax) {
  const char* bitLogic[] = {"$BITLOGIC(~)", "$BITLOGIC((", "$BITLOGIC(()", "$BITLOGIC(~~",
                            "$BITLOGIC((~))", "$bitlogic(,a)", "$BITLOGIC(())"};
  for (const char* text : bitLogic) ExpectMalformed(text, ZErrorCode::Syntax, "orx_parser*5258");
  const char* select[] = {"$S(:1)", "$SELECT(:", "$s(,1:2)", "$S()"};
  for (const char* text : select) ExpectMalformed(text, ZErrorCode::Syntax, "orx_parser*6952");
  ExpectMalformed("$T(,)", ZErrorCode::Syntax, "orx_parser*7031");
  ExpectMalformed("$D(,)", ZErrorCode::Syntax, "orx_parser*5513");
}

// $LISTBUILD with empty elements only: every element counts, each a null.
TEST_F(FunctionParserTest, ListBuildEmptyElements) {
  struct Case {
    std::string text;
    int64_t consumed;
    std::string listing;
  };
  const Case cases[] = {
      {"$LB()", 5,
       "0000  6B              PushNull\n"
       "0001  5D 01           ListBuild 1\n"},
      {"$lb(,)_1", 6,
       "0000  6B              PushNull\n"
       "0001  6B              PushNull\n"
       "0002  5D 02           ListBuild 2\n"},
      {"$ListBuild(,,)", 14,
       "0000  6B              PushNull\n"
       "0001  6B              PushNull\n"
       "0002  6B              PushNull\n"
       "0003  5D 03           ListBuild 3\n"},
  };
  for (int64_t mode : {kDirectMode, kRoutineMode}) {
    for (const Case& c : cases) {
      auto ctx = NewContext(mode);
      SetSourceLine(*ctx, Str(c.text));
      EXPECT_EQ(ParseFunction(*ctx), c.consumed) << c.text;
      EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine) + c.consumed) << c.text;
      EXPECT_EQ(Listing(*ctx), c.listing) << c.text;
    }
  }
}

TEST_F(FunctionParserTest, ListBuildTakes255ElementsAndNoMore) {
  {
    auto ctx = NewContext();
    const std::string text = "$LB(" + std::string(254, ',') + ")";
    SetSourceLine(*ctx, Str(text));
    EXPECT_EQ(ParseFunction(*ctx), static_cast<int64_t>(text.size()));
    ASSERT_EQ(ctx->lineTape.length, 255u + 2);
    for (size_t i = 0; i < 255; ++i) ASSERT_EQ(ctx->lineTape.bytes[i], 0x6B) << i;
    EXPECT_EQ(ctx->lineTape.bytes[255], 0x5D);
    EXPECT_EQ(ctx->lineTape.bytes[256], 0xFF);
  }
  // The comma behind the 255th element; no detail.
  {
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str("$LB(" + std::string(255, ',') + ")"));
    ExpectRaise([&] { ParseFunction(*ctx); }, ZErrorCode::SyntaxIndexLimit, "orx_parser*5860");
    EXPECT_EQ(TextOf(GetZError()), "<SYNTAX INDEX LIMIT>");
  }
}

TEST_F(FunctionParserTest, ListBuildElementMissingAtTheEnd) {
  ExpectMalformed("$LB(", ZErrorCode::Syntax, "orx_parser*5895");
  ExpectMalformed("$LB(,", ZErrorCode::Syntax, "orx_parser*5895");
  ExpectMalformed("$LISTBUILD(,,", ZErrorCode::Syntax, "orx_parser*5895");
}

TEST_F(FunctionParserTest, FullTapeRaisesMaxObjCode) {
  auto ctx = NewContext();
  SetSourceLine(*ctx, Str("$LB(,)"));
  ctx->lineTape.length = kTapeSize - 3;  // room for the two nulls, not for 5D 02
  ExpectRaise([&] { ParseFunction(*ctx); }, ZErrorCode::MaxObjCode, "rt_op_lenta*32");
}

// ---------------------------------------------------------------------------
// Argument forms and opcodes of every function, from a table of the bytes
// each accepted argument count ends in. Arguments are the numbers 1, 2, ...
// (values) or the locals x, y (references); in direct mode the whole code is
// checked, in routine mode the bytes behind the arguments' pooled constants.

struct ExpectedForms {
  const char* name;
  char first;   // 'E' value, 'R' reference, 'X' reference or value, 'N' 1 to 255 values
  char second;  // kind of the second argument
  // "count=bytes|count=bytes"; for 'X' the reference form; for 'N' the opcode
  const char* tails;
  const char* valueTails;  // 'X' only: the value form
};

const ExpectedForms kExpectedForms[] = {
    {"$BITCOUNT", 'X', 'E', "1=6B FE 9C|2=FE 9C", "1=6B FE 72|2=FE 72"},
    {"$BITFIND", 'X', 'E', "2=6B 6B FE 9D|3=6B FE 9D|4=FE 9D", "2=6B 6B FE 73|3=6B FE 73|4=FE 73"},
    {"$BIT", 'X', 'E', "2=FE 9B", "2=FE 71"},
    {"$FIND", 'E', 'E', "2=31|3=32", ""},
    {"$ASCII", 'E', 'E', "1=3C|2=3D", ""},
    {"$CHAR", 'N', 'E', "3E", ""},
    {"$DATA", 'R', 'R', "1=73|2=FE 90", ""},
    {"$EXTRACT", 'E', 'E', "1=39|2=3A|3=3B", ""},
    {"$FNUMBER", 'E', 'E', "2=61|3=62", ""},
    {"$GET", 'R', 'E', "1=54|2=55", ""},
    {"$JUSTIFY", 'E', 'E', "2=3F|3=40", ""},
    {"$INCREMENT", 'R', 'E', "1=AD|2=AE", ""},
    {"$LENGTH", 'E', 'E', "1=37|2=38", ""},
    {"$LISTDATA", 'E', 'E', "1=6B 70|2=70", ""},
    {"$LISTTOSTRING", 'E', 'E', "1=FE 96|2=FE 97", ""},
    {"$LISTFROMSTRING", 'E', 'E', "1=FE 98|2=FE 99", ""},
    {"$LISTFIND", 'E', 'E', "2=6B 5F|3=5F", ""},
    {"$LISTGET", 'E', 'E', "1=6B 6B 60|2=6B 60|3=60", ""},
    {"$LISTLENGTH", 'E', 'E', "1=9D", ""},
    {"$LISTSAME", 'E', 'E', "2=9E", ""},
    {"$LISTVALID", 'E', 'E', "1=FE 95", ""},
    {"$LIST", 'E', 'E', "1=6B 6B 5E|2=6B 5E|3=5E", ""},
    {"$NAME", 'R', 'E', "1=56|2=58", ""},
    {"$ORDER", 'R', 'E', "1=71|2=72", ""},
    {"$PIECE", 'E', 'E', "2=63|3=64|4=65", ""},
    {"$QLENGTH", 'E', 'E', "1=4F", ""},
    {"$QSUBSCRIPT", 'E', 'E', "2=50", ""},
    {"$QUERY", 'R', 'E', "1=74|2=75", ""},
    {"$REPLACE", 'E', 'E', "3=6B 6B 6B FE 8F|4=6B 6B FE 8F|5=6B FE 8F|6=FE 8F", ""},
    {"$REVERSE", 'E', 'E', "1=36", ""},
    {"$RANDOM", 'E', 'E', "1=35", ""},
    {"$STACK", 'E', 'E', "1=B7|2=B8", ""},
    {"$TRANSLATE", 'E', 'E', "2=33|3=34", ""},
    {"$VIEW", 'N', 'E', "7B", ""},
    {"$ZVERSION", 'E', 'E', "1=FE 94", ""},
    {"$ZCRC", 'E', 'E', "2=FE 19|3=FE 1A", ""},
    {"$ZCONVERT", 'N', 'E', "53", ""},
    {"$ZUCASE", 'E', 'E', "1=51", ""},
    {"$ZLCASE", 'E', 'E', "1=52", ""},
    {"$ZLCHAR", 'N', 'E', "FE 0F", ""},
    {"$ZWCHAR", 'N', 'E', "FE 10", ""},
    {"$ZQCHAR", 'N', 'E', "FE 27", ""},
    {"$ZQASCII", 'E', 'E', "1=FE 28|2=FE 29", ""},
    {"$ZLASCII", 'E', 'E', "1=FE 11|2=FE 13", ""},
    {"$ZWASCII", 'E', 'E', "1=FE 12|2=FE 14", ""},
    {"$ZQUOTE", 'E', 'E', "1=FE 15", ""},
    {"$ZBITCAT", 'E', 'E', "2=FE 8B", ""},
    {"$ZBITEXTRACT", 'E', 'E', "3=FE 8C", ""},
    {"$ZBITROT", 'E', 'E', "2=FE 8D", ""},
    {"$ZBITAND", 'E', 'E', "2=FE 1B", ""},
    {"$ZBITCOUNT", 'E', 'E', "1=FE 1C", ""},
    {"$ZBITFIND", 'E', 'E', "2=FE 1D|3=FE 25", ""},
    {"$ZBITGET", 'E', 'E', "2=FE 1E", ""},
    {"$ZBITLEN", 'E', 'E', "1=FE 1F", ""},
    {"$ZBITNOT", 'E', 'E', "1=FE 20", ""},
    {"$ZBITOR", 'E', 'E', "2=FE 21", ""},
    {"$ZBITSET", 'E', 'E', "3=FE 22", ""},
    {"$ZBITSTR", 'E', 'E', "2=FE 23", ""},
    {"$ZBITXOR", 'E', 'E', "2=FE 24", ""},
    {"$ZDLL", 'N', 'E', "4D", ""},
    {"$ZDATE", 'E', 'E', "1=FE 2B|2=6B FE 2C|3=FE 2C", ""},
    {"$ZDATEH", 'E', 'E', "1=FE 2D|2=FE 2E", ""},
    {"$ZTIME", 'E', 'E', "1=FE 2F|2=FE 30", ""},
    {"$ZTIMEH", 'E', 'E', "1=FE 31|2=FE 32", ""},
    {"$ZBOOLEAN", 'E', 'E', "3=FE 8E", ""},
    {"$ZPCREMATCH", 'E', 'E', "2=6B FE 8A|3=FE 8A", ""},
    {"$ZPCREREPLACE", 'E', 'E', "3=6B FE 7F|4=FE 7F", ""},
    {"$ZPCRESEARCH", 'E', 'E', "2=6B FE 7E|3=FE 7E", ""},
    {"$ZPREVIOUS", 'R', 'E', "1=FE 9E", ""},
    {"$ZABS", 'E', 'E', "1=FE 00", ""},
    {"$ZARCCOS", 'E', 'E', "1=FE 01", ""},
    {"$ZARCSIN", 'E', 'E', "1=FE 02", ""},
    {"$ZARCTAN", 'E', 'E', "1=FE 03", ""},
    {"$ZCOS", 'E', 'E', "1=FE 04", ""},
    {"$ZCOT", 'E', 'E', "1=FE 05", ""},
    {"$ZCSC", 'E', 'E', "1=FE 06", ""},
    {"$ZEXP", 'E', 'E', "1=FE 07", ""},
    {"$ZLN", 'E', 'E', "1=FE 08", ""},
    {"$ZLOG", 'E', 'E', "1=FE 09", ""},
    {"$ZSEC", 'E', 'E', "1=FE 0B", ""},
    {"$ZSIN", 'E', 'E', "1=FE 0C", ""},
    {"$ZSQR", 'E', 'E', "1=FE 0D", ""},
    {"$ZPOWER", 'E', 'E', "2=FE 0A", ""},
    {"$ZTAN", 'E', 'E', "1=FE 0E", ""},
};

using Bytes8 = std::vector<uint8_t>;

Bytes8 Hex(const std::string& text) {
  Bytes8 out;
  for (size_t i = 0; i + 2 <= text.size(); i += 3) {
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// count -> tail bytes
std::vector<std::pair<int, Bytes8>> Tails(const std::string& forms) {
  std::vector<std::pair<int, Bytes8>> out;
  size_t at = 0;
  while (at < forms.size()) {
    size_t bar = forms.find('|', at);
    if (bar == std::string::npos) bar = forms.size();
    const std::string part = forms.substr(at, bar - at);
    out.emplace_back(part[0] - '0', Hex(part.substr(2)));
    at = bar + 1;
  }
  return out;
}

// Direct-mode code of the int32 constant n, and of the reference to a local.
Bytes8 IntCode(int n) {
  return {0xDA, 0xFF, 0xFF, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
}
Bytes8 LocalRefCode(char name) { return {0xE5, 0x01, 0x00, static_cast<uint8_t>(name)}; }

void Append(Bytes8& to, const Bytes8& more) { to.insert(to.end(), more.begin(), more.end()); }

// The spellings of a function: its names in upper, lower and mixed case.
std::vector<std::string> Spellings(const char* name) {
  std::vector<std::string> out;
  for (const FunctionRow& row : FunctionKeywords()) {
    if (row.name != name) continue;
    for (const std::string_view n : {row.name, row.otherName}) {
      if (n.empty()) continue;
      const std::string s(n);
      out.push_back(s);
      out.push_back(Lower(s));
      out.push_back(Mixed(s));
    }
  }
  return out;
}

// Compiles `text` and checks the result, the position and the code (whole
// in direct mode, its last bytes in routine mode).
void ExpectCode(const std::string& text, int64_t mode, const Bytes8& direct, const Bytes8& tail) {
  auto ctx = NewContext(mode);
  SetSourceLine(*ctx, Str(text + " "));
  ASSERT_EQ(ParseFunction(*ctx), static_cast<int64_t>(text.size())) << text;
  EXPECT_EQ(*ctx->sourcePosition, ' ') << text;
  const Bytes8 code = TapeBytes(ctx->lineTape);
  if (mode == kDirectMode) {
    EXPECT_EQ(code, direct) << text;
  } else {
    ASSERT_GE(code.size(), tail.size()) << text;
    const auto from = code.end() - static_cast<std::ptrdiff_t>(tail.size());
    EXPECT_EQ(Bytes8(from, code.end()), tail) << text;
  }
}

TEST_F(FunctionParserTest, EveryFunctionWithEachArgumentCount) {
  size_t covered = 0;
  for (const ExpectedForms& f : kExpectedForms) {
    const auto spellings = Spellings(f.name);
    ASSERT_FALSE(spellings.empty()) << f.name;
    ++covered;
    if (f.first == 'N') {
      const Bytes8 op = Hex(f.tails);
      for (int count : {1, 2, 255}) {
        for (const std::string& spelled : spellings) {
          std::string args;
          Bytes8 direct;
          for (int i = 1; i <= count; ++i) {
            args += (i > 1 ? "," : "") + std::to_string(i);
            Append(direct, IntCode(i));
          }
          Bytes8 tail = op;
          tail.push_back(static_cast<uint8_t>(count));
          Append(direct, tail);
          for (int64_t mode : {kDirectMode, kRoutineMode}) {
            ExpectCode(spelled + "(" + args + ")", mode, direct, tail);
          }
        }
      }
      continue;
    }
    // 'X' rows twice: a reference first argument, then a value.
    for (const bool valueFirst : {false, true}) {
      if (f.first != 'X' && valueFirst) continue;
      const auto tails = Tails(valueFirst ? f.valueTails : f.tails);
      for (const auto& [count, tailBytes] : tails) {
        for (const std::string& spelled : spellings) {
          std::string args;
          Bytes8 direct;
          for (int i = 1; i <= count; ++i) {
            const char kind = i == 1 ? f.first : i == 2 ? f.second : 'E';
            if (i > 1) args += ",";
            if (kind == 'R' || (kind == 'X' && !valueFirst)) {
              const char name = i == 1 ? 'x' : 'y';
              args += name;
              Append(direct, LocalRefCode(name));
            } else if (kind == 'X') {
              args += "1_1";  // a value, not a reference
              Append(direct, IntCode(1));
              Append(direct, IntCode(1));
              direct.push_back(0x0E);
            } else {
              args += std::to_string(i);
              Append(direct, IntCode(i));
            }
          }
          Append(direct, tailBytes);
          for (int64_t mode : {kDirectMode, kRoutineMode}) {
            ExpectCode(spelled + "(" + args + ")", mode, direct, tailBytes);
          }
        }
      }
    }
  }
  // Every function except the four with a grammar of their own.
  EXPECT_EQ(covered, FunctionKeywords().size() - 4);
}

// One argument too few and one too many for each fixed function; for the
// counted ones 256 arguments. SYNTAX from the function's place, or no call.
TEST_F(FunctionParserTest, WrongArgumentCounts) {
  for (const ExpectedForms& f : kExpectedForms) {
    int syntaxLine = -1;
    for (const ExpectedFunction& e : kExpectedFunctions) {
      if (std::string(e.name) == f.name) syntaxLine = e.syntaxLine;
    }
    ASSERT_GE(syntaxLine, 0) << f.name;
    std::vector<int> wrong;
    if (f.first == 'N') {
      wrong = {256};
    } else {
      const auto tails = Tails(f.tails);
      if (tails.front().first > 1) wrong.push_back(tails.front().first - 1);
      wrong.push_back(tails.back().first + 1);
    }
    for (int count : wrong) {
      std::string args;
      for (int i = 1; i <= count; ++i) {
        const char kind = i == 1 ? f.first : i == 2 ? f.second : 'E';
        if (i > 1) args += ",";
        const bool reference = kind == 'R' || kind == 'X';
        args += reference ? std::string(1, i == 1 ? 'x' : 'y') : std::to_string(i);
      }
      const std::string text = std::string(f.name) + "(" + args + ")";
      if (syntaxLine == 0) {
        auto ctx = NewContext();
        SetSourceLine(*ctx, Str(text));
        EXPECT_EQ(ParseFunction(*ctx), -1) << text;
        EXPECT_EQ(ctx->lineTape.length, 0u) << text;
        EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine)) << text;
      } else {
        ExpectMalformed(text, ZErrorCode::Syntax, "orx_parser*" + std::to_string(syntaxLine));
      }
    }
  }
}

TEST_F(FunctionParserTest, MalformedListsRaiseSyntax) {
  struct Case {
    const char* text;
    int line;  // orx_parser line; 0: -1, no call
  };
  const Case cases[] = {
      // An expression where a reference is required.
      {"$D(1)", 5513}, {"$DATA(x+1)", 5513}, {"$D(x,1)", 5513}, {"$G(1)", 5681},
      {"$GET(\"a\",1)", 5681}, {"$I(x_1)", 5786}, {"$NA(1)", 6399}, {"$O(-x)", 6446},
      {"$Q(x+1,1)", 6636}, {"$ZP(1)", 0}, {"$ZPREVIOUS(x+1)", 0},
      // A missing ")", blanks, a doubled comma, text behind the last argument.
      {"$P(x,1", 6519}, {"$P(x, 1)", 6519}, {"$P(x,,1)", 6519}, {"$L(x y)", 5834},
      {"$E(x;)", 5576}, {"$C(65,)", 5467}, {"$ZV(1", 0}, {"$REPLACE(1,2,3", 0},
      {"$REPLACE(1,,2)", 0},
      // $BIT and $BITFIND need a second argument behind the reference.
      {"$BIT(x)", 5326}, {"$BITFIND(x)", 5226}, {"$BITCOUNT(x y)", 5119},
      // $TEXT: an argument that is no entry reference, or no ")" behind it.
      {"$T(\"x\")", 7031}, {"$TEXT(LAB X)", 7031}, {"$T(+1", 7031},
      // $SELECT: no ":" or no value, or no ")".
      {"$S(1)", 6952}, {"$S(1:)", 6952}, {"$S(1:2", 6952}, {"$S(1:2,)", 6952},
      {"$S(1:2;)", 6952},
      // $BITLOGIC: literals and functions are no operands; groups must close.
      {"$BITLOGIC(a+b)", 5258}, {"$BITLOGIC(1)", 5258}, {"$BITLOGIC(a&)", 5258},
      {"$BITLOGIC(a&$L(x))", 5258}, {"$BITLOGIC((a)", 5258}, {"$BITLOGIC((a)b)", 5258},
      {"$BITLOGIC(a,b)", 5258}, {"$BITLOGIC(a b)", 5258}, {"$BITLOGIC(~a~b)", 5258},
      // $LISTBUILD: an element followed by neither "," nor ")".
      {"$LB(x y)", 5932}, {"$LB(1", 5932}, {"$LB(,1 )", 5932}, {"$LB(x:1)", 5932},
  };
  for (const Case& c : cases) {
    if (c.line == 0) {
      auto ctx = NewContext();
      SetSourceLine(*ctx, Str(c.text));
      EXPECT_EQ(ParseFunction(*ctx), -1) << c.text;
      EXPECT_EQ(ctx->lineTape.length, 0u) << c.text;
      EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine)) << c.text;
    } else {
      ExpectMalformed(c.text, ZErrorCode::Syntax, "orx_parser*" + std::to_string(c.line));
    }
  }
}

// Golden listings of the forms with a grammar or a choice of their own.
struct GoldenCase {
  std::string text;
  int64_t mode;
  int64_t consumed;
  std::string listing;
};

void ExpectGolden(const GoldenCase& c) {
  SCOPED_TRACE(Trace("", c.text, c.mode));
  ExpectParsed(ParseFunction, c.mode, c.text, c.consumed, c.listing);
}

TEST_F(FunctionParserTest, GoldenReferenceArguments) {
  const GoldenCase cases[] = {
      {"$D(x)", kDirectMode, 5,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  73              Data\n"},
      {"$d(x,^G(1))", kRoutineMode, 11,
       "0000  1E 00           PushLocalRefByte [0]=\"x\"\n"
       "0002  A0 03           PushGlobalRefByte [3]=\"G\"\n"
       "0004  01 06           PushPoolByte [6]=1\n"
       "0006  23 01           AddSubscripts 1\n"
       "0008  FE 90           DataTarget\n"},
      {"$O(^(1),-1)", kRoutineMode, 11,
       "0000  9F              PushNakedRef\n"
       "0001  01 00           PushPoolByte [0]=1\n"
       "0003  23 01           AddSubscripts 1\n"
       "0005  01 00           PushPoolByte [0]=1\n"
       "0007  17              UnaryMinus\n"
       "0008  72              Order2\n"},
      {"$G(@n)", kDirectMode, 6,
       "0000  EF 01 00 6E     PushLocalValueInline \"n\"\n"
       "0004  F1              TakeValue\n"
       "0005  20              NameIndirect\n"
       "0006  54              Get1\n"},
      // $BIT: a reference when the whole argument is one, else a value.
      {"$BIT(x(1),2)", kDirectMode, 12,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  DA FF FF 02 ..  PushInlineValue 2\n"
       "0014  FE 9B           BitRef\n"},
      {"$BIT(x(1)_y,2)", kDirectMode, 14,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  DA FF FF 01 ..  PushInlineValue 1\n"
       "000B  23 01           AddSubscripts 1\n"
       "000D  F1              TakeValue\n"
       "000E  EF 01 00 79     PushLocalValueInline \"y\"\n"
       "0012  F1              TakeValue\n"
       "0013  0E              Concatenate\n"
       "0014  DA FF FF 02 ..  PushInlineValue 2\n"
       "001B  FE 71           BitValue\n"},
      {"$BITCOUNT(x)", kDirectMode, 12,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  6B              PushNull\n"
       "0005  FE 9C           BitCountRef\n"},
      {"$BITFIND(x_y,1)", kDirectMode, 15,
       "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0004  F1              TakeValue\n"
       "0005  EF 01 00 79     PushLocalValueInline \"y\"\n"
       "0009  F1              TakeValue\n"
       "000A  0E              Concatenate\n"
       "000B  DA FF FF 01 ..  PushInlineValue 1\n"
       "0012  6B              PushNull\n"
       "0013  6B              PushNull\n"
       "0014  FE 73           BitFindValue\n"},
  };
  for (const GoldenCase& c : cases) ExpectGolden(c);
}

TEST_F(FunctionParserTest, GoldenListBuildTextAndBitLogic) {
  const GoldenCase cases[] = {
      // A plain variable is compiled as its reference, anything else as a value.
      {"$LB(x,,x+1)", kDirectMode, 11,
       "0000  E5 01 00 78     PushLocalRefInline \"x\"\n"
       "0004  6B              PushNull\n"
       "0005  EF 01 00 78     PushLocalValueInline \"x\"\n"
       "0009  F1              TakeValue\n"
       "000A  DA FF FF 01 ..  PushInlineValue 1\n"
       "0011  0F              Add\n"
       "0012  5D 03           ListBuild 3\n"},
      {"$LISTBUILD(,1)", kRoutineMode, 14,
       "0000  6B              PushNull\n"
       "0001  01 00           PushPoolByte [0]=1\n"
       "0003  5D 02           ListBuild 2\n"},
      {"$lb(^G(1),\"a\")", kRoutineMode, 14,
       "0000  A0 00           PushGlobalRefByte [0]=\"G\"\n"
       "0002  01 03           PushPoolByte [3]=1\n"
       "0004  23 01           AddSubscripts 1\n"
       "0006  01 09           PushPoolByte [9]=\"a\"\n"
       "0008  5D 02           ListBuild 2\n"},
      {"$TEXT(+3)", kDirectMode, 9,
       "0000  6B              PushNull\n"
       "0001  DA FF FF 03 ..  PushInlineValue 3\n"
       "0008  6B              PushNull\n"
       "0009  6B              PushNull\n"
       "000A  C8              MakeEntryRefOffset\n"
       "000B  B9              Text\n"},
      {"$t(LAB^ROU)", kRoutineMode, 11,
       "0000  01 00           PushPoolByte [0]=\"LAB\"\n"
       "0002  6B              PushNull\n"
       "0003  6B              PushNull\n"
       "0004  01 05           PushPoolByte [5]=\"ROU\"\n"
       "0006  C8              MakeEntryRefOffset\n"
       "0007  B9              Text\n"},
      {"$BITLOGIC(a&~b|c)", kDirectMode, 17,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  E5 01 00 62     PushLocalRefInline \"b\"\n"
       "0008  FE 75           BitLogicNot\n"
       "000A  FE 76           BitLogicAnd\n"
       "000C  E5 01 00 63     PushLocalRefInline \"c\"\n"
       "0010  FE 77           BitLogicOr\n"
       "0012  FE 74           BitLogicFinish\n"},
      // Groups: ~ before a group negates the group; no precedence inside.
      {"$BITLOGIC(~(a|b)&(c))", kDirectMode, 21,
       "0000  E5 01 00 61     PushLocalRefInline \"a\"\n"
       "0004  E5 01 00 62     PushLocalRefInline \"b\"\n"
       "0008  FE 77           BitLogicOr\n"
       "000A  FE 75           BitLogicNot\n"
       "000C  E5 01 00 63     PushLocalRefInline \"c\"\n"
       "0010  FE 76           BitLogicAnd\n"
       "0012  FE 74           BitLogicFinish\n"},
      {"$BITLOGIC(a&(b|~~c))", kRoutineMode, 20,
       "0000  1E 00           PushLocalRefByte [0]=\"a\"\n"
       "0002  1E 03           PushLocalRefByte [3]=\"b\"\n"
       "0004  1E 06           PushLocalRefByte [6]=\"c\"\n"
       "0006  FE 75           BitLogicNot\n"
       "0008  FE 75           BitLogicNot\n"
       "000A  FE 77           BitLogicOr\n"
       "000C  FE 76           BitLogicAnd\n"
       "000E  FE 74           BitLogicFinish\n"},
  };
  for (const GoldenCase& c : cases) ExpectGolden(c);
}

TEST_F(FunctionParserTest, DeepBitLogicNesting) {
  const int depth = 10000;  // a line of about 30,000 characters
  const std::string text =
      "$BITLOGIC(" + std::string(depth, '(') + std::string(depth, '~') + "a" +
      std::string(depth, ')') + ")";
  auto ctx = NewContext();
  SetSourceLine(*ctx, Str(text));
  ASSERT_EQ(ParseFunction(*ctx), static_cast<int64_t>(text.size()));
  EXPECT_EQ(ctx->lineTape.length, 4u + 2u * depth + 2u);
}

// $SELECT: each pair reads condition, 76/77, value, 79/7A; the end is 78.
TEST_F(FunctionParserTest, GoldenSelectJumps) {
  const GoldenCase cases[] = {
      {"$S(1:2)", kDirectMode, 7,
       "0000  DA FF FF 01 ..  PushInlineValue 1\n"
       "0007  76 09           JumpIfFalseByte +9 -> 0012\n"
       "0009  DA FF FF 02 ..  PushInlineValue 2\n"
       "0010  79 01           JumpByte +1 -> 0013\n"
       "0012  78              SelectNoneTrue\n"},
      {"$SELECT(a:1,b:x,1:\"z\")", kRoutineMode, 22,
       "0000  ED 00           PushLocalValueByte [0]=\"a\"\n"
       "0002  F1              TakeValue\n"
       "0003  76 04           JumpIfFalseByte +4 -> 0009\n"
       "0005  01 03           PushPoolByte [3]=1\n"
       "0007  79 13           JumpByte +19 -> 001C\n"
       "0009  ED 09           PushLocalValueByte [9]=\"b\"\n"
       "000B  F1              TakeValue\n"
       "000C  76 05           JumpIfFalseByte +5 -> 0013\n"
       "000E  ED 0C           PushLocalValueByte [12]=\"x\"\n"
       "0010  F1              TakeValue\n"
       "0011  79 09           JumpByte +9 -> 001C\n"
       "0013  01 03           PushPoolByte [3]=1\n"
       "0015  76 04           JumpIfFalseByte +4 -> 001B\n"
       "0017  01 0F           PushPoolByte [15]=\"z\"\n"
       "0019  79 01           JumpByte +1 -> 001C\n"
       "001B  78              SelectNoneTrue\n"},
  };
  for (const GoldenCase& c : cases) ExpectGolden(c);
}

// The long forms: chosen by the distance to the end of the tape, so that a
// short value behind which much code follows still gets a long false jump.
TEST_F(FunctionParserTest, SelectLongJumps) {
  const std::string big(300, 'z');  // a 303-byte inline constant
  struct Case {
    std::string text;
    Bytes8 jumps;  // the jump bytes in tape order
    std::vector<size_t> at;
  };
  const Case cases[] = {
      // a:BIG,b:BIG -> 77 (306) at 5, 7A (314) at 0x137, 77 (305) at 0x13F, 79 01 at 0x271
      {"$S(a:\"" + big + "\",b:\"" + big + "\")",
       {0x77, 0x32, 0x01, 0x7A, 0x3A, 0x01, 0x77, 0x31, 0x01, 0x79, 0x01},
       {0x05, 0x137, 0x13F, 0x271}},
      // a:1,b:BIG -> 77 0A 00 at 5 (long form, small distance), 7A 3A 01 at 0x0F
      {"$S(a:1,b:\"" + big + "\")",
       {0x77, 0x0A, 0x00, 0x7A, 0x3A, 0x01, 0x77, 0x31, 0x01, 0x79, 0x01},
       {0x05, 0x0F, 0x17, 0x149}},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(c.text));
    ASSERT_EQ(ParseFunction(*ctx), static_cast<int64_t>(c.text.size()));
    const Bytes8 code = TapeBytes(ctx->lineTape);
    Bytes8 jumps;
    for (size_t at : c.at) {
      ASSERT_LT(at + 1, code.size());
      const size_t size = (code[at] == 0x77 || code[at] == 0x7A) ? 3 : 2;
      jumps.insert(jumps.end(), code.begin() + static_cast<std::ptrdiff_t>(at),
                   code.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    EXPECT_EQ(jumps, c.jumps) << c.text.substr(0, 12);
    EXPECT_EQ(code.back(), 0x78);
    EXPECT_EQ(code.size(), c.at.back() + 3);
    // Both false jumps land on the start of the next condition or on 78;
    // every value jump lands behind the 78.
    const std::string listing = Listing(*ctx);
    char target[32];
    std::snprintf(target, sizeof target, "-> %04X\n", static_cast<unsigned>(code.size()));
    size_t landings = 0;
    for (size_t p = listing.find(target); p != std::string::npos; p = listing.find(target, p + 1)) {
      ++landings;
    }
    EXPECT_EQ(landings, 2u) << listing;
  }
}

TEST_F(FunctionParserTest, SelectTakes256PairsAndNoMore) {
  std::string pairs;
  for (int i = 0; i < 256; ++i) pairs += (i ? "," : "") + std::string("a:1");
  {
    auto ctx = NewContext(kRoutineMode);
    const std::string text = "$S(" + pairs + ")";
    SetSourceLine(*ctx, Str(text));
    ASSERT_EQ(ParseFunction(*ctx), static_cast<int64_t>(text.size()));
    EXPECT_EQ(ctx->lineTape.bytes[ctx->lineTape.length - 1], 0x78);
  }
  auto ctx = NewContext(kRoutineMode);
  SetSourceLine(*ctx, Str("$S(" + pairs + ",a:1)"));
  ExpectRaise([&] { ParseFunction(*ctx); }, ZErrorCode::SelectArgs, "orx_parser*6836");
}

// A tape that fills up while the jumps are inserted.
TEST_F(FunctionParserTest, SelectJumpInsertionOnAFullTape) {
  const std::string big(300, 'z');
  struct Case {
    std::string text;
    uint64_t room;  // free bytes left on the tape before the call
    const char* place;
  };
  const Case cases[] = {
      // 1:2 needs 15 bytes, then 2 for the value jump and 2 for the false jump.
      {"$S(1:2)", 15, "orx_parser*6885"},
      {"$S(1:2)", 17, "orx_parser*6924"},
      // 1:1,1:BIG: 325 bytes, 5 for the second pair's jumps, then 3 and 3.
      {"$S(1:1,1:\"" + big + "\")", 330 + 2, "orx_parser*6870"},
      {"$S(1:1,1:\"" + big + "\")", 330 + 3 + 2, "orx_parser*6908"},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(c.text));
    ctx->lineTape.length = kTapeSize - c.room;
    ExpectRaise([&] { ParseFunction(*ctx); }, ZErrorCode::MaxObjCode, c.place);
  }
  // With one byte more each fits.
  auto ctx = NewContext();
  SetSourceLine(*ctx, Str("$S(1:2)"));
  ctx->lineTape.length = kTapeSize - 19;
  EXPECT_EQ(ParseFunction(*ctx), 7);
  EXPECT_EQ(ctx->lineTape.length, kTapeSize);
}

// Calls nested in arguments, errors from arguments passing through, and
// the functions as operands of an expression.
TEST_F(FunctionParserTest, NestingAndErrorsFromArguments) {
  ExpectGolden({"$L($P(x,1))", kDirectMode, 11,
                "0000  EF 01 00 78     PushLocalValueInline \"x\"\n"
                "0004  F1              TakeValue\n"
                "0005  DA FF FF 01 ..  PushInlineValue 1\n"
                "000C  63              Piece2\n"
                "000D  37              Length1\n"});
  // The inner call's error, not the outer one's, raised where the inner
  // call left position and tape; a malformed global's own error likewise.
  struct Case {
    const char* text;
    const char* place;
    int64_t at;  // the position afterwards
  };
  const Case cases[] = {
      {"$L($P(x))", "orx_parser*6519", 3},
      {"$D(^G(1,)", "orx_parser_utils*988", -1},
      {"$LB(^1)", "orx_parser_utils*1018", -1},
      {"$S(1:$LB(x y))", "orx_parser*5932", 5},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext();
    SetSourceLine(*ctx, Str(c.text));
    ExpectRaise([&] { ParseFunction(*ctx); }, ZErrorCode::Syntax, c.place);
    if (c.at >= 0) {
      EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine) + c.at) << c.text;
    }
  }
}

// Through the expression compiler: what ParseFunction leaves to others.
TEST_F(FunctionParserTest, CallsLeftToOtherParsers) {
  struct Case {
    std::string text;
    int64_t consumed;
    std::string firstLine;  // of the listing
  };
  const Case cases[] = {
      // $Z names that are no intrinsic function, and malformed $ZVERSION and
      // $ZPREVIOUS calls, are calls of user-defined $Z functions.
      {"$ZFOO(1)", 8, "0000  DA 04 00 5A ..  PushInlineValue \"ZFOO\"\n"},
      {"$ZVERSION(1,2)", 14, "0000  DA 08 00 5A ..  PushInlineValue \"ZVERSION\"\n"},
      {"$ZP(x+1)", 8, "0000  DA 02 00 5A 50  PushInlineValue \"ZP\"\n"},
      // Names without "(" are special variables.
      {"$ZV", 3, "0000  FE 3C           PushZVersion\n"},
  };
  for (const Case& c : cases) {
    auto ctx = NewContext();
    EXPECT_EQ(CompileExpression(*ctx, Str(c.text)), c.consumed) << c.text;
    const std::string listing = Listing(*ctx);
    EXPECT_EQ(listing.substr(0, c.firstLine.size()), c.firstLine) << c.text;
    if (c.text != "$ZV") {
      EXPECT_NE(listing.find("UserZFunction"), std::string::npos) << c.text;
    }
  }
  // $REPLACE with too few arguments is no operand at all.
  auto ctx = NewContext();
  EXPECT_EQ(CompileExpression(*ctx, Str("$REPLACE(s,a)")), -1);
  EXPECT_EQ(ctx->lineTape.length, 0u);
}

}  // namespace
}  // namespace orx::test
