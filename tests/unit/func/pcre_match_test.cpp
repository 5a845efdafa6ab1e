// pcre_match_test.cpp - the pattern-match operator and the $ZPCRE functions
// as the interpreter calls them: through the regular-expression cache, with
// the character tables in force. Patterns against subjects (repeat forms,
// backtracking, empty matches, every code over all 256 bytes with the
// built-in and with national tables), matches too deep for the stack,
// $ZPCREMATCH, $ZPCRESEARCH and $ZPCREREPLACE with their options, limits and
// errors, and the operator and the functions from M code.
#include <gtest/gtest.h>
#include <pcre.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rt_national.h"
#include "core/value_test_support.h"
#include "func/pattern_code_support.h"
#include "func/rt_pcre.h"
#include "core/rt_pcre_tables.h"
#include "interp/run_code_test_support.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::InBuiltinCode;
using test::RaisesAt;
using test::Str;
using test::TextOf;

class PcreMatchTest : public test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    InstallPcreTables(nullptr);
    InitRegexCache();
  }
  void TearDown() override {
    ReleaseRegexCache();
    InstallPcreTables(nullptr);
    ValueTest::TearDown();
  }

  static bool Matches(const std::string& value, const std::string& pattern) {
    StringStackGuard guard;
    return PatternMatch(Str(value), Str(pattern)) == 1;
  }
  static int32_t ZMatch(const std::string& subject, const std::string& expression, const char* options = nullptr) {
    StringStackGuard guard;
    return FuncZPcreMatch(Str(subject), Str(expression), options != nullptr ? Str(options) : nullptr);
  }
  // $ZPCRESEARCH as its elements joined by "|", or "<empty>" for "".
  static std::string Search(const std::string& subject, const std::string& expression,
                            const char* options = nullptr) {
    StringStackGuard guard;
    const ORXValue* list =
        FuncZPcreSearch(Str(subject), Str(expression), options != nullptr ? Str(options) : nullptr);
    return Elements(TextOf(list));
  }
  static std::string Replace(const std::string& subject, const std::string& expression,
                             const std::string& replacement, const char* options = nullptr) {
    StringStackGuard guard;
    return TextOf(FuncZPcreReplace(Str(subject), Str(expression), Str(replacement),
                                   options != nullptr ? Str(options) : nullptr));
  }

  // The string elements of a $LIST, each checked for the string type.
  static std::string Elements(const std::string& list) {
    if (list.empty()) return "<empty>";
    std::string joined;
    size_t at = 0;
    while (at < list.size()) {
      size_t header = 2;
      size_t length = static_cast<uint8_t>(list[at]);
      if (length == 0) {
        length = static_cast<uint8_t>(list[at + 1]) + 256u * static_cast<uint8_t>(list[at + 2]) + 3;
        header = 4;
      }
      EXPECT_EQ(list[at + header - 1], '\x01') << "element type at " << at;
      if (at != 0) joined += "|";
      joined += list.substr(at + header, length - header);
      at += length;
    }
    EXPECT_EQ(at, list.size());
    return joined;
  }

  static int UsedEntries() {
    int n = 0;
    for (int i = 0; i < kRegexCacheEntries; ++i) n += RegexCacheEntryAt(i).key != nullptr ? 1 : 0;
    return n;
  }
};

// ---------------------------------------------------------------------------
// The pattern match.

struct MatchCase {
  std::string value;
  std::string pattern;
  bool matches;
};

TEST_F(PcreMatchTest, PatternFormsMatchAsStandardM) {
  const MatchCase cases[] = {
      {"123", "3N", true},
      {"12", "3N", false},
      {"1234", "3N", false},
      {"ab1", "1.A1N", true},
      {"1", "1.A1N", false},
      // repeat forms n, n., .m, n.m and "."
      {"", ".E", true},
      {"", "1.E", false},
      {"a", ".E", true},
      {"aaa", ".2A", false},
      {"aa", ".2A", true},
      {"", ".2A", true},
      {"aaa", "2.A", true},
      {"a", "2.A", false},
      {"abc", "1.3A", true},
      {"abcd", "1.3A", false},
      {"", "0N", true},
      {"", "0.0N", true},
      {"x", "0.0N", false},
      // string literals, doubled quotes inside
      {"ab", "1\"ab\"", true},
      {"abab", "2\"ab\"", true},
      {"abb", "2\"ab\"", false},
      {"a.b", "1\"a.b\"", true},
      {"axb", "1\"a.b\"", false},
      {"a\"b", "1\"a\"\"b\"", true},
      {"a\"\"b", "1\"a\"\"b\"", false},
      {"\"", "1\"\"\"\"", true},
      {"", "1\"\"", true},
      {"", ".\"\"", true},
      {"x", "3\"\"", false},
      {"(a)", "1\"(a)\"", true},
      {"\\d", "1\"\\d\"", true},
      {"5", "1\"\\d\"", false},
      // alternation with backtracking into alternatives and counts
      {"abc", "1(1\"ab\",1\"a\")1\"bc\"", true},
      {"aaab", ".(1\"a\",1\"aa\")1\"b\"", true},
      {"aaab", "1.2(1\"a\",1\"aa\")1\"b\"", true},
      {"aaaab", "1.2(1\"a\",1\"aa\")1\"b\"", true},
      {"aaaaab", "1.2(1\"a\",1\"aa\")1\"b\"", false},
      {"ab", "1.2(1A,1\"ab\")", true},
      {"", ".(1A,1\"\")", true},
      {"a1-", "1(1A1N,1A)1(1N1P,1\"1-\")", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(Matches(c.value, c.pattern), c.matches) << "\"" << c.value << "\"?" << c.pattern;
  }
  // Numbers are matched in their canonic form.
  EXPECT_EQ(PatternMatch(test::I32(-12), Str("1\"-\"2N")), 1);
  EXPECT_EQ(PatternMatch(test::Dbl(0.5), Str("1\".\"1N")), 1);
}

TEST_F(PcreMatchTest, EveryCodeOverAllBytes) {
  for (const char code : {'A', 'C', 'E', 'L', 'N', 'P', 'U'}) {
    for (const bool negated : {false, true}) {
      if (negated && code == 'E') continue;
      const std::string pattern = std::string("1") + (negated ? "'" : "") + code;
      std::string all;  // every byte the code admits, in one value
      for (int b = 0; b < 256; ++b) {
        const bool expected = InBuiltinCode(code, b) != negated;
        EXPECT_EQ(Matches(std::string(1, static_cast<char>(b)), pattern), expected) << pattern << " byte " << b;
        if (expected) all += static_cast<char>(b);
      }
      const std::string many = std::string(".") + (negated ? "'" : "") + code;
      EXPECT_TRUE(Matches(all, many)) << many;
      EXPECT_EQ(Matches(all, std::to_string(all.size()) + pattern.substr(1)), true) << pattern;
    }
  }
}

TEST_F(PcreMatchTest, NationalLettersFollowTheInstalledTables) {
  // 0xC0..0xDE are the upper case of 0xE0..0xFE, except 0xD7 and 0xF7.
  NationalTables national = BuiltinNationalTables();
  for (int c = 0xC0; c <= 0xDE; ++c) {
    if (c == 0xD7) continue;
    national.lower[c] = static_cast<uint8_t>(c + 0x20);
    national.upper[c + 0x20] = static_cast<uint8_t>(c);
  }
  static uint8_t tables[kPcreTablesLength];
  BuildPcreTables(tables, national);
  InstallPcreTables(tables);
  InitRegexCache();  // compilations keep the tables they were made with

  for (int b = 0; b < 256; ++b) {
    const bool upper = national.upper[b] == b && national.lower[b] != b;
    const bool lower = national.lower[b] == b && national.upper[b] != b;
    const std::string v(1, static_cast<char>(b));
    EXPECT_EQ(Matches(v, "1A"), upper || lower) << b;
    EXPECT_EQ(Matches(v, "1U"), upper) << b;
    EXPECT_EQ(Matches(v, "1L"), lower) << b;
    EXPECT_EQ(Matches(v, "1'A"), !(upper || lower)) << b;
    EXPECT_EQ(Matches(v, "1C"), InBuiltinCode('C', b)) << b;
    EXPECT_EQ(Matches(v, "1N"), InBuiltinCode('N', b)) << b;
    EXPECT_EQ(Matches(v, "1P"), InBuiltinCode('P', b)) << b;
    EXPECT_TRUE(Matches(v, "1E")) << b;
  }
  EXPECT_TRUE(Matches("D\xE9j\xC0", "4A"));
  // $ZPCRE expressions use the same tables: caseless matching follows them.
  EXPECT_EQ(ZMatch("\xC9t\xE9", "\xE9T\xC9", "I"), 1);
  EXPECT_EQ(ZMatch("\xC9t\xE9", "\xE9T\xC9"), 0);
}

TEST_F(PcreMatchTest, PatternTextsAreCachedApartFromExpressions) {
  EXPECT_TRUE(Matches("123", "3N"));
  EXPECT_EQ(UsedEntries(), 1);
  // The same text as a regular expression: "3N" matches only itself.
  EXPECT_EQ(ZMatch("3N", "3N"), 1);
  EXPECT_EQ(ZMatch("123", "3N"), 0);
  EXPECT_EQ(UsedEntries(), 2);
  // and the pattern entry still holds the pattern.
  EXPECT_TRUE(Matches("123", "3N"));
  EXPECT_FALSE(Matches("3N", "3N"));
  EXPECT_EQ(UsedEntries(), 2);
  bool sawPattern = false;
  for (int i = 0; i < kRegexCacheEntries; ++i) {
    const RegexCacheEntry& e = RegexCacheEntryAt(i);
    if (e.key != nullptr && e.kind == RegexKind::kMPattern) {
      sawPattern = true;
      EXPECT_EQ(std::string(e.key, e.keyLength), "3N");
      EXPECT_EQ(e.options, 0u);
    }
  }
  EXPECT_TRUE(sawPattern);
}

TEST_F(PcreMatchTest, ThePatternTextAfterAValidPatternIsIgnored) {
  EXPECT_TRUE(Matches("5", "1N1'E"));
  EXPECT_TRUE(Matches("5", "1N,junk"));
}

TEST_F(PcreMatchTest, PatternErrors) {
  auto raises = [](const std::string& pattern, ZErrorCode code, const char* place) {
    return RaisesAt([&] { (void)PatternMatch(Str("1"), Str(pattern)); }, code, place);
  };
  EXPECT_TRUE(raises("", ZErrorCode::Syntax, "rt_pcre*929"));
  EXPECT_TRUE(raises("3", ZErrorCode::Syntax, "rt_pcre*929"));
  // Refused by the translator, and by PCRE itself.
  EXPECT_TRUE(raises("32768N", ZErrorCode::PatternLimit, "rt_pcre*917"));
  EXPECT_TRUE(raises("3.1N", ZErrorCode::PatternLimit, "rt_pcre*917"));
  // A refused pattern leaves nothing in the cache.
  EXPECT_EQ(UsedEntries(), 0);
}

// Values so long that pcre_exec would recurse beyond any stack: each
// repetition of a group costs it a level. The answer must still be right.
TEST_F(PcreMatchTest, DeepMatchesNeedNoDeepStack) {
  std::string pairs;
  for (int i = 0; i < 16000; ++i) pairs += "ab";
  EXPECT_TRUE(Matches(pairs, ".\"ab\""));
  EXPECT_TRUE(Matches(pairs, ".(1\"a\",1\"b\")"));
  EXPECT_FALSE(Matches(pairs + "a", ".\"ab\""));
  EXPECT_TRUE(Matches(pairs + "a", ".\"ab\"1\"a\""));
  // Backtracking that grows exponentially is decided in polynomial time.
  const std::string as(40, 'a');
  EXPECT_FALSE(Matches(as + "c", ".(1\"a\",1\"aa\",1\"aaa\").(1\"a\",1\"aa\")1\"b\""));
  EXPECT_TRUE(Matches(as + "b", ".(1\"a\",1\"aa\",1\"aaa\").(1\"a\",1\"aa\")1\"b\""));
}

// The same on a thread whose stack is far smaller than the job's usual one.
TEST_F(PcreMatchTest, DeepMatchesOnASmallStack) {
  struct Work {
    std::string pairs;
    int32_t results[3] = {-1, -1, -1};
  } work;
  for (int i = 0; i < 16000; ++i) work.pairs += "ab";
  EXPECT_TRUE(Matches("ab", ".\"ab\""));  // compiled here, matched there
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* w = static_cast<Work*>(arg);
    StringStackGuard guard;
    w->results[0] = PatternMatch(Str(w->pairs), Str(".\"ab\""));
    w->results[1] = PatternMatch(Str(w->pairs + "b"), Str(".\"ab\""));
    w->results[2] = PatternMatch(Str(w->pairs), Str(".(1\"a\",1\"b\")"));
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(work.results[0], 1);
  EXPECT_EQ(work.results[1], 0);
  EXPECT_EQ(work.results[2], 1);
}

TEST_F(PcreMatchTest, ManyGroupsStillMatch) {
  // 200 literal groups: more than a vector of 149 integers could describe.
  std::string pattern;
  std::string value;
  for (int i = 0; i < 200; ++i) {
    pattern += "1\"x\"";
    value += "x";
  }
  EXPECT_TRUE(Matches(value, pattern));
  EXPECT_FALSE(Matches(value + "x", pattern));
  EXPECT_EQ(ZMatch(value, std::string(200, '(') + "x" + std::string(200, ')') + ".*"), 1);
}

// ---------------------------------------------------------------------------
// $ZPCREMATCH

TEST_F(PcreMatchTest, ZPcreMatchNeedsAMatchOverTheWholeSubject) {
  struct Case {
    std::string subject;
    std::string expression;
    const char* options;
    int32_t result;
  };
  const Case cases[] = {
      {"abc", "a.c", nullptr, 1},
      {"abc", "b", nullptr, 0},
      {"abc", "abc|x", nullptr, 1},
      {"ab", "a|ab", nullptr, 0},  // the first match found is "a"
      {"", "a*", nullptr, 0},      // no empty matches
      {"", "", nullptr, 0},
      {"ABC", "abc", nullptr, 0},
      {"ABC", "abc", "I", 1},
      {"ABC", "abc", "i", 1},
      {"ABC", "abc", "zq!I", 1},  // other letters are ignored
      {"a\nb", "a.b", nullptr, 0},
      {"a\nb", "a.b", "S", 1},
      {"ab", "a b", nullptr, 0},
      {"ab", "a b", "X", 1},
      {"xab", "ab", "A", 0},
      {"abc", "^abc", "B", 0},
      {"abc", "abc$", "E", 0},
      {"abc", "abc$", nullptr, 1},
      {"123", "\\d+", nullptr, 1},
      {"12a", "\\d+", nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZMatch(c.subject, c.expression, c.options), c.result)
        << c.subject << " / " << c.expression << " / " << (c.options ? c.options : "-");
  }
  StringStackGuard guard;
  EXPECT_EQ(FuncZPcreMatch(test::I32(123), Str("\\d{3}"), nullptr), 1);
  EXPECT_EQ(FuncZPcreMatch(Str("aB"), Str("ab"), test::I32(0)), 0);
}

// ---------------------------------------------------------------------------
// $ZPCRESEARCH

TEST_F(PcreMatchTest, ZPcreSearchListsTheMatches) {
  struct Case {
    std::string subject;
    std::string expression;
    const char* options;
    std::string elements;
  };
  const Case cases[] = {
      {"a1b22c333", "\\d+", "G", "1|22|333"},
      {"a1b22c333", "\\d+", nullptr, "1"},
      {"abc", "\\d+", "G", "<empty>"},
      {"abc", "\\d+", nullptr, "<empty>"},
      {"abc", "x*", "G", "<empty>"},      // never an empty match
      {"aaa", "^a", "G", "a"},           // "^" only at the start of the subject
      {"abab", "(?<=a)b", "G", "b|b"},   // the text before the start is seen
      {"aaa", "a+", "U", "a"},
      {"aaa", "a+", "UG", "a|a|a"},
      {"abc\n", "c$", nullptr, "c"},
      {"abc\n", "c$", "D", "<empty>"},
      {"a\nb", "^b", nullptr, "<empty>"},
      {"a\nb", "^b", "M", "b"},
      {"xAy", "a", "I", "A"},
      {"1 2", "\\d", "gb", "1|2"},
      {"ab", "a", "A", "a"},
      {"ba", "a", "A", "<empty>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Search(c.subject, c.expression, c.options), c.elements)
        << c.subject << " / " << c.expression << " / " << (c.options ? c.options : "-");
  }
  // A long match takes the long element header.
  const std::string longText(300, 'q');
  EXPECT_EQ(Search("x" + longText + "x", "q+"), longText);
  // An element is a string even when it looks like a number.
  StringStackGuard guard;
  const ORXValue* list = FuncZPcreSearch(Str("a12"), Str("\\d+"), nullptr);
  EXPECT_EQ(TextOf(list), std::string("\x04\x01" "12", 4));
}

TEST_F(PcreMatchTest, ZPcreSearchResultLimit) {
  // 32,767 one-byte matches need three bytes each.
  const std::string subject(32767, 'a');
  EXPECT_TRUE(RaisesAt([&] { (void)Search(subject, "a", "G"); }, ZErrorCode::MaxString, "rt_pcre*953"));
  EXPECT_EQ(Search(std::string(10922, 'a'), "a", "G").size(), 10922u * 2 - 1);
}

// ---------------------------------------------------------------------------
// $ZPCREREPLACE

TEST_F(PcreMatchTest, ZPcreReplaceReplacesTheFirstOrEveryMatch) {
  struct Case {
    std::string subject;
    std::string expression;
    std::string replacement;
    const char* options;
    std::string result;
  };
  const Case cases[] = {
      {"aaa", "a", "b", nullptr, "baa"},
      {"aaa", "a", "b", "G", "bbb"},
      {"aaa", "^a", "b", "G", "bbb"},  // each rest is a subject of its own
      {"xaa", "^a", "b", "G", "xaa"},
      {"abc", "x", "y", "G", "abc"},
      {"abc", "x", "y", nullptr, "abc"},
      {"abc", "b*", "-", "G", "a-c"},  // no empty matches
      {"a.b.c", "\\.", "", "G", "abc"},
      {"one two", "(\\w+) (\\w+)", "$2 $1", nullptr, "$2 $1"},
      {"one two", "(\\w+) (\\w+)", "$2 $1", "P", "two one"},
      {"ab", "(a)(b)", "$2$1", "P", "ba"},
      {"ab", "(a)b", "x${1}", "P", "xa"},  // the closing brace ends the text
      {"ab", "(a)b", "${1}y", "P", "ay"},
      {"ab", "(a)b", "x$", "P", "x$"},
      {"ab", "(a)b", "$x", "P", "x"},
      {"ab", "(a)b", "$0", "P", "0"},     // group 0 is no reference
      {"ab", "(a)b", "$2", "P", "2"},     // nor is a group the match does not have
      {"ab", "(a)b", "$12", "P", "12"},
      {"ab", "(a)b", "${}z", "P", "{}z"},
      {"ab", "(a)b", "${1z", "P", "{1z"},
      {"ab", "(a)b", "$$1", "P", "$1"},
      {"b", "(a)?(b)", "[$1$2]", "P", "[b]"},  // an unset group inserts nothing
      {"b", "(a)?b", "[$1]", "P", "[1]"},      // group 1 is beyond the count returned
      {"xay", "(a)", "<$1>", "GP", "x<a>y"},
      {"a1b2", "([a-z])(\\d)", "$2$1", "GP", "1a2b"},
      {"ABab", "a", "-", "GI", "-B-b"},
      {"abab", "a", "-", "GA", "-bab"},
      {"line1\nline2", "^l", "L", "GM", "Line1\nLine2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Replace(c.subject, c.expression, c.replacement, c.options), c.result)
        << c.subject << " / " << c.expression << " / " << c.replacement << " / " << (c.options ? c.options : "-");
  }
  StringStackGuard guard;
  EXPECT_EQ(TextOf(FuncZPcreReplace(test::I32(1050), Str("0"), Str("9"), Str("G"))), "1959");
}

TEST_F(PcreMatchTest, ZPcreReplaceResultLimits) {
  const std::string a20k(20000, 'a');
  const std::string x20k(20000, 'x');
  struct Case {
    std::string subject;
    std::string expression;
    std::string replacement;
    const char* options;
    const char* place;
  };
  const Case cases[] = {
      {"xxxa", "(a)", "$1$1" + std::string(32763, 'r'), "P", "rt_pcre*148"},
      {"xa", "a", std::string(32767, 'r'), nullptr, "rt_pcre*400"},
      {std::string(32767, 'a'), "^a", "bb", nullptr, "rt_pcre*412"},
      {"a" + x20k + "a", "a", std::string(13000, 'r'), "G", "rt_pcre*453"},
      {a20k, "a", "bb", "G", "rt_pcre*476"},
      {"a" + std::string(32766, 'x'), "a", "bb", "G", "rt_pcre*499"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(RaisesAt([&] { (void)Replace(c.subject, c.expression, c.replacement, c.options); },
                         ZErrorCode::MaxString, c.place))
        << c.place;
  }
  // Exactly 32,767 bytes is a result.
  EXPECT_EQ(Replace(std::string(32766, 'a'), "^a", "bb").size(), 32767u);
}

// ---------------------------------------------------------------------------
// Errors of the $ZPCRE functions.

TEST_F(PcreMatchTest, BadExpressionsRaisePcreWithTheirDetail) {
  struct Case {
    const char* function;
    const char* place;
  };
  for (const Case& c : {Case{"match", "rt_pcre*554"}, Case{"search", "rt_pcre*633"}, Case{"replace", "rt_pcre*325"}}) {
    for (const std::string& expression : std::vector<std::string>{"(", "a{2,1}", "[a", std::string("a\0b", 3)}) {
      const std::string f = c.function;
      EXPECT_TRUE(RaisesAt(
          [&] {
            if (f == "match") (void)ZMatch("a", expression);
            if (f == "search") (void)Search("a", expression);
            if (f == "replace") (void)Replace("a", expression, "b");
          },
          ZErrorCode::Pcre, c.place))
          << f << " " << expression;
      StringStackGuard guard;
      const std::string zerror = TextOf(GetZError());
      EXPECT_NE(zerror.find("*Err "), std::string::npos) << zerror;
      EXPECT_NE(zerror.find(" symbol #"), std::string::npos) << zerror;
    }
  }
  // PCRE's message and the offset where it stopped.
  EXPECT_TRUE(RaisesAt([] { (void)ZMatch("a", "ab("); }, ZErrorCode::Pcre, "rt_pcre*554"));
  {
    StringStackGuard guard;
    EXPECT_NE(TextOf(GetZError()).find("*Err missing ) symbol #3"), std::string::npos) << TextOf(GetZError());
  }
  // The NUL byte is refused where it stands.
  EXPECT_TRUE(RaisesAt([] { (void)ZMatch("a", std::string("ab\0", 3)); }, ZErrorCode::Pcre, "rt_pcre*554"));
  {
    StringStackGuard guard;
    EXPECT_NE(TextOf(GetZError()).find("*Err binary zero in expression symbol #2"), std::string::npos);
  }
  // PCRE_EXTRA refuses an unknown escape that is otherwise a literal.
  EXPECT_EQ(ZMatch("q", "\\q"), 1);
  EXPECT_TRUE(RaisesAt([] { (void)ZMatch("q", "\\q", "T"); }, ZErrorCode::Pcre, "rt_pcre*554"));
}

TEST_F(PcreMatchTest, AMatchBeyondPcresLimitsIsAnErrorNotANoMatch) {
  const std::string subject = std::string(30, 'a') + "!";
  EXPECT_TRUE(RaisesAt([&] { (void)ZMatch(subject, "(a+)+$"); }, ZErrorCode::Pcre, "rt_pcre*951"));
  {
    StringStackGuard guard;
    EXPECT_NE(TextOf(GetZError()).find("*Err backtracking limit reached"), std::string::npos);
  }
  EXPECT_TRUE(RaisesAt([&] { (void)Search(subject, "(a+)+$"); }, ZErrorCode::Pcre, "rt_pcre*952"));
  EXPECT_TRUE(RaisesAt([&] { (void)Replace(subject, "(a+)+$", "x"); }, ZErrorCode::Pcre, "rt_pcre*954"));
  // A group repeated for each of 32,000 bytes recurses too deep for the stack.
  std::string pairs;
  for (int i = 0; i < 16000; ++i) pairs += "ab";
  EXPECT_TRUE(RaisesAt([&] { (void)ZMatch(pairs, "(?:ab|x)*"); }, ZErrorCode::Pcre, "rt_pcre*951"));
  {
    StringStackGuard guard;
    EXPECT_NE(TextOf(GetZError()).find("*Err recursion limit reached"), std::string::npos);
  }
  // Shallow enough, the same expression matches.
  EXPECT_EQ(ZMatch(pairs.substr(0, 200), "(?:ab|x)*"), 1);
}

TEST_F(PcreMatchTest, CompiledExpressionsAreReusedByTextAndOptions) {
  EXPECT_EQ(ZMatch("abc", "a.c"), 1);
  EXPECT_EQ(Search("abc", "a.c"), "abc");
  EXPECT_EQ(UsedEntries(), 1);
  EXPECT_EQ(ZMatch("ABC", "a.c", "I"), 1);
  EXPECT_EQ(ZMatch("ABC", "a.c", "IG"), 1);  // G and P are no compile options
  EXPECT_EQ(UsedEntries(), 2);
  // The cache holds 32: the least recently used gives way.
  for (int i = 0; i < kRegexCacheEntries; ++i) EXPECT_EQ(ZMatch("k", "k" + std::to_string(i) + "|k"), 1);
  EXPECT_EQ(UsedEntries(), kRegexCacheEntries);
  for (int i = 0; i < kRegexCacheEntries; ++i) {
    const RegexCacheEntry& e = RegexCacheEntryAt(i);
    EXPECT_NE(std::string(e.key, e.keyLength), "a.c");
  }
  EXPECT_EQ(ZMatch("abc", "a.c"), 1);
}

// ---------------------------------------------------------------------------
// From M code.

class PcreMatchRunTest : public test::RunCodeTest {
 protected:
  void SetUp() override {
    test::RunCodeTest::SetUp();
    InstallPcreTables(nullptr);
    InitRegexCache();
  }
  void TearDown() override {
    ReleaseRegexCache();
    test::RunCodeTest::TearDown();
  }
};

TEST_F(PcreMatchRunTest, OperatorAndFunctionsFromALine) {
  EXPECT_EQ(Eval("\"123\"?3N_(\"12\"?3N)_(\"ab1\"?1.A1N)"), "101");
  EXPECT_EQ(Eval("\"123\"'?3N_(\"12\"'?3N)"), "01");
  Run("S P=\"1.3A\",Q=\"1N\" S A=\"ab\"?@P,B=\"abcd\"?@P,C=5?@Q,D=5'?@Q");
  EXPECT_EQ(Var("A") + Var("B") + Var("C") + Var("D"), "1010");
  EXPECT_EQ(Eval("$ZPCREMATCH(\"abc\",\"a.c\")_$ZPCREM(\"ABC\",\"a.c\",\"i\")"), "11");
  EXPECT_EQ(Eval("$LTS($ZPCRESEARCH(\"a1b22c333\",\"\\d+\",\"G\"))_\"/\"_$LTS($ZPCRES(\"a1b22\",\"\\d+\"))"),
            "1,22,333/1");
  EXPECT_EQ(Eval("$ZPCREREPLACE(\"aaa\",\"^a\",\"b\",\"G\")_$ZPCRER(\"ab\",\"(a)(b)\",\"$2$1\",\"P\")"), "bbbba");
  EXPECT_TRUE(RunRaises("S X=$ZPCREMATCH(\"a\",\"(\")", ZErrorCode::Pcre, "rt_pcre*554"));
  EXPECT_TRUE(RunRaises("S P=\"1'E\",X=1?@P", ZErrorCode::Syntax, "rt_pcre*929"));
  EXPECT_TRUE(RunRaises("S P=\"40000N\",X=1?@P", ZErrorCode::PatternLimit, "rt_pcre*917"));
}

}  // namespace
}  // namespace orx
