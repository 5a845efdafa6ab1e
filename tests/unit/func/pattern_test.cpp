// pattern_test.cpp - the M pattern translator: the text it reads and the
// expression it writes, what the expressions match through real PCRE with
// the built-in character tables (and with national ones), the errors of the
// run-time translation with their places, the 32,768-byte buffer, and the
// form the compiler calls on its source position.
//
// Runs on the test's main thread, which owns the string stack; every test
// holds a StringStackGuard so whatever a raise pushes is dropped when it ends.
#include <gtest/gtest.h>
#include <pcre.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/orx_parser.h"
#include "compiler/rt_compile.h"
#include "compiler/rt_op_lenta.h"
#include "core/rt_national.h"
#include "func/pattern_code_support.h"
#include "func/rt_pcre.h"
#include "core/rt_pcre_tables.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

class PatternTest : public ::testing::Test {
 protected:
  void SetUp() override { InitStringStack(); }
};

std::string Bytes(const char* text, size_t n) { return std::string(text, n); }

const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The pure translation as (consumed, expression, repeat too large).
struct Translated {
  int64_t consumed;
  std::string regex;
  bool tooLarge;
};

Translated Translate(const std::string& pattern) {
  std::vector<char> out(kPatternBufferSize);
  const PatternTranslation t = TranslatePatternText(U8(pattern), pattern.size(), out.data(), out.size());
  Translated r{t.consumed, "", t.repeatTooLarge};
  if (t.consumed >= 0) {
    EXPECT_LT(t.regexLength, static_cast<int64_t>(out.size())) << pattern;
    EXPECT_EQ(std::strlen(out.data()), static_cast<size_t>(t.regexLength)) << pattern;
    r.regex.assign(out.data(), static_cast<size_t>(t.regexLength));
  } else {
    EXPECT_EQ(t.regexLength, 0) << pattern;
  }
  return r;
}

// The tables built from the built-in national tables (ASCII letters only),
// whatever tables another test of this program may have installed.
const uint8_t* BuiltinTables() {
  static const struct Tables {
    uint8_t bytes[kPcreTablesLength];
    Tables() { BuildPcreTables(bytes, BuiltinNationalTables()); }
  } tables;
  return tables.bytes;
}

// Runs `regex` the way the pattern match does: PCRE options 0, the given
// tables, no study data, a vector of 149 integers; a result of 1 or more is a
// match. Fails the test when PCRE refuses the expression.
bool PcreMatches(const std::string& regex, const std::string& subject, const uint8_t* tables) {
  const char* message = nullptr;
  int offset = 0;
  pcre* compiled = pcre_compile(regex.c_str(), 0, &message, &offset, tables);
  if (compiled == nullptr) {
    ADD_FAILURE() << "PCRE refused " << regex.substr(0, 80) << ": " << message << " at " << offset;
    return false;
  }
  int vector[149];
  const int rc = pcre_exec(compiled, nullptr, subject.data(), static_cast<int>(subject.size()), 0, 0,
                           vector, 149);
  pcre_free(compiled);
  return rc >= 1;
}

// value?pattern through the run-time translation and PCRE.
bool MatchesPattern(const std::string& value, const std::string& pattern,
                    const uint8_t* tables = BuiltinTables()) {
  std::vector<char> out(kPatternBufferSize);
  const int64_t n = TranslateMatchPattern(U8(pattern), pattern.size(), out.data());
  return PcreMatches(std::string(out.data(), static_cast<size_t>(n)), value, tables);
}

// ---------------------------------------------------------------------------
// The text read and the expression written.

struct TranslationCase {
  std::string pattern;
  int64_t consumed;
  std::string regex;  // "" when consumed is -1
};

TEST_F(PatternTest, TranslatesEachAtomForm) {
  StringStackGuard guard;
  const TranslationCase cases[] = {
      // repeat counts
      {"3N", 2, R"(^[\d]{3}\z)"},
      {"1.3A", 4, R"(^[[:alpha:]]{1,3}\z)"},
      {".2N", 3, R"(^[\d]{0,2}\z)"},
      {"2.N", 3, R"(^[\d]{2,}\z)"},
      {".N", 2, R"(^[\d]{0,}\z)"},
      {"0N", 2, R"(^[\d]{0}\z)"},
      {"0.0N", 4, R"(^[\d]{0,0}\z)"},
      {"003N", 4, R"(^[\d]{3}\z)"},
      {"12.0034U", 8, R"(^[[:upper:]]{12,34}\z)"},
      {"32767N", 6, R"(^[\d]{32767}\z)"},
      // each code letter, in either case
      {"1A", 2, R"(^[[:alpha:]]{1}\z)"},
      {"1C", 2, R"(^[[:cntrl:]]{1}\z)"},
      {"1E", 2, R"(^[[:print:][:cntrl:]]{1}\z)"},
      {"1L", 2, R"(^[[:lower:]]{1}\z)"},
      {"1N", 2, R"(^[\d]{1}\z)"},
      {"1P", 2, R"(^[[:punct:]]{1}\z)"},
      {"1U", 2, R"(^[[:upper:]]{1}\z)"},
      {"1a", 2, R"(^[[:alpha:]]{1}\z)"},
      {"1c", 2, R"(^[[:cntrl:]]{1}\z)"},
      {"1e", 2, R"(^[[:print:][:cntrl:]]{1}\z)"},
      {"1l", 2, R"(^[[:lower:]]{1}\z)"},
      {"1n", 2, R"(^[\d]{1}\z)"},
      {"1p", 2, R"(^[[:punct:]]{1}\z)"},
      {"1u", 2, R"(^[[:upper:]]{1}\z)"},
      // negations and unions
      {"1'A", 3, R"(^[[:^alpha:]]{1}\z)"},
      {"1'C", 3, R"(^[[:^cntrl:]]{1}\z)"},
      {"1'L", 3, R"(^[[:^lower:]]{1}\z)"},
      {"1'N", 3, R"(^[\D]{1}\z)"},
      {"1'P", 3, R"(^[[:^punct:]]{1}\z)"},
      {"1'U", 3, R"(^[[:^upper:]]{1}\z)"},
      {"1'n", 3, R"(^[\D]{1}\z)"},
      {"1AN", 3, R"(^[[:alpha:]\d]{1}\z)"},
      {"2UNP", 4, R"(^[[:upper:]\d[:punct:]]{2}\z)"},
      {"1A'N", 4, R"(^[[:alpha:]\D]{1}\z)"},
      {"1'NE", 4, R"(^[\D[:print:][:cntrl:]]{1}\z)"},
      {"1'A'C'L'N'P'U", 13, R"(^[[:^alpha:][:^cntrl:][:^lower:]\D[:^punct:][:^upper:]]{1}\z)"},
      {"1NN", 3, R"(^[\d\d]{1}\z)"},
      // string literals
      {R"(1"ab")", 5, R"(^(ab){1}\z)"},
      {R"(2"ab")", 5, R"(^(ab){2}\z)"},
      {R"(1"")", 3, R"(^(){1}\z)"},
      {R"(1"a""b")", 7, R"(^(a\"b){1}\z)"},
      {R"(1"""")", 5, R"(^(\"){1}\z)"},
      {R"(1"a.b")", 6, R"(^(a\.b){1}\z)"},
      {R"(1"a b")", 6, R"(^(a b){1}\z)"},
      {R"(1"!#$%&'()*+,-./")", 17, R"(^(\!\#\$\%\&\'\(\)\*\+\,\-\.\/){1}\z)"},
      {R"(1":;<=>?@[\]^_`{|}~")", 20, R"(^(\:\;\<\=\>\?\@\[\\\]\^\_\`\{\|\}\~){1}\z)"},
      {"1\"\x01\x1F\x7F\x80\xE9\xFF\"", 9, "^(\\x01\\x1F\x7F\\x80\\xE9\\xFF){1}\\z"},
      {Bytes("1\"\0\"", 4), 4, R"(^(\x00){1}\z)"},
      {R"(.3"x")", 5, R"(^(x){0,3}\z)"},
      // alternations
      {"1(1N,1A)", 8, R"(^([\d]{1}|[[:alpha:]]{1}){1}\z)"},
      {"2.(1N1A,2P)", 11, R"(^([\d]{1}[[:alpha:]]{1}|[[:punct:]]{2}){2,}\z)"},
      {R"(2(1N,1(1"x",2A)))", 16, R"(^([\d]{1}|((x){1}|[[:alpha:]]{2}){1}){2}\z)"},
      {"1(1(1(1N)))", 11, R"(^((([\d]{1}){1}){1}){1}\z)"},
      {R"(1(1"a",1"b",1"c"))", 17, R"(^((a){1}|(b){1}|(c){1}){1}\z)"},
      // runs of atoms
      {R"(3N1"-"4N)", 8, R"(^[\d]{3}(\-){1}[\d]{4}\z)"},
      {".A1\"x\".E", 8, R"(^[[:alpha:]]{0,}(x){1}[[:print:][:cntrl:]]{0,}\z)"},
  };
  for (const TranslationCase& c : cases) {
    const Translated t = Translate(c.pattern);
    EXPECT_EQ(t.consumed, c.consumed) << c.pattern;
    EXPECT_EQ(t.regex, c.regex) << c.pattern;
    EXPECT_FALSE(t.tooLarge) << c.pattern;
  }
}

TEST_F(PatternTest, ReadsTheLongestRunOfValidAtoms) {
  StringStackGuard guard;
  // What follows the pattern is left to the caller; an invalid atom ends the
  // pattern before it, and a text whose first atom is invalid is no pattern.
  const TranslationCase cases[] = {
      {"1N,B", 2, R"(^[\d]{1}\z)"},
      {"1N)", 2, R"(^[\d]{1}\z)"},
      {"1N 1A", 2, R"(^[\d]{1}\z)"},
      {"1N_X", 2, R"(^[\d]{1}\z)"},
      {"1N1'E", 2, R"(^[\d]{1}\z)"},
      {"1N2", 2, R"(^[\d]{1}\z)"},
      {"1N.", 2, R"(^[\d]{1}\z)"},
      {"1N1X", 2, R"(^[\d]{1}\z)"},
      {"1A1N'", 2, R"(^[[:alpha:]]{1}\z)"},
      {"1A1N'=0", 2, R"(^[[:alpha:]]{1}\z)"},
      {"1A1(1N,)", 2, R"(^[[:alpha:]]{1}\z)"},
      {"1N1(1A,1(1N,1''A))", 2, R"(^[\d]{1}\z)"},
      {"1N1\"open", 2, R"(^[\d]{1}\z)"},
      {"1N1\xC1", 2, R"(^[\d]{1}\z)"},
      // no pattern at all
      {"", -1, ""},
      {"N", -1, ""},
      {"A1N", -1, ""},
      {"1", -1, ""},
      {"12", -1, ""},
      {"1.", -1, ""},
      {".", -1, ""},
      {"1.2.3N", -1, ""},
      {"1X", -1, ""},
      {"1 N", -1, ""},
      {"@P", -1, ""},
      {"1'E", -1, ""},
      {"1'e", -1, ""},
      {"1N'E", -1, ""},
      {"1''N", -1, ""},
      {"1'", -1, ""},
      {"1N'", -1, ""},
      {"1N'=0", -1, ""},
      {"1'1N", -1, ""},
      {"1\"ab", -1, ""},
      {"1\"ab\"\"", -1, ""},
      {"1()", -1, ""},
      {"1(1N", -1, ""},
      {"1(1N,", -1, ""},
      {"1(1N,)", -1, ""},
      {"1(,1N)", -1, ""},
      {"1(1N,1A", -1, ""},
      {"1(1N1'E)", -1, ""},
      {"1(1N;1A)", -1, ""},
      {"(1N)", -1, ""},
      {"1(1N,1(1A)", -1, ""},
  };
  for (const TranslationCase& c : cases) {
    const Translated t = Translate(c.pattern);
    EXPECT_EQ(t.consumed, c.consumed) << c.pattern;
    EXPECT_EQ(t.regex, c.regex) << c.pattern;
  }
}

TEST_F(PatternTest, FlagsRepeatCountsAboveTheLimitInTheConsumedAtomsOnly) {
  StringStackGuard guard;
  struct Case {
    std::string pattern;
    int64_t consumed;
    bool tooLarge;
  };
  const Case cases[] = {
      {"32767N", 6, false},
      {"32768N", 6, true},
      {"1.32767N", 8, false},
      {"1.32768N", 8, true},
      {"32768.N", 7, true},
      {".40000N", 7, true},
      {"1(40000N,1A)", 12, true},
      {"00032767N", 9, false},
      // more than 16 significant digits: the whole run is read
      {"123456789012345678901234N", 25, true},
      {"1N40000N", 8, true},
      // an invalid atom after the pattern does not count
      {"1N40000'E", 2, false},
      {"1N1(40000N,)", 2, false},
      {"40000'E", -1, false},
  };
  for (const Case& c : cases) {
    const Translated t = Translate(c.pattern);
    EXPECT_EQ(t.consumed, c.consumed) << c.pattern;
    EXPECT_EQ(t.tooLarge, c.tooLarge) << c.pattern;
  }
}

TEST_F(PatternTest, MeasuresWithoutAnOutputAndNeverWritesPastTheRoom) {
  StringStackGuard guard;
  const std::string pattern = R"(3N1"-"4N)";
  const std::string regex = R"(^[\d]{3}(\-){1}[\d]{4}\z)";
  const PatternTranslation measured = TranslatePatternText(U8(pattern), pattern.size(), nullptr, 0);
  EXPECT_EQ(measured.consumed, 8);
  EXPECT_EQ(measured.regexLength, static_cast<int64_t>(regex.size()));

  // Every room from nothing to one more than the expression needs: the part
  // that fits is written, the NUL only when the whole does, nothing beyond.
  for (size_t room = 0; room <= regex.size() + 1; ++room) {
    std::vector<char> buffer(room + 8, '#');
    const PatternTranslation t = TranslatePatternText(U8(pattern), pattern.size(), buffer.data(), room);
    EXPECT_EQ(t.regexLength, static_cast<int64_t>(regex.size())) << room;
    const size_t written = std::min(room, regex.size());
    EXPECT_EQ(std::string(buffer.data(), written), regex.substr(0, written)) << room;
    const size_t untouched = room > regex.size() ? regex.size() + 1 : room;
    if (room > regex.size()) {
      EXPECT_EQ(buffer[regex.size()], '\0') << room;
    }
    for (size_t i = untouched; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << room << " at " << i;
  }
}

TEST_F(PatternTest, DeepNestingCostsNoStack) {
  StringStackGuard guard;
  constexpr int kDepth = 16000;
  std::string pattern;
  for (int i = 0; i < kDepth; ++i) pattern += "1(";
  pattern += "1N";
  pattern.append(kDepth, ')');
  const PatternTranslation t = TranslatePatternText(U8(pattern), pattern.size(), nullptr, 0);
  EXPECT_EQ(t.consumed, static_cast<int64_t>(pattern.size()));
  // "^" + "(" per level + "[\d]{1}" + "){1}" per level + "\z"
  EXPECT_EQ(t.regexLength, 1 + kDepth + 7 + 4 * kDepth + 2);

  // One ")" short: the alternation is left open, no pattern.
  pattern.pop_back();
  EXPECT_EQ(TranslatePatternText(U8(pattern), pattern.size(), nullptr, 0).consumed, -1);
}

// ---------------------------------------------------------------------------
// What the expressions match.

struct MatchCase {
  std::string pattern;
  std::string value;
  bool matches;
};

TEST_F(PatternTest, MatchesAsThePatternSays) {
  StringStackGuard guard;
  const MatchCase cases[] = {
      {"3N", "123", true},
      {"3N", "12", false},
      {"3N", "1234", false},
      {"3N", "12a", false},
      {"1.3A", "a", true},
      {"1.3A", "abc", true},
      {"1.3A", "abcd", false},
      {"1.3A", "", false},
      {"1.3A", "a1", false},
      {".2N", "", true},
      {".2N", "99", true},
      {".2N", "999", false},
      {"2.N", "9", false},
      {"2.N", "99999", true},
      {".N", "", true},
      {".N", "0123456789", true},
      {".E", "", true},
      {".E", Bytes("any \x01\x7F\x80\xFF\0 bytes", 15), true},
      {"1E", Bytes("\0", 1), true},
      {"1E", "\xFF", true},
      {"1E", "ab", false},
      {"0N", "", true},
      {"0N", "1", false},
      {"1U", "A", true},
      {"1U", "a", false},
      {"1L", "a", true},
      {"1L", "A", false},
      {"1A", "z", true},
      {"1A", "_", false},
      {"1A", "1", false},
      {"1C", "\x01", true},
      {"1C", "\x7F", true},
      {"1C", " ", false},
      {"1P", " ", true},
      {"1P", ".", true},
      {"1P", "a", false},
      {"1'N", "x", true},
      {"1'N", "\xFF", true},
      {"1'N", "5", false},
      {"1'N", "", false},
      {"1'N", "ab", false},
      {"1'A", "1", true},
      {"1'A", "a", false},
      {"1AN", "a", true},
      {"1AN", "5", true},
      {"1AN", "-", false},
      {"2NP", "1.", true},
      {"2NP", "1a", false},
      {R"(1"ab")", "ab", true},
      {R"(2"ab")", "abab", true},
      {R"(2"ab")", "abb", false},
      {R"(2"ab")", "ab", false},
      {R"(1"a.b")", "a.b", true},
      {R"(1"a.b")", "axb", false},
      {R"(1"a*")", "a*", true},
      {R"(1"a*")", "aa", false},
      {R"(1"""")", "\"", true},
      {R"(1"")", "", true},
      {R"(3"")", "", true},
      {R"(1"")", "a", false},
      {"1\"\x01\xE9\"", "\x01\xE9", true},
      {"1(1N,1A)", "5", true},
      {"1(1N,1A)", "x", true},
      {"1(1N,1A)", "5x", false},
      {"1(1N,1A)", "-", false},
      {"2(1N,1A)", "5x", true},
      {R"(2(1N,1(1"x",2A)))", "5x", true},
      {R"(2(1N,1(1"x",2A)))", "xab", true},
      {R"(2(1N,1(1"x",2A)))", "5", false},
      {R"(2(1N,1(1"x",2A)))", "5a", false},
      // the match backtracks into alternatives and counts, as M requires
      {R"(1(1"ab",1"a")1"b")", "ab", true},
      {R"(.A1"x")", "abcx", true},
      {R"(.N1"."2N)", "3.14", true},
      {R"(.N1"."2N)", ".14", true},
      {R"(.N1"."2N)", "3.1", false},
      {R"(3N1"-"4N)", "555-1234", true},
      {R"(3N1"-"4N)", "555.1234", false},
      {"2.3(1N,1A)", "a1b", true},
      {"2.3(1N,1A)", "a", false},
      {"2.3(1N,1A)", "abcd", false},
      // characters after the pattern are ignored by the run-time translation
      {"1N1'E", "5", true},
      {"1N,junk", "5", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchesPattern(c.value, c.pattern), c.matches) << c.value << " ? " << c.pattern;
  }
}

// The expression ends in \z: a final line feed is part of the value and
// must match the pattern like any other character.
TEST_F(PatternTest, AnchorAtTheEndDoesNotSkipAFinalLineFeed) {
  StringStackGuard guard;
  EXPECT_FALSE(MatchesPattern("5\n", "1N"));
  EXPECT_TRUE(MatchesPattern("5\n", "1N1C"));
  EXPECT_FALSE(MatchesPattern("\n5", "1N"));
}

TEST_F(PatternTest, EveryCodeListMatchesTheUnionOfItsCodesOverAllBytes) {
  StringStackGuard guard;
  // Each letter absent, plain or negated ('E never negated), in list order
  // and reversed, as one atom 1<codes> against every single byte.
  const char letters[] = {'A', 'C', 'E', 'L', 'N', 'P', 'U'};
  int lists = 0;
  int combination[7] = {};
  for (;;) {
    std::string codes;
    std::string reversed;
    for (int i = 0; i < 7; ++i) {
      if (combination[i] == 0) continue;
      const std::string code = (combination[i] == 2 ? "'" : "") + std::string(1, letters[i]);
      codes += code;
      reversed = code + reversed;
    }
    if (!codes.empty()) {
      ++lists;
      for (const std::string& list : {codes, reversed}) {
        std::vector<char> out(kPatternBufferSize);
        const std::string pattern = "1" + list;
        const int64_t n = TranslateMatchPattern(U8(pattern), pattern.size(), out.data());
        const char* message = nullptr;
        int offset = 0;
        pcre* compiled = pcre_compile(out.data(), 0, &message, &offset, BuiltinTables());
        ASSERT_NE(compiled, nullptr) << std::string(out.data(), static_cast<size_t>(n));
        for (int b = 0; b < 256; ++b) {
          bool expected = false;
          for (int i = 0; i < 7; ++i) {
            if (combination[i] == 1) expected = expected || test::InBuiltinCode(letters[i], b);
            if (combination[i] == 2) expected = expected || !test::InBuiltinCode(letters[i], b);
          }
          const char subject = static_cast<char>(b);
          int vector[149];
          const bool matched = pcre_exec(compiled, nullptr, &subject, 1, 0, 0, vector, 149) >= 1;
          EXPECT_EQ(matched, expected) << pattern << " byte " << b;
        }
        pcre_free(compiled);
      }
    }
    // Next combination: digit i runs 0..2, or 0..1 for E.
    int i = 0;
    while (i < 7) {
      const int limit = letters[i] == 'E' ? 1 : 2;
      if (combination[i] < limit) {
        ++combination[i];
        break;
      }
      combination[i] = 0;
      ++i;
    }
    if (i == 7) break;
  }
  EXPECT_EQ(lists, 3 * 3 * 2 * 3 * 3 * 3 * 3 - 1);
}

TEST_F(PatternTest, NationalLettersFollowTheCaseMaps) {
  StringStackGuard guard;
  // A national alphabet in which 0xC0..0xDE are the upper case of
  // 0xE0..0xFE, except 0xD7 and 0xF7, which are no letters.
  NationalTables national = BuiltinNationalTables();
  for (int c = 0xC0; c <= 0xDE; ++c) {
    if (c == 0xD7) continue;
    national.lower[c] = static_cast<uint8_t>(c + 0x20);
    national.upper[c + 0x20] = static_cast<uint8_t>(c);
  }
  uint8_t tables[kPcreTablesLength];
  BuildPcreTables(tables, national);
  const uint8_t* builtin = BuiltinTables();

  struct Case {
    std::string pattern;
    std::string value;
    bool national;  // the result with the national tables
    bool builtin;   // the result with the built-in tables
  };
  const Case cases[] = {
      {"1A", "\xC0", true, false},
      {"1A", "\xE9", true, false},
      {"1U", "\xC0", true, false},
      {"1U", "\xE0", false, false},
      {"1L", "\xE0", true, false},
      {"1L", "\xC0", false, false},
      {"1A", "\xD7", false, false},
      {"1'A", "\xC0", false, true},
      {"1'U", "\xE0", true, true},
      {"1'L", "\xC0", true, true},
      {"1E", "\xC0", true, true},
      {"1P", "\xC0", false, false},
      {"1C", "\xC0", false, false},
      {"3A", "D\xE9j", true, false},
      // literals match their bytes exactly, whatever the case maps say
      {"1\"\xC0\"", "\xE0", false, false},
      {"1\"\xC0\"", "\xC0", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPattern(c.value, c.pattern, tables), c.national) << "national " << c.pattern;
    EXPECT_EQ(MatchesPattern(c.value, c.pattern, builtin), c.builtin) << "built-in " << c.pattern;
  }
}

TEST_F(PatternTest, PcreRefusesARangeWhoseBoundsAreOutOfOrder) {
  StringStackGuard guard;
  // The translation keeps the bounds as written; PCRE refuses the expression,
  // which the pattern match reports as PATTERNLIMIT.
  const Translated t = Translate("3.1N");
  EXPECT_EQ(t.regex, R"(^[\d]{3,1}\z)");
  const char* message = nullptr;
  int offset = 0;
  pcre* compiled = pcre_compile(t.regex.c_str(), 0, &message, &offset, BuiltinTables());
  EXPECT_EQ(compiled, nullptr);
  if (compiled != nullptr) pcre_free(compiled);
}

// ---------------------------------------------------------------------------
// The run-time translation: its errors and the buffer.

// Runs the run-time translation of `pattern`, which must raise `code` at `place`.
::testing::AssertionResult TranslationRaises(const std::string& pattern, ZErrorCode code,
                                             const char* placeText) {
  std::vector<char> out(kPatternBufferSize);
  const uint64_t before = GetErrorState().count;
  try {
    TranslateMatchPattern(U8(pattern), pattern.size(), out.data());
  } catch (const mexception&) {
    const ErrorState& e = GetErrorState();
    if (e.count != before + 1) return ::testing::AssertionFailure() << "error count moved by " << (e.count - before);
    if (e.code != static_cast<int32_t>(code) || std::strcmp(e.place, placeText) != 0) {
      return ::testing::AssertionFailure() << "error " << e.code << " at " << e.place << ", wanted "
                                           << static_cast<int32_t>(code) << " at " << placeText;
    }
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "nothing was raised";
}

TEST_F(PatternTest, RunTimeTranslationRaisesTheMatchErrors) {
  StringStackGuard guard;
  struct Case {
    std::string pattern;
    ZErrorCode code;
    const char* place;
  };
  const Case cases[] = {
      {"", ZErrorCode::Syntax, "rt_pcre*929"},
      {"N", ZErrorCode::Syntax, "rt_pcre*929"},
      {"1'E", ZErrorCode::Syntax, "rt_pcre*929"},
      {"1''N", ZErrorCode::Syntax, "rt_pcre*929"},
      {"1N'", ZErrorCode::Syntax, "rt_pcre*929"},
      {"1\"ab", ZErrorCode::Syntax, "rt_pcre*929"},
      {"1(1N,)", ZErrorCode::Syntax, "rt_pcre*929"},
      {"1(1N", ZErrorCode::Syntax, "rt_pcre*929"},
      {"@P", ZErrorCode::Syntax, "rt_pcre*929"},
      {"40000'E", ZErrorCode::Syntax, "rt_pcre*929"},
      {"32768N", ZErrorCode::PatternLimit, "rt_pcre*917"},
      {"1.32768A", ZErrorCode::PatternLimit, "rt_pcre*917"},
      {".99999N", ZErrorCode::PatternLimit, "rt_pcre*917"},
      {"1N1(1A,65536N)", ZErrorCode::PatternLimit, "rt_pcre*917"},
      {"123456789012345678901234N", ZErrorCode::PatternLimit, "rt_pcre*917"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(TranslationRaises(c.pattern, c.code, c.place)) << c.pattern;
  }
}

TEST_F(PatternTest, RunTimeTranslationAcceptsWhatFollowsAValidPattern) {
  StringStackGuard guard;
  std::vector<char> out(kPatternBufferSize);
  const std::string pattern = "1N40000'E";
  EXPECT_EQ(TranslateMatchPattern(U8(pattern), pattern.size(), out.data()), 10);
  EXPECT_STREQ(out.data(), R"(^[\d]{1}\z)");
}

TEST_F(PatternTest, ExpressionMustFitTheTranslationBuffer) {
  StringStackGuard guard;
  std::vector<char> out(kPatternBufferSize);
  // 1"<k letters>" becomes ^(<k letters>){1}\z: k + 8 bytes, and the NUL.
  const size_t largest = kPatternBufferSize - 1 - 8;
  const std::string fits = "1\"" + std::string(largest, 'x') + "\"";
  EXPECT_EQ(TranslateMatchPattern(U8(fits), fits.size(), out.data()),
            static_cast<int64_t>(kPatternBufferSize - 1));
  EXPECT_EQ(out[kPatternBufferSize - 1], '\0');

  const std::string tooLong = "1\"" + std::string(largest + 1, 'x') + "\"";
  EXPECT_TRUE(TranslationRaises(tooLong, ZErrorCode::Syntax, "rt_pcre*929"));

  // A short pattern text can need a long expression: each byte above 127
  // takes four.
  const std::string escaped = "1\"" + std::string(8189, '\x80') + "\"";
  EXPECT_EQ(TranslateMatchPattern(U8(escaped), escaped.size(), out.data()), 4 * 8189 + 8);
  const std::string escapedTooLong = "1\"" + std::string(8190, '\x80') + "\"";
  EXPECT_TRUE(TranslationRaises(escapedTooLong, ZErrorCode::Syntax, "rt_pcre*929"));
}

// ---------------------------------------------------------------------------
// The form on the source position of a compilation.

class PatternCompileTest : public PatternTest {
 protected:
  // A context in `mode` whose source line is `line`, positioned at `at`.
  static std::unique_ptr<CompileContext> Context(int64_t mode, const std::string& line, size_t at = 0) {
    auto ctx = std::make_unique<CompileContext>();
    ctx->keepSource = 0;
    InitCompileContext(*ctx);
    ctx->mode = mode;
    SetSourceLine(*ctx, MakeStringValue(line.data(), static_cast<uint32_t>(line.size())));
    ctx->sourcePosition += at;
    return ctx;
  }
  static std::vector<uint8_t> Tape(const CompileContext& ctx) {
    return std::vector<uint8_t>(ctx.lineTape.bytes, ctx.lineTape.bytes + ctx.lineTape.length);
  }
  // The direct-mode code of a string constant: DA and the string image.
  static std::vector<uint8_t> InlineConstant(const std::string& text) {
    std::vector<uint8_t> code = {0xDA, static_cast<uint8_t>(text.size() & 0xFF),
                                 static_cast<uint8_t>(text.size() >> 8)};
    code.insert(code.end(), text.begin(), text.end());
    return code;
  }
};

TEST_F(PatternCompileTest, EmitsTheSourceTextOfThePatternAsAConstant) {
  StringStackGuard guard;
  struct Case {
    std::string line;
    size_t at;  // the source position
    int64_t consumed;
  };
  const Case cases[] = {
      {"1N", 0, 2},
      {"1N,B", 0, 2},
      {"X?1N", 2, 2},
      {"X'?.E W X", 3, 2},
      {"1(1N,1A)&B", 0, 8},
      {R"(3N1"-"4N)", 0, 8},
      {R"(1"a""b"_C)", 0, 7},
      // the apostrophe ends the code list: "4N'" is no atom
      {R"(3N1"-"4N'=0)", 0, 6},
      // counts above 32,767 are refused when the match runs, not here
      {"40000N", 0, 6},
  };
  for (const Case& c : cases) {
    auto ctx = Context(kDirectMode, c.line, c.at);
    const uint8_t* before = ctx->sourcePosition;
    EXPECT_EQ(TranslatePattern(*ctx, nullptr, nullptr), c.consumed) << c.line;
    EXPECT_EQ(ctx->sourcePosition - before, c.consumed) << c.line;
    EXPECT_EQ(Tape(*ctx), InlineConstant(c.line.substr(c.at, static_cast<size_t>(c.consumed)))) << c.line;
  }
}

TEST_F(PatternCompileTest, InternsThePatternTextInRoutineMode) {
  StringStackGuard guard;
  auto ctx = Context(kRoutineMode, "1.3A,Y");
  const uint16_t other = InternName(*ctx, U8(std::string("OTHER")), 5);
  EXPECT_EQ(TranslatePattern(*ctx, nullptr, nullptr), 4);
  const uint16_t offset = InternName(*ctx, U8(std::string("1.3A")), 4);  // finds the entry
  EXPECT_NE(offset, other);
  EXPECT_EQ(Tape(*ctx), (std::vector<uint8_t>{0x01, static_cast<uint8_t>(offset)}));
  EXPECT_EQ(ctx->poolFill, 7 + 6);
}

TEST_F(PatternCompileTest, NoPatternLeavesPositionTapeAndPoolAsTheyWere) {
  StringStackGuard guard;
  const std::string lines[] = {"1'E", "B", "(1N)", "1(1N", "1\"ab", "1N'=0", "@", "X?", " 1N"};
  for (const std::string& line : lines) {
    for (int64_t mode : {kDirectMode, kRoutineMode}) {
      auto ctx = Context(mode, line, line == "X?" ? 2 : 0);
      EmitOp(ctx->lineTape, Op::Add);  // code compiled before the pattern
      const std::vector<uint8_t> tape = Tape(*ctx);
      const uint8_t* before = ctx->sourcePosition;
      const int32_t fill = ctx->poolFill;
      if (line == "@") {
        // "@" hands over to the atom parser, which may not be built yet.
        try {
          EXPECT_EQ(TranslatePattern(*ctx, nullptr, nullptr), -1) << line;
        } catch (const mexception&) {
          EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Unimplemented)) << line;
          EXPECT_STREQ(GetErrorState().place, "orx_parser*1");
          continue;
        }
      } else {
        EXPECT_EQ(TranslatePattern(*ctx, nullptr, nullptr), -1) << line;
      }
      EXPECT_EQ(ctx->sourcePosition, before) << line;
      EXPECT_EQ(Tape(*ctx), tape) << line;
      EXPECT_EQ(ctx->lineTape.position, 0u) << line;
      EXPECT_EQ(ctx->poolFill, fill) << line;
    }
  }
}

TEST_F(PatternCompileTest, RefusesAPatternWhoseExpressionCannotFitTheBuffer) {
  StringStackGuard guard;
  // Each byte above 127 takes four bytes of expression; 8,189 of them fit.
  const std::string fits = "1\"" + std::string(8189, '\xE9') + "\"";
  auto ok = Context(kDirectMode, fits);
  EXPECT_EQ(TranslatePattern(*ok, nullptr, nullptr), static_cast<int64_t>(fits.size()));
  EXPECT_EQ(Tape(*ok), InlineConstant(fits));

  const std::string tooLong = "1\"" + std::string(8190, '\xE9') + "\",B";
  auto ctx = Context(kDirectMode, tooLong);
  const uint64_t count = GetErrorState().count;
  EXPECT_THROW(TranslatePattern(*ctx, nullptr, nullptr), mexception);
  EXPECT_EQ(GetErrorState().count, count + 1);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Syntax));
  EXPECT_STREQ(GetErrorState().place, "rt_pcre*929");
  EXPECT_EQ(ctx->lineTape.length, 0u);
}

TEST_F(PatternCompileTest, WithABufferWritesTheExpression) {
  StringStackGuard guard;
  std::vector<char> out(kPatternBufferSize);
  auto ctx = Context(kDirectMode, "X?3N1\"-\"4N,Y", 2);
  int64_t length = -1;
  EXPECT_EQ(TranslatePattern(*ctx, out.data(), &length), 8);
  EXPECT_STREQ(out.data(), R"(^[\d]{3}(\-){1}[\d]{4}\z)");
  EXPECT_EQ(length, static_cast<int64_t>(std::strlen(out.data())));
  EXPECT_EQ(*ctx->sourcePosition, ',');
  EXPECT_EQ(ctx->lineTape.length, 0u);

  for (const std::string line : {"1'E", "@P", ""}) {
    auto none = Context(kDirectMode, line);
    EXPECT_EQ(TranslatePattern(*none, out.data(), &length), -1) << line;
    EXPECT_EQ(none->sourcePosition, StringData(none->sourceLine)) << line;
  }

  auto limit = Context(kDirectMode, "1N40000N");
  const uint64_t count = GetErrorState().count;
  EXPECT_THROW(TranslatePattern(*limit, out.data(), &length), mexception);
  EXPECT_EQ(GetErrorState().count, count + 1);
  EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::PatternLimit));
  EXPECT_STREQ(GetErrorState().place, "rt_pcre*917");
}

// True when the atom parser compiles; false while it raises UNIMPLEMENTED.
bool AtomParserBuilt() {
  StringStackGuard guard;
  auto ctx = std::make_unique<CompileContext>();
  ctx->keepSource = 0;
  InitCompileContext(*ctx);
  SetSourceLine(*ctx, MakeStringValue("P", 1));
  try {
    ParseAtom(*ctx);
  } catch (const mexception&) {
    if (GetErrorState().code == static_cast<int32_t>(ZErrorCode::Unimplemented)) return false;
    throw;
  }
  return true;
}

TEST_F(PatternCompileTest, IndirectPatternCompilesTheAtomAndTakesItsValue) {
  StringStackGuard guard;
  if (!AtomParserBuilt()) GTEST_SKIP() << "the atom parser is not built yet";
  for (const std::string atom : {"P", "^G(1)", "@X", "\"1N\"", "(A_B)"}) {
    for (int64_t mode : {kDirectMode, kRoutineMode}) {
      // The atom's own code, compiled alone.
      auto alone = Context(mode, atom + ",Z");
      const int64_t atomLength = ParseAtom(*alone);
      ASSERT_GT(atomLength, 0) << atom;
      std::vector<uint8_t> expected = Tape(*alone);
      expected.push_back(0x5B);

      auto ctx = Context(mode, "@" + atom + ",Z");
      EXPECT_EQ(TranslatePattern(*ctx, nullptr, nullptr), 1 + atomLength) << atom;
      EXPECT_EQ(Tape(*ctx), expected) << atom;
      EXPECT_EQ(*ctx->sourcePosition, ',') << atom;
    }
  }
  // "@" with no atom after it: no pattern, nothing changed.
  for (const std::string line : {"@", "@,", "@)"}) {
    auto ctx = Context(kDirectMode, line);
    EXPECT_EQ(TranslatePattern(*ctx, nullptr, nullptr), -1) << line;
    EXPECT_EQ(ctx->sourcePosition, StringData(ctx->sourceLine)) << line;
    EXPECT_EQ(ctx->lineTape.length, 0u) << line;
  }
}

}  // namespace
}  // namespace orx
