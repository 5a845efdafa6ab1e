// Special variables: every standard and $Z special variable by name and by
// abbreviation, in any letter case and in both modes, compiles to its one
// opcode; the keyword boundaries (a letter or digit behind a name never
// matches a shorter name); any other $Z name compiles to a call of a
// user-defined variable; anything else is no special variable and leaves the
// position and the tape as they were.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "compiler/orx_disasm.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_svn.h"
#include "compiler/rt_compile.h"
#include "compiler_test_support.h"

namespace orx::test {
namespace {

using ParseFn = int64_t (*)(CompileContext&);

struct ParseOutcome {
  int64_t result;
  int64_t consumed;  // source characters the position moved by
  std::string listing;
};

class SpecialVariableTest : public CompilerTest {};

// Parses `source` from its start in a fresh context of `mode`.
ParseOutcome Parse(ParseFn parse, const std::string& source, int64_t mode) {
  auto ctx = NewContext(mode);
  SetSourceLine(*ctx, Str(source));
  const uint8_t* start = ctx->sourcePosition;
  const int64_t result = parse(*ctx);
  return {result, ctx->sourcePosition - start, Listing(*ctx)};
}

// Alternating case from the first letter on: $HoRoLoG, $zTiMeStAmP.
std::string Mixed(std::string s, bool upperFirst) {
  bool upper = upperFirst;
  for (char& c : s) {
    if (std::isalpha(static_cast<unsigned char>(c)) == 0) continue;
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    upper = !upper;
  }
  return s;
}

std::vector<std::string> CaseVariants(const std::string& word) {
  return {Upper(word), Lower(word), Mixed(word, true), Mixed(word, false)};
}

struct KnownVariable {
  const char* name;
  const char* abbreviation;  // "" when it has none
  const char* listing;       // the disassembly of its code
};

const KnownVariable kStandardVariables[] = {
    {"$SYSTEM", "$SY", "0000  FE 3F           PushSystem\n"},
    {"$ETRAP", "$ET", "0000  FE 56           PushETrap\n"},
    {"$ECODE", "$EC", "0000  FE 57           PushECode\n"},
    {"$DEVICE", "$D", "0000  FE 67           PushDevice\n"},
    {"$ESTACK", "$ES", "0000  FE 55           PushEStack\n"},
    {"$HOROLOG", "$H", "0000  FE 3A           PushHorolog\n"},
    {"$X", "", "0000  FE 41           PushX\n"},
    {"$Y", "", "0000  FE 42           PushY\n"},
    {"$KEY", "$K", "0000  FE 43           PushKey\n"},
    {"$TLEVEL", "$TL", "0000  FE 4B           PushTLevel\n"},
    {"$TRESTART", "$TR", "0000  FE 65           PushTRestart\n"},
    {"$TEST", "$T", "0000  FE 46           PushTest\n"},
    {"$STACK", "$ST", "0000  FE 47           PushStack\n"},
    {"$STORAGE", "$S", "0000  FE 48           PushStorage\n"},
    {"$JOB", "$J", "0000  FE 3E           PushJob\n"},
    {"$IO", "$I", "0000  FE 49           PushIo\n"},
    {"$PRINCIPAL", "$P", "0000  FE 4A           PushPrincipal\n"},
    {"$QUIT", "$Q", "0000  FE 35           PushQuit\n"},
    {"$REFERENCE", "$R", "0000  FE 52           PushReference\n"},
};

const KnownVariable kZVariables[] = {
    {"$ZA", "", "0000  FE 44           PushZA\n"},
    {"$ZB", "", "0000  FE 45           PushZB\n"},
    {"$ZNAME", "$ZN", "0000  FE 51           PushZName\n"},
    {"$ZERROR", "$ZE", "0000  FE 58           PushZError\n"},
    {"$ZVERSION", "$ZV", "0000  FE 3C           PushZVersion\n"},
    {"$ZPARENT", "$ZP", "0000  FE 59           PushZParent\n"},
    {"$ZCHILD", "$ZC", "0000  FE 5A           PushZChild\n"},
    {"$ZHOROLOG", "$ZH", "0000  FE 7D           PushZHorolog\n"},
    {"$ZREFERENCE", "$ZR", "0000  FE 52           PushReference\n"},
    {"$ZTIMESTAMP", "$ZTS", "0000  FE 3B           PushZTimestamp\n"},
    {"$ZTIMEZONE", "$ZTZ", "0000  FE 3D           PushZTimezone\n"},
    {"$ZTRAP", "$ZT", "0000  FE 78           PushZTrap\n"},
    {"$ZGUID", "", "0000  6E              PushZGuid\n"},
    {"$ZPI", "", "0000  FE 16           PushZPi\n"},
    {"$ZNSPACE", "", "0000  FE 17           PushZNspace\n"},
    {"$ZEOF", "", "0000  FE 5F           PushZEof\n"},
};

// What may follow a special variable: the end of the line, a punctuation
// character or a blank.
const char* const kFollowers[] = {"", ")", ",", " ", "\t", "_", "+", "=", ":", "^"};

// Every spelling of every variable, in every case, in both modes, with each
// follower behind it: its opcode, and exactly its own characters consumed.
void ExpectEveryVariableCompiles(ParseFn parse, const KnownVariable* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const KnownVariable& row = rows[i];
    std::vector<std::string> spellings = CaseVariants(row.name);
    if (*row.abbreviation != '\0') {
      for (const std::string& s : CaseVariants(row.abbreviation)) spellings.push_back(s);
    }
    for (const std::string& spelling : spellings) {
      for (const int64_t mode : {kDirectMode, kRoutineMode}) {
        for (const char* follower : kFollowers) {
          const std::string source = spelling + follower;
          SCOPED_TRACE("source \"" + source + "\" mode " + std::to_string(mode));
          const ParseOutcome out = Parse(parse, source, mode);
          EXPECT_EQ(out.result, static_cast<int64_t>(spelling.size()));
          EXPECT_EQ(out.consumed, static_cast<int64_t>(spelling.size()));
          EXPECT_EQ(out.listing, row.listing);
        }
      }
    }
  }
}

TEST_F(SpecialVariableTest, EveryStandardVariableByNameAndAbbreviationInAnyCase) {
  ExpectEveryVariableCompiles(ParseSpecialVariable, kStandardVariables,
                              std::size(kStandardVariables));
}

TEST_F(SpecialVariableTest, EveryZVariableByNameAndAbbreviationInAnyCase) {
  ExpectEveryVariableCompiles(ParseZVariable, kZVariables, std::size(kZVariables));
}

// Each parser knows only its own names: the standard parser answers -1 for
// every $Z variable, the $Z parser for every standard one (its second
// character is not Z), and neither touches the state.
TEST_F(SpecialVariableTest, EachParserKnowsOnlyItsOwnNames) {
  for (const KnownVariable& row : kZVariables) {
    SCOPED_TRACE(row.name);
    const ParseOutcome out = Parse(ParseSpecialVariable, row.name, kDirectMode);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.consumed, 0);
    EXPECT_EQ(out.listing, "");
  }
  for (const KnownVariable& row : kStandardVariables) {
    SCOPED_TRACE(row.name);
    const ParseOutcome out = Parse(ParseZVariable, row.name, kDirectMode);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.consumed, 0);
    EXPECT_EQ(out.listing, "");
  }
}

struct BoundaryCase {
  const char* source;
  int64_t result;
  const char* listing;  // "" when nothing is emitted
};

// Names followed by a letter or digit never match a shorter name; the
// character behind a name must be punctuation, a blank or the line's end.
TEST_F(SpecialVariableTest, StandardKeywordBoundaries) {
  const BoundaryCase cases[] = {
      {"$HOROLOGX", -1, ""},
      {"$HX", -1, ""},
      {"$H1", -1, ""},
      {"$HOROLO", -1, ""},   // a shortened name is not an abbreviation
      {"$HOR)", -1, ""},
      {"$HOROLOG1", -1, ""},
      {"$H\"", -1, ""},      // the double quote is of no class
      {"$H;", -1, ""},       // nor is the semicolon
      {"$H\xC9", -1, ""},    // nor a byte above 0x7F
      {"$H\xA0", 2, "0000  FE 3A           PushHorolog\n"},  // 0xA0 is a blank
      {"$H\r", 2, "0000  FE 3A           PushHorolog\n"},
      {"$H\x0B", 2, "0000  FE 3A           PushHorolog\n"},
      {"$H$", 2, "0000  FE 3A           PushHorolog\n"},
      {"$D", 2, "0000  FE 67           PushDevice\n"},
      // Alone this parser takes "$D(" as $DEVICE: the expression parser
      // tries the intrinsic functions ($DATA) first.
      {"$D(X)", 2, "0000  FE 67           PushDevice\n"},
      {"$DA", -1, ""},
      {"$T", 2, "0000  FE 46           PushTest\n"},
      {"$TL", 3, "0000  FE 4B           PushTLevel\n"},
      {"$TR", 3, "0000  FE 65           PushTRestart\n"},
      {"$TLX", -1, ""},
      {"$TRX", -1, ""},
      {"$TE", -1, ""},
      {"$TES", -1, ""},
      {"$TESTS", -1, ""},
      {"$S", 2, "0000  FE 48           PushStorage\n"},
      {"$ST", 3, "0000  FE 47           PushStack\n"},
      {"$STO", -1, ""},
      {"$SYS", -1, ""},
      {"$E", -1, ""},        // $E alone is none of $ETRAP, $ECODE, $ESTACK
      {"$XY", -1, ""},
      {"$X1", -1, ""},
      {"$FOO", -1, ""},
      {"$A", -1, ""},
      {"$ZA", -1, ""},
      {"$zfoo", -1, ""},
      {"$$X", -1, ""},       // an extrinsic call, not a special variable
      {"$", -1, ""},
      {"$1", -1, ""},
      {"$%", -1, ""},
      {"$ H", -1, ""},
      {"H", -1, ""},
      {"", -1, ""},
      {"X$H", -1, ""},
  };
  for (const BoundaryCase& c : cases) {
    for (const int64_t mode : {kDirectMode, kRoutineMode}) {
      SCOPED_TRACE(std::string("source \"") + c.source + "\" mode " + std::to_string(mode));
      const ParseOutcome out = Parse(ParseSpecialVariable, c.source, mode);
      EXPECT_EQ(out.result, c.result);
      EXPECT_EQ(out.consumed, c.result > 0 ? c.result : 0);
      EXPECT_EQ(out.listing, c.listing);
    }
  }
}

// The $Z names: the table's order decides between rows that share a start,
// and any name that is no row becomes a user-defined variable.
TEST_F(SpecialVariableTest, ZKeywordBoundariesInDirectMode) {
  const BoundaryCase cases[] = {
      {"$ZTS", 4, "0000  FE 3B           PushZTimestamp\n"},
      {"$zts ", 4, "0000  FE 3B           PushZTimestamp\n"},
      {"$ZT", 3, "0000  FE 78           PushZTrap\n"},
      {"$ZT)", 3, "0000  FE 78           PushZTrap\n"},
      {"$ZTZ", 4, "0000  FE 3D           PushZTimezone\n"},
      {"$ZN", 3, "0000  FE 51           PushZName\n"},
      {"$ZNSPACE", 8, "0000  FE 17           PushZNspace\n"},
      {"$ZR", 3, "0000  FE 52           PushReference\n"},
      {"$ZGUID", 6, "0000  6E              PushZGuid\n"},
      {"$ZA,", 3, "0000  FE 44           PushZA\n"},
      {"$ZNS",
       4,
       "0000  DA 03 00 5A ..  PushInlineValue \"ZNS\"\n"
       "0006  FE 7A           UserZVariable\n"
       "0008  CA              ExtrinsicCall\n"},
      {"$ZTX",
       4,
       "0000  DA 03 00 5A ..  PushInlineValue \"ZTX\"\n"
       "0006  FE 7A           UserZVariable\n"
       "0008  CA              ExtrinsicCall\n"},
      {"$ZA1",
       4,
       "0000  DA 03 00 5A ..  PushInlineValue \"ZA1\"\n"
       "0006  FE 7A           UserZVariable\n"
       "0008  CA              ExtrinsicCall\n"},
      {"$ZGUIDX",
       7,
       "0000  DA 06 00 5A ..  PushInlineValue \"ZGUIDX\"\n"
       "0009  FE 7A           UserZVariable\n"
       "000B  CA              ExtrinsicCall\n"},
      {"$ZTIMESTAMPS",
       12,
       "0000  DA 0B 00 5A ..  PushInlineValue \"ZTIMESTAMPS\"\n"
       "000E  FE 7A           UserZVariable\n"
       "0010  CA              ExtrinsicCall\n"},
      {"$zfoo",
       5,
       "0000  DA 04 00 7A ..  PushInlineValue \"zfoo\"\n"
       "0007  FE 7A           UserZVariable\n"
       "0009  CA              ExtrinsicCall\n"},
      {"$ZFoo1)",
       6,
       "0000  DA 05 00 5A ..  PushInlineValue \"ZFoo1\"\n"
       "0008  FE 7A           UserZVariable\n"
       "000A  CA              ExtrinsicCall\n"},
      {"$Z",
       2,
       "0000  DA 01 00 5A     PushInlineValue \"Z\"\n"
       "0004  FE 7A           UserZVariable\n"
       "0006  CA              ExtrinsicCall\n"},
      // The name ends at the first character that is neither letter nor digit.
      {"$Zx_y",
       3,
       "0000  DA 02 00 5A 78  PushInlineValue \"Zx\"\n"
       "0005  FE 7A           UserZVariable\n"
       "0007  CA              ExtrinsicCall\n"},
      {"$Z%A",
       2,
       "0000  DA 01 00 5A     PushInlineValue \"Z\"\n"
       "0004  FE 7A           UserZVariable\n"
       "0006  CA              ExtrinsicCall\n"},
      {"$FOO", -1, ""},
      {"$H", -1, ""},
      {"$Y", -1, ""},
      {"$", -1, ""},
      {"$1", -1, ""},
      {"Z", -1, ""},
      {"", -1, ""},
      {"ZTS", -1, ""},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(std::string("source \"") + c.source + "\"");
    const ParseOutcome out = Parse(ParseZVariable, c.source, kDirectMode);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.consumed, c.result > 0 ? c.result : 0);
    EXPECT_EQ(out.listing, c.listing);
  }
}

// In routine mode the user variable's name is a pooled string constant.
TEST_F(SpecialVariableTest, UserZVariableInRoutineModeIsAPooledName) {
  const struct {
    const char* source;
    int64_t result;
    const char* listing;
  } cases[] = {
      {"$zfoo",
       5,
       "0000  01 00           PushPoolByte [0]=\"zfoo\"\n"
       "0002  FE 7A           UserZVariable\n"
       "0004  CA              ExtrinsicCall\n"},
      {"$ZNS+1",
       4,
       "0000  01 00           PushPoolByte [0]=\"ZNS\"\n"
       "0002  FE 7A           UserZVariable\n"
       "0004  CA              ExtrinsicCall\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const ParseOutcome out = Parse(ParseZVariable, c.source, kRoutineMode);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.consumed, c.result);
    EXPECT_EQ(out.listing, c.listing);
  }
}

// The same user name twice in one routine shares its pool entry; a known
// $Z variable adds nothing to the pool.
TEST_F(SpecialVariableTest, RoutineModeSharesThePoolEntryOfARepeatedName) {
  auto ctx = NewContext(kRoutineMode);
  const ORXValue* line = Str("$ZFOO,$ZE,$ZFOO,$ZBAR");
  SetSourceLine(*ctx, line);
  EXPECT_EQ(ParseZVariable(*ctx), 5);
  ++ctx->sourcePosition;
  EXPECT_EQ(ParseZVariable(*ctx), 3);
  ++ctx->sourcePosition;
  EXPECT_EQ(ParseZVariable(*ctx), 5);
  ++ctx->sourcePosition;
  EXPECT_EQ(ParseZVariable(*ctx), 5);
  EXPECT_EQ(CharsLeft(*ctx), 0);
  EXPECT_EQ(Listing(*ctx),
            "0000  01 00           PushPoolByte [0]=\"ZFOO\"\n"
            "0002  FE 7A           UserZVariable\n"
            "0004  CA              ExtrinsicCall\n"
            "0005  FE 58           PushZError\n"
            "0007  01 00           PushPoolByte [0]=\"ZFOO\"\n"
            "0009  FE 7A           UserZVariable\n"
            "000B  CA              ExtrinsicCall\n"
            "000C  01 06           PushPoolByte [6]=\"ZBAR\"\n"
            "000E  FE 7A           UserZVariable\n"
            "0010  CA              ExtrinsicCall\n");
}

// A name takes at most 31 characters, the Z included; the rest is left for
// the caller.
TEST_F(SpecialVariableTest, UserZVariableNameStopsAtThirtyOneCharacters) {
  const std::string name31 = "Z" + std::string(30, 'Q');
  for (const std::string& tail : {std::string(), std::string("RST"), std::string("9")}) {
    SCOPED_TRACE(tail);
    const std::string source = "$" + name31 + tail;
    auto ctx = NewContext(kDirectMode);
    SetSourceLine(*ctx, Str(source));
    EXPECT_EQ(ParseZVariable(*ctx), 32);
    EXPECT_EQ(CharsLeft(*ctx), static_cast<int64_t>(tail.size()));
    // DA, the u16 length 31 and the 31 name bytes; then FE 7A and CA.
    ASSERT_EQ(ctx->lineTape.length, 3u + 31u + 3u);
    EXPECT_EQ(ctx->lineTape.bytes[0], 0xDA);
    EXPECT_EQ(ctx->lineTape.bytes[1], 31);
    EXPECT_EQ(ctx->lineTape.bytes[2], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx->lineTape.bytes + 3), 31), name31);
    EXPECT_EQ(ctx->lineTape.bytes[34], 0xFE);
    EXPECT_EQ(ctx->lineTape.bytes[35], 0x7A);
    EXPECT_EQ(ctx->lineTape.bytes[36], 0xCA);
  }
}

// The parsers read at the current position, append to code already on the
// tape, and on -1 leave the position, the tape length and the tape position
// exactly as on entry.
TEST_F(SpecialVariableTest, ParsesAtThePositionAndKeepsTheStateOnRejection) {
  for (const int64_t mode : {kDirectMode, kRoutineMode}) {
    SCOPED_TRACE(mode);
    auto ctx = NewContext(mode);
    const ORXValue* line = Str("W $h,$ZTS,$HOROLOGX,$qux");
    SetSourceLine(*ctx, line);
    const uint8_t* begin = StringData(line);
    EmitOp(ctx->lineTape, Op::Nop);
    ctx->lineTape.position = 1;

    ctx->sourcePosition = begin + 2;
    EXPECT_EQ(ParseSpecialVariable(*ctx), 2);
    EXPECT_EQ(ctx->sourcePosition, begin + 4);

    ctx->sourcePosition = begin + 5;
    EXPECT_EQ(ParseSpecialVariable(*ctx), -1);
    EXPECT_EQ(ctx->sourcePosition, begin + 5);
    EXPECT_EQ(ParseZVariable(*ctx), 4);
    EXPECT_EQ(ctx->sourcePosition, begin + 9);

    for (ParseFn parse : {ParseSpecialVariable, ParseZVariable}) {
      ctx->sourcePosition = begin + 10;  // $HOROLOGX
      EXPECT_EQ(parse(*ctx), -1);
      EXPECT_EQ(ctx->sourcePosition, begin + 10);
      ctx->sourcePosition = begin + 20;  // $qux
      EXPECT_EQ(parse(*ctx), -1);
      EXPECT_EQ(ctx->sourcePosition, begin + 20);
      ctx->sourcePosition = begin + 1;  // a blank
      EXPECT_EQ(parse(*ctx), -1);
      EXPECT_EQ(ctx->sourcePosition, begin + 1);
    }
    EXPECT_EQ(ctx->lineTape.length, 5u);
    EXPECT_EQ(ctx->lineTape.position, 1u);
    EXPECT_EQ(ctx->poolFill, 0);
    EXPECT_EQ(Listing(*ctx),
              "0000  00              Nop\n"
              "0001  FE 3A           PushHorolog\n"
              "0003  FE 3B           PushZTimestamp\n");
  }
}

// The end of the line is the end of the source line's length, not of the
// bytes behind it: "$HX" cut after "$H" is $HOROLOG.
TEST_F(SpecialVariableTest, TheLineEndsAtItsLength) {
  auto ctx = NewContext();
  const ORXValue* line = Str("$HX");
  SetSourceLine(*ctx, line);
  const ORXValue* cut = MakeStringValue(StringData(line), 2);
  ctx->sourceLine = cut;
  ctx->sourcePosition = StringData(cut);
  EXPECT_EQ(ParseSpecialVariable(*ctx), 2);
  EXPECT_EQ(CharsLeft(*ctx), 0);
}

// A full tape raises MAXOBJCODE from the emitter; the opcode is not written
// in part.
TEST_F(SpecialVariableTest, AFullTapeRaisesMaxObjCode) {
  auto ctx = NewContext();
  SetSourceLine(*ctx, Str("$H"));
  ctx->lineTape.length = kTapeSize - 1;
  ExpectRaise([&] { ParseSpecialVariable(*ctx); }, ZErrorCode::MaxObjCode, "rt_op_lenta*32");
  EXPECT_EQ(ctx->lineTape.length, kTapeSize - 1);

  SetSourceLine(*ctx, Str("$ZGUID"));
  ctx->lineTape.length = kTapeSize;
  ExpectRaise([&] { ParseZVariable(*ctx); }, ZErrorCode::MaxObjCode, "rt_op_lenta*32");
  EXPECT_EQ(ctx->lineTape.length, kTapeSize);

  SetSourceLine(*ctx, Str("$ZFOO"));
  ctx->lineTape.length = kTapeSize - 7;
  ExpectRaise([&] { ParseZVariable(*ctx); }, ZErrorCode::MaxObjCode, "orx_parser*10133");
}

// Inside expressions: the intrinsic functions are tried first ($D( is
// $DATA, a lone $D is $DEVICE), an unknown standard name is no expression,
// and an unknown $Z name is a user-defined variable.
TEST_F(SpecialVariableTest, SpecialVariablesInExpressions) {
  const struct {
    const char* source;
    int64_t mode;
    int64_t result;
    const char* listing;
  } cases[] = {
      {"$D", kDirectMode, 2, "0000  FE 67           PushDevice\n"},
      {"$D(X)", kDirectMode, 5,
       "0000  E5 01 00 58     PushLocalRefInline \"X\"\n"
       "0004  73              Data\n"},
      {"$d(X)", kRoutineMode, 5,
       "0000  1E 00           PushLocalRefByte [0]=\"X\"\n"
       "0002  73              Data\n"},
      {"$H+$ZTS", kDirectMode, 7,
       "0000  FE 3A           PushHorolog\n"
       "0002  FE 3B           PushZTimestamp\n"
       "0004  0F              Add\n"},
      {"$R=$zr", kRoutineMode, 6,
       "0000  FE 52           PushReference\n"
       "0002  FE 52           PushReference\n"
       "0004  1D              Equal\n"},
      {"$ZTS_1", kRoutineMode, 6,
       "0000  FE 3B           PushZTimestamp\n"
       "0002  01 00           PushPoolByte [0]=1\n"
       "0004  0E              Concatenate\n"},
      {"$zfoo", kDirectMode, 5,
       "0000  DA 04 00 7A ..  PushInlineValue \"zfoo\"\n"
       "0007  FE 7A           UserZVariable\n"
       "0009  CA              ExtrinsicCall\n"},
      {"$zfoo", kRoutineMode, 5,
       "0000  01 00           PushPoolByte [0]=\"zfoo\"\n"
       "0002  FE 7A           UserZVariable\n"
       "0004  CA              ExtrinsicCall\n"},
      {"$ZGUID", kRoutineMode, 6, "0000  6E              PushZGuid\n"},
      {"$FOO", kDirectMode, -1, ""},
      {"$FOO", kRoutineMode, -1, ""},
      {"$HOROLOGX", kDirectMode, -1, ""},
      {"$TLX", kRoutineMode, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("source \"") + c.source + "\" mode " + std::to_string(c.mode));
    auto ctx = NewContext(c.mode);
    EXPECT_EQ(CompileExpression(*ctx, Str(c.source)), c.result);
    EXPECT_EQ(Listing(*ctx), c.listing);
    if (c.result < 0) {
      EXPECT_EQ(ctx->poolFill, 0);
    }
  }
}

}  // namespace
}  // namespace orx::test
