// The string functions as pure functions over values: $ASCII, $CHAR (plain
// values; references are covered by the M script tests), $FIND, $LENGTH,
// $TRANSLATE, $REVERSE, $EXTRACT and SET $EXTRACT, $PIECE and SET $PIECE,
// $REPLACE. Tables of cases with the boundary positions (zero, negative,
// beyond the end, saturated huge numbers), numbers read as their canonic
// text, the MAXSTRING refusals at their places with nothing pushed, and the
// rule that a result is the only thing a function leaves on the string
// stack.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "core/value_test_support.h"
#include "func/m_error_job_support.h"
#include "func/rt_func_extract.h"
#include "func/rt_func_delimited.h"
#include "func/rt_func_replace.h"
#include "func/rt_func_string.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Dbl;
using test::I32;
using test::I64;
using test::RaisesAt;
using test::Str;
using test::TextOf;

// Omitted argument.
constexpr const ORXValue* kNone = nullptr;

// Joins file and line with a star, giving for example "rt_func_extract*183". ExpectMaxString hands
// this text to RaisesM as the expected place, and the refusal tests also compare it with literals.
std::string PlaceText(const ErrorPlace& p) { return std::string(p.file) + "*" + std::to_string(p.line); }

// A job is made for every case, so that a raise also sets $ECODE.
class StringFunctionsTest : public test::MErrorJobTest {
 protected:
  // f must raise MAXSTRING (M75) at the place, leaving the stack as it was.
  void ExpectMaxString(const std::function<void()>& f, const ErrorPlace& where, const std::string& what) {
    // The string made by PlaceText is a temporary that lives until the whole expression ends, so
    // its c_str() pointer stays valid while RaisesM runs f and compares the place.
    EXPECT_TRUE(RaisesM(f, 75, ZErrorCode::MaxString, PlaceText(where).c_str())) << what;
  }
};

// An int32 result, or a marker when the result is of another kind.
int64_t IntOf(const ORXValue* v) { return IsInt32(v) ? Int32Of(v) : INT64_MIN; }

// ---------------------------------------------------------------------------
// $ASCII, $CHAR, $LENGTH, $FIND

TEST_F(StringFunctionsTest, AsciiGivesTheCodeAtThePositionOrMinusOne) {
  // An omitted position counts as 1: I32(65) is read as "65" and gives '6'. Positions become
  // integers by truncation (2.9 is 2) or from the leading digits of a text ("2nd" is 2), and a
  // position outside the string gives -1. The byte 0xff must come out as 255; read as a signed
  // char it would be -1 and look like "no byte there".
  const struct {
    const char* what;
    const ORXValue* s;
    const ORXValue* p;
    int64_t expected;
  } cases[] = {
      {"empty string", Str(""), kNone, -1},
      {"one byte at 2", Str("a"), I32(2), -1},
      {"number as its text", I32(65), kNone, '6'},
      {"double as canonic text", Dbl(-0.5), kNone, '-'},
      {"canonic text has no leading zero", Dbl(0.5), I32(1), '.'},
      {"last byte", Str("abc"), I32(3), 'c'},
      {"zero", Str("abc"), I32(0), -1},
      {"negative", Str("abc"), I32(-1), -1},
      {"position truncated", Str("abc"), Dbl(2.9), 'b'},
      {"position read from text", Str("abc"), Str("2nd"), 'b'},
      {"huge position saturates", Str("abc"), Dbl(1e20), -1},
      {"huge negative position", Str("abc"), Dbl(-1e20), -1},
      {"high byte unsigned", Str("\xff"), kNone, 255},
      {"zero byte", Str(std::string("\0", 1)), kNone, 0},
  };
  // IntOf turns a result that is not an int32 into INT64_MIN, which no row expects, so a right
  // number of the wrong kind fails too.
  for (const auto& c : cases) EXPECT_EQ(IntOf(FuncAscii(c.s, c.p)), c.expected) << c.what;
}

// Codes outside 0 to 255 add nothing to the result, and the loop also checks how many bytes the
// call leaves on the string stack.
TEST_F(StringFunctionsTest, CharKeepsTheValidCodesOnly) {
  // Expected texts that hold a zero byte are built with an explicit length, since a std::string
  // made from a plain literal would end at the zero. In "numeric interpretation", "65abc" is 65,
  // 66.9 is truncated to 66 and "x" is 0, which is a valid code and yields the third byte.
  const struct {
    const char* what;
    std::vector<const ORXValue*> codes;
    std::string expected;
  } cases[] = {
      {"invalid codes skipped", {I32(65), I32(-1), I32(256), I32(66)}, "AB"},
      {"only invalid codes", {I32(-1), I32(256), Dbl(1e20)}, ""},
      {"zero and 255", {I32(0), I32(255)}, std::string("\0\xff", 2)},
      {"numeric interpretation", {Str("65abc"), Dbl(66.9), Str("x")}, std::string("AB\0", 3)},
      {"int64 out of range", {I64(1LL << 40), I32(67)}, "C"},
  };
  for (const auto& c : cases) {
    // Marked inside the loop, after the arguments were made with the table, so the difference
    // measures FuncChar alone.
    const StringStackMark before = MarkStringStack();
    const ORXValue* result = FuncChar(c.codes.data(), static_cast<uint32_t>(c.codes.size()));
    EXPECT_EQ(TextOf(result), c.expected) << c.what;
    // With no valid code the result must be the shared empty value itself, compared by pointer,
    // and nothing may be pushed.
    if (c.expected.empty()) {
      EXPECT_EQ(result, EmptyValue()) << c.what;
      EXPECT_EQ(MarkStringStack(), before) << c.what;
    } else {
      // A non-empty result begins exactly where the stack ended before the call, so no temporary
      // lies beneath it.
      EXPECT_EQ(ValueBytes(result), before) << c.what;
      // A text takes two bytes on top of its own length: "AB" moves the mark by 4.
      EXPECT_EQ(MarkStringStack(), before + 2 + c.expected.size()) << c.what;
    }
  }
}

// Numbers are measured by their canonic text, so the length depends on how a value is written and
// not on how it is stored.
TEST_F(StringFunctionsTest, LengthCountsBytesAndPieces) {
  EXPECT_EQ(IntOf(FuncLength(Str(""))), 0);
  EXPECT_EQ(IntOf(FuncLength(Str(std::string(kMaxStringLength, 'x')))), kMaxStringLength);
  EXPECT_EQ(IntOf(FuncLength(Dbl(1.5))), 3);       // "1.5"
  EXPECT_EQ(IntOf(FuncLength(Dbl(-0.25))), 4);     // "-.25"
  // A minus sign and eleven digits make 12.
  EXPECT_EQ(IntOf(FuncLength(I64(-10000000000LL))), 12);
  // The count is the number of non-overlapping delimiters plus one. In "aaa" with "aa" the first
  // match uses two bytes and the single "a" left cannot match, so there are 2 pieces; "a::b::"
  // ends in an empty piece and has 3. An empty string still has one piece, but an empty delimiter
  // gives 0 whatever the string is.
  const struct {
    const char* s;
    const char* d;
    int64_t expected;
  } pieces[] = {
      {"a,,b", ",", 3}, {"aaaa", "aa", 3}, {"aaa", "aa", 2}, {"abc", "", 0}, {"", "", 0},
      {"", ",", 1},     {"ab", "abc", 1},  {",", ",", 2},    {"a::b::", "::", 3},
  };
  for (const auto& c : pieces) {
    EXPECT_EQ(IntOf(FuncLengthPieces(Str(c.s), Str(c.d))), c.expected) << c.s << " / " << c.d;
  }
  // A number's canonic text: 1.50 is "1.5".
  EXPECT_EQ(IntOf(FuncLengthPieces(Dbl(1.5), Str("."))), 2);
  // The delimiter may be a number as well: 0 is read as "0", which occurs three times in "1020304"
  // and separates 1, 2, 3 and 4.
  EXPECT_EQ(IntOf(FuncLengthPieces(Str("1020304"), I32(0))), 4);
}

// The result is the 1-based position of the match plus the length of the needle, with 0 for no
// match.
TEST_F(StringFunctionsTest, FindGivesThePositionAfterTheMatch) {
  // In "longer needle" the search from 5 skips the match at 3 and finds the one at 6, so the
  // result is 6 + 2 = 8. A start below 1 counts as 1. An empty needle in a non-empty text gives
  // the start back, even beyond the end (7 for "abc"), while two empty strings with no start give
  // 0.
  const struct {
    const char* what;
    const ORXValue* s;
    const ORXValue* t;
    const ORXValue* start;
    int64_t expected;
  } cases[] = {
      {"empty needle from 7", Str("abc"), Str(""), I32(7), 7},
      {"two empty strings", Str(""), Str(""), kNone, 0},
      {"empty text", Str(""), Str("a"), kNone, 0},
      {"second c", Str("abcabc"), Str("c"), I32(4), 7},
      {"first c", Str("abcabc"), Str("c"), kNone, 4},
      {"longer needle", Str("xxabcab"), Str("ab"), I32(5), 8},
      {"not found", Str("abc"), Str("x"), kNone, 0},
      {"needle longer than text", Str("ab"), Str("abc"), kNone, 0},
      {"start zero is 1", Str("abc"), Str("a"), I32(0), 2},
      {"start negative is 1", Str("abc"), Str(""), I32(-5), 1},
      {"start at the last byte", Str("abc"), Str("c"), I32(3), 4},
      {"start beyond the end", Str("abc"), Str("c"), I32(4), 0},
      {"empty needle beyond the end", Str("abc"), Str(""), I32(5), 5},
      {"huge start", Str("abc"), Str("c"), Dbl(1e20), 0},
      {"huge negative start", Str("abc"), Str("a"), Dbl(-1e20), 2},
      {"numbers as text", I32(12345), I32(34), kNone, 5},
      {"match at the very end", Str("aab"), Str("ab"), kNone, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(IntOf(FuncFind(c.s, c.t, c.start)), c.expected) << c.what;
}

// FindSubstring works on raw bytes and returns a 0-based offset, or -1 for no match. An empty
// needle is also -1 here, unlike $FIND, which answers with the start position.
TEST_F(StringFunctionsTest, FindSubstringFindsTheFirstMatch) {
  // Passes pointer and size separately, so a zero byte is ordinary data and does not end the text.
  const auto find = [](const std::string& text, const std::string& needle) {
    return FindSubstring(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()),
                         reinterpret_cast<const uint8_t*>(needle.data()), static_cast<int64_t>(needle.size()));
  };
  // The attempt at offset 0 agrees for two bytes and fails on the third. The search has to resume
  // at offset 1; continuing after the bytes already compared would miss the match.
  EXPECT_EQ(find("aaab", "aab"), 1);
  EXPECT_EQ(find("abc", ""), -1);
  EXPECT_EQ(find("", "a"), -1);
  EXPECT_EQ(find("ab", "abc"), -1);
  // Both the text and the needle contain a zero byte, so a search that stopped at it would not
  // find offset 1.
  EXPECT_EQ(find(std::string("a\0b", 3), std::string("\0b", 2)), 1);
}

// ---------------------------------------------------------------------------
// $TRANSLATE, $REVERSE

TEST_F(StringFunctionsTest, TranslateMapsDropsAndKeepsBytes) {
  // A byte found in "from" is replaced by the byte at the same index in "to", or dropped when "to"
  // is too short: with "lo" and "L", l becomes L and o disappears, so "hello" gives "heLL". When
  // "from" repeats a byte its first index decides, so "aa" to "xy" maps a to x. In "swap" a
  // replaced byte is not looked up again, otherwise a and b could not change places.
  const struct {
    const char* what;
    const ORXValue* s;
    const ORXValue* from;
    const ORXValue* to;
    std::string expected;
  } cases[] = {
      {"partner or dropped", Str("hello"), Str("lo"), Str("L"), "heLL"},
      {"without to: dropped", Str("hello"), Str("l"), kNone, "heo"},
      {"first occurrence wins", Str("aab"), Str("aa"), Str("xy"), "xxb"},
      {"swap", Str("abba"), Str("ab"), Str("ba"), "baab"},
      {"all dropped", Str("aaa"), Str("a"), kNone, ""},
      {"empty from", Str("abc"), Str(""), Str("x"), "abc"},
      {"empty text", Str(""), Str("a"), Str("b"), ""},
      {"number as canonic text", Dbl(12.5), Str("5"), Str("x"), "12.x"},
      {"high bytes", Str("\x80\xff"), Str("\xff"), Str("\x01"), "\x80\x01"},
  };
  for (const auto& c : cases) {
    // The rows' values already exist at this point, so only what FuncTranslate pushes is counted.
    const StringStackMark before = MarkStringStack();
    const ORXValue* result = FuncTranslate(c.s, c.from, c.to);
    EXPECT_EQ(TextOf(result), c.expected) << c.what;
    // A shortened result gives its dropped bytes back to the stack.
    const size_t used = c.expected.empty() ? 0 : 2 + c.expected.size();
    // "heLL" must take 2 + 4 = 6 bytes, not the 7 that the five bytes of "hello" would need, and a
    // result with everything dropped must take none.
    EXPECT_EQ(static_cast<size_t>(MarkStringStack() - before), used) << c.what;
  }
}

// Numbers are reversed as canonic text and the outcome stays text: 100 gives "001" with its
// leading zeros.
TEST_F(StringFunctionsTest, ReverseReversesTheText) {
  EXPECT_EQ(TextOf(FuncReverse(Str("abc"))), "cba");
  // Compared by pointer: an empty input yields the shared empty value, not a new empty string.
  EXPECT_EQ(FuncReverse(Str("")), EmptyValue());
  EXPECT_EQ(TextOf(FuncReverse(Dbl(-12.5))), "5.21-");
  EXPECT_EQ(TextOf(FuncReverse(I32(100))), "001");
  EXPECT_EQ(StringLength(FuncReverse(Str(std::string(kMaxStringLength, 'r')))), kMaxStringLength);
}

// ---------------------------------------------------------------------------
// $EXTRACT and SET $EXTRACT

TEST_F(StringFunctionsTest, ExtractTakesTheRangeInsideTheString) {
  const ORXValue* s = Str("abcd");
  // Omitting "to" asks for the single byte at "from", and omitting both asks for the first byte. A
  // "from" below 1 is therefore treated in two ways: alone it selects nothing, but in a range it
  // counts as 1, so 0 to 2 gives "ab". A "to" beyond the end is cut to the length, and huge
  // doubles saturate instead of wrapping to a small position.
  const struct {
    const char* what;
    const ORXValue* s;
    const ORXValue* from;
    const ORXValue* to;
    std::string expected;
  } cases[] = {
      {"first byte", s, kNone, kNone, "a"},
      {"first of empty", Str(""), kNone, kNone, ""},
      {"from 0 to 2", s, I32(0), I32(2), "ab"},
      {"3 to 9", s, I32(3), I32(9), "cd"},
      {"one position", s, I32(2), kNone, "b"},
      {"last position", s, I32(4), kNone, "d"},
      {"beyond the end", s, I32(5), kNone, ""},
      {"zero", s, I32(0), kNone, ""},
      {"negative", s, I32(-1), kNone, ""},
      {"to before from", Str("abc"), I32(2), I32(1), ""},
      {"negative from", s, I32(-5), I32(2), "ab"},
      {"to zero", s, I32(0), I32(0), ""},
      {"start beyond the end", s, I32(5), I32(9), ""},
      {"huge to", s, I32(1), Dbl(1e20), "abcd"},
      {"both huge", s, Dbl(-1e20), Dbl(1e20), "abcd"},
      {"huge from", s, Dbl(1e20), kNone, ""},
      {"huge from and to", s, Dbl(1e20), Dbl(1e20), ""},
      {"positions from text", s, Str("2x"), Str("3.9"), "bc"},
      {"number as canonic text", Dbl(-12.5), I32(2), I32(3), "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(FuncExtract(c.s, c.from, c.to)), c.expected) << c.what;
}

// Turns the 1-based, inclusive positions of SET $EXTRACT into the 0-based start and the length
// that FuncExtractSet takes. A result of 0 means that the positions select nothing.
TEST_F(StringFunctionsTest, ExtractSetRangeGivesStartAndLength) {
  // Positions 2 to 4 become start 1 and length 3; -3 to 2 is first raised to 1 to 2 and becomes
  // start 0 and length 2. At the extremes, 1e20 alone saturates to position INT32_MAX, hence start
  // INT32_MAX - 1, and the full range has length INT32_MAX, so both still fit an int32.
  const struct {
    const char* what;
    const ORXValue* from;
    const ORXValue* to;
    int32_t result;
    int32_t start;
    int32_t length;
  } cases[] = {
      {"one position", I32(5), kNone, 1, 4, 1},
      {"position zero: none", I32(0), kNone, 0, 0, 0},
      {"negative: none", I32(-3), kNone, 0, 0, 0},
      {"range", I32(2), I32(4), 1, 1, 3},
      {"from below 1 counts as 1", I32(-3), I32(2), 1, 0, 2},
      {"to before from: none", I32(3), I32(2), 0, 0, 0},
      {"to zero: none", I32(0), I32(0), 0, 0, 0},
      {"huge range saturates", Dbl(-1e20), Dbl(1e20), 1, 0, INT32_MAX},
      {"largest position", Dbl(1e20), kNone, 1, INT32_MAX - 1, 1},
  };
  for (const auto& c : cases) {
    int32_t start = 0;
    int32_t length = 0;
    EXPECT_EQ(ExtractSetRange(c.from, c.to, &start, &length), c.result) << c.what;
    // Start and length are compared only when there is a range; a row without one is judged by the
    // result 0 alone.
    if (c.result == 1) {
      EXPECT_EQ(start, c.start) << c.what;
      EXPECT_EQ(length, c.length) << c.what;
    }
  }
}

TEST_F(StringFunctionsTest, ExtractSetReplacesOrPads) {
  // Start is 0-based here. A start past the end is reached by padding: "ab" with start 4 gets two
  // spaces before the z. A length reaching past the end is cut to the bytes present, so "abc" from
  // 1 for 98 replaces "bc". With INT32_MAX as the length, start + length no longer fits an int32,
  // and the result must still be "aQ".
  const struct {
    const char* what;
    const ORXValue* old;
    int32_t start;
    int32_t length;
    const ORXValue* replacement;
    std::string expected;
  } cases[] = {
      {"padded with spaces", Str("ab"), 4, 1, Str("z"), "ab  z"},
      {"first byte", Str("abc"), 0, 1, Str("Z"), "Zbc"},
      {"middle range", Str("abcdef"), 1, 2, Str(""), "adef"},
      {"range cut at the end", Str("abc"), 1, 98, Str("T"), "aT"},
      {"undefined old", Str(""), 2, 1, Str("c"), "  c"},
      {"right after the end", Str("ab"), 2, 1, Str("c"), "abc"},
      {"longer replacement", Str("abc"), 1, 1, Str("XYZ"), "aXYZc"},
      {"whole value emptied", Str("abc"), 0, 3, Str(""), ""},
      {"numbers as text", Dbl(1.25), 0, 1, I32(7), "7.25"},
      {"huge length", Str("abc"), 1, INT32_MAX, Str("Q"), "aQ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextOf(FuncExtractSet(c.old, c.start, c.length, c.replacement)), c.expected) << c.what;
  }
  // The longest string is allowed.
  EXPECT_EQ(StringLength(FuncExtractSet(Str("a"), kMaxStringLength - 1, 1, Str("z"))), kMaxStringLength);
}

// Two places can raise: one when the start lies at or past the end of the old value, the other
// when the replaced range lies inside it.
TEST_F(StringFunctionsTest, ExtractSetRefusesResultsOverTheLimit) {
  // The places are pinned to literal text because the cases below take both the expected place and
  // its name from the same constants.
  EXPECT_EQ(PlaceText(place::ExtractSetPaddedTooLong), "rt_func_extract*183");
  EXPECT_EQ(PlaceText(place::ExtractSetTooLong), "rt_func_extract*206");
  const ORXValue* full = Str(std::string(kMaxStringLength, 'f'));
  const ORXValue* ab = Str("ab");
  const ORXValue* z = Str("z");
  const ORXValue* zz = Str("zz");
  // The largest start that ExtractSetRange can give; start plus one byte is exactly INT32_MAX,
  // still a valid int32 but far over the limit.
  ExpectMaxString([&] { (void)FuncExtractSet(ab, INT32_MAX - 1, 1, z); }, place::ExtractSetPaddedTooLong,
                  "the largest position");
  // As the start is 0-based, the new byte would be byte kMaxStringLength + 1. One position less is
  // the longest allowed result, checked in the test before this one.
  ExpectMaxString([&] { (void)FuncExtractSet(ab, kMaxStringLength, 1, z); }, place::ExtractSetPaddedTooLong,
                  "one byte too far");
  // No space has to be added here, since the old value ends exactly at the start, yet the refusal
  // comes from the same place as for padding.
  ExpectMaxString([&] { (void)FuncExtractSet(full, kMaxStringLength, 1, z); }, place::ExtractSetPaddedTooLong,
                  "appended to the longest");
  // The value loses one byte and gains two, ending at kMaxStringLength + 1.
  ExpectMaxString([&] { (void)FuncExtractSet(full, 5, 1, zz); }, place::ExtractSetTooLong,
                  "one byte replaced by two");
  // The replacement fits by itself; the "b" kept after it is the byte too many.
  ExpectMaxString([&] { (void)FuncExtractSet(ab, 0, 1, full); }, place::ExtractSetTooLong,
                  "longest replacement before a kept byte");
}

// ---------------------------------------------------------------------------
// $PIECE and SET $PIECE

TEST_F(StringFunctionsTest, PieceTakesPiecesFromTo) {
  const ORXValue* s = Str("a^b^c");
  const ORXValue* caret = Str("^");
  // As with $EXTRACT, a position below 1 selects nothing alone but counts as 1 in a range.
  // Delimiters are matched from the left without overlap: in "a^^^b" the first two carets form
  // "^^" and the third belongs to piece 2, "^b". In "largest positions" the upper bound is one
  // more than INT32_MAX and has to saturate. Numbers are split as text, so 1.25 with delimiter 2
  // gives "1.".
  const struct {
    const char* what;
    const ORXValue* s;
    const ORXValue* d;
    const ORXValue* from;
    const ORXValue* to;
    std::string expected;
  } cases[] = {
      {"first piece", s, caret, kNone, kNone, "a"},
      {"2 to 9", s, caret, I32(2), I32(9), "b^c"},
      {"m zero", Str("a^b"), caret, I32(0), kNone, ""},
      {"0 to 1", Str("a^b"), caret, I32(0), I32(1), "a"},
      {"-1 to 2", s, caret, I32(-1), I32(2), "a^b"},
      {"beyond the pieces", s, caret, I32(4), kNone, ""},
      {"to before from", s, caret, I32(3), I32(2), ""},
      {"last piece", s, caret, I32(3), I32(3), "c"},
      {"empty delimiter", s, Str(""), kNone, kNone, ""},
      {"empty string", Str(""), caret, kNone, kNone, ""},
      {"no delimiter in s", Str("abc"), caret, I32(1), kNone, "abc"},
      {"empty pieces", Str("a^^b"), caret, I32(2), kNone, ""},
      {"trailing empty piece", Str("a^"), caret, I32(2), kNone, ""},
      {"two-byte delimiter", Str("a^^b"), Str("^^"), I32(2), kNone, "b"},
      {"non-overlapping", Str("a^^^b"), Str("^^"), I32(2), kNone, "^b"},
      {"long delimiter range", Str("x::y::z"), Str("::"), I32(2), I32(3), "y::z"},
      {"huge from", s, caret, Dbl(1e20), kNone, ""},
      {"saturated range", s, caret, Dbl(-1e20), Dbl(1e20), "a^b^c"},
      {"largest positions", s, caret, I32(INT32_MAX), Dbl(2147483648.0), ""},
      {"numbers as text", Dbl(1.25), I32(2), I32(1), kNone, "1."},
      {"positions from text", s, caret, Str("2"), Str("3rd"), "b^c"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(FuncPiece(c.s, c.d, c.from, c.to)), c.expected) << c.what;
}

TEST_F(StringFunctionsTest, PieceSetRebuildsTheValue) {
  // "skip" is the number of pieces kept in front and "count" the number replaced. Missing
  // delimiters are added first: "a,b" has one, skip 4 needs four, so three more are appended
  // before Q. With an empty delimiter the old value is a single piece: skip 0 replaces it, and a
  // larger skip appends to it without padding, even for INT32_MAX - 1. A count of INT32_MAX
  // replaces through the end, though skip + count exceeds an int32.
  const struct {
    const char* what;
    const char* old;
    const char* d;
    int32_t skip;
    int32_t count;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"piece 4 of a", "a", "^", 3, 1, "d", "a^^^d"},
      {"empty last piece survives", "a^b^", "^", 1, 1, "X", "a^X^"},
      {"undefined variable", "", ",", 1, 1, "5", ",5"},
      {"first piece", "a,b,c", ",", 0, 1, "Z", "Z,b,c"},
      {"two pieces", "a,b,c,d", ",", 1, 2, "Q", "a,Q,d"},
      {"past the end", "a,b", ",", 4, 2, "Q", "a,b,,,Q"},
      {"last piece", "a,b", ",", 1, 1, "Q", "a,Q"},
      {"range past the end", "a,b,c", ",", 1, INT32_MAX, "Q", "a,Q"},
      {"empty delimiter, first", "abc", "", 0, 1, "z", "z"},
      {"empty delimiter, second", "abc", "", 1, 1, "z", "abcz"},
      {"empty delimiter, huge skip", "abc", "", INT32_MAX - 1, 1, "z", "abcz"},
      {"two-byte delimiter padded", "a", "^^", 2, 1, "d", "a^^^^d"},
      {"two-byte delimiter emptied", "a::b::c", "::", 1, 1, "", "a::::c"},
      {"everything emptied", "", ",", 0, 1, "", ""},
      {"ends with a delimiter", "a,", ",", 0, 1, "x", "x,"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextOf(FuncPieceSet(Str(c.old), Str(c.d), c.skip, c.count, Str(c.replacement))), c.expected)
        << c.what;
  }
  // Old value, delimiter and replacement are joined as text: "1.5" split at the point, with its
  // second piece replaced by "75".
  EXPECT_EQ(TextOf(FuncPieceSet(Dbl(1.5), Str("."), 1, 1, I32(75))), "1.75");
}

// The result is checked part by part from the left, and the refusal names the part that no longer
// fits: padding delimiters, new piece, closing delimiter or rest of the old value.
TEST_F(StringFunctionsTest, PieceSetRefusesResultsOverTheLimit) {
  EXPECT_EQ(PlaceText(place::PieceSetTooLong3), "rt_func_piece*136");
  EXPECT_EQ(PlaceText(place::PieceSetTooLong6), "rt_func_piece*210");
  // One byte short of the limit, so that a single further byte fits and a second one does not.
  const std::string almost(kMaxStringLength - 1, 'n');
  const ORXValue* comma = Str(",");
  const ORXValue* a = Str("a");
  const ORXValue* z = Str("z");
  const ORXValue* twoCarets = Str("^^");
  const ORXValue* oneTwo = Str("a,b");
  const ORXValue* oneTwoTwo = Str("a,bb");
  const ORXValue* almostFull = Str(almost);
  const ORXValue* full = Str(almost + "n");
  // The number of delimiters alone is near INT32_MAX, so the refusal has to come before they are
  // written.
  ExpectMaxString([&] { (void)FuncPieceSet(a, comma, INT32_MAX - 1, 1, z); }, place::PieceSetTooLong3,
                  "delimiters up to the largest piece");
  // 20000 delimiters of two bytes need 40000 bytes; the limit applies to the bytes, not to the
  // number of delimiters.
  ExpectMaxString([&] { (void)FuncPieceSet(a, twoCarets, 20000, 1, z); }, place::PieceSetTooLong3,
                  "two-byte delimiters");
  // "a" and one comma take 2 bytes and the new piece kMaxStringLength - 1, which is one byte over.
  ExpectMaxString([&] { (void)FuncPieceSet(a, comma, 1, 1, almostFull); }, place::PieceSetTooLong4,
                  "the new piece after one delimiter");
  // The new first piece fills the string exactly, so the comma before the kept "b" is the first
  // byte that does not fit.
  ExpectMaxString([&] { (void)FuncPieceSet(oneTwo, comma, 0, 1, full); }, place::PieceSetTooLong5,
                  "the closing delimiter");
  // The new piece and its comma reach exactly kMaxStringLength, so both pass their checks and only
  // the kept "bb" is refused.
  ExpectMaxString([&] { (void)FuncPieceSet(oneTwoTwo, comma, 0, 1, almostFull); }, place::PieceSetTooLong6,
                  "the rest of the old value");
  // Exactly the longest string works.
  EXPECT_EQ(StringLength(FuncPieceSet(Str("a,b"), comma, 0, 1, Str(std::string(kMaxStringLength - 2, 'n')))),
            kMaxStringLength);
}

// ---------------------------------------------------------------------------
// $REPLACE

TEST_F(StringFunctionsTest, ReplaceReplacesTheMatches) {
  // The start is where searching begins, and the bytes before it stay in the result: "aaaa" from 3
  // gives "aabb". A count of -1 means no limit, while 0 and -2 replace nothing. After a match the
  // search goes on behind it, so "aaaa" holds two "aa"; after a failed attempt it moves on by one
  // byte, so "aaab" still matches "aab" at its second byte.
  const struct {
    const char* what;
    const ORXValue* s;
    const ORXValue* f;
    const ORXValue* r;
    const ORXValue* start;
    const ORXValue* count;
    const ORXValue* nocase;
    std::string expected;
  } cases[] = {
      {"no match", Str("xab"), Str("abc"), Str("Q"), kNone, kNone, kNone, "xab"},
      {"nocase, all", Str("aAa"), Str("a"), Str("b"), I32(1), I32(-1), I32(1), "bbb"},
      {"exact case", Str("aAa"), Str("a"), Str("b"), kNone, kNone, kNone, "bAb"},
      {"nocase off", Str("aAa"), Str("a"), Str("b"), kNone, kNone, I32(0), "bAb"},
      {"nocase longer needle", Str("xABcab"), Str("aB"), Str("-"), kNone, kNone, Str("1"), "x-c-"},
      {"start at the last byte", Str("abc"), Str("c"), Str("x"), I32(3), kNone, kNone, "abx"},
      {"start beyond the end", Str("abc"), Str("c"), Str("x"), I32(4), kNone, kNone, "abc"},
      {"huge start", Str("abc"), Str("c"), Str("x"), Dbl(1e20), kNone, kNone, "abc"},
      {"start keeps the bytes before", Str("aaaa"), Str("a"), Str("b"), I32(3), kNone, kNone, "aabb"},
      {"start below 1", Str("aa"), Str("a"), Str("b"), I32(-7), kNone, kNone, "bb"},
      {"count 2", Str("aaaa"), Str("a"), Str("b"), kNone, I32(2), kNone, "bbaa"},
      {"count 0", Str("aaaa"), Str("a"), Str("b"), kNone, I32(0), kNone, "aaaa"},
      {"count -2", Str("aaaa"), Str("a"), Str("b"), kNone, I32(-2), kNone, "aaaa"},
      {"huge count", Str("aaaa"), Str("a"), Str("b"), kNone, Dbl(1e20), kNone, "bbbb"},
      {"match inside an attempt", Str("aaab"), Str("aab"), Str("X"), kNone, kNone, kNone, "aX"},
      {"non-overlapping", Str("aaaa"), Str("aa"), Str("b"), kNone, kNone, kNone, "bb"},
      {"match needs all of f", Str("xa"), Str("ab"), Str("Q"), kNone, kNone, kNone, "xa"},
      {"empty replacement", Str("a,b,c"), Str(","), Str(""), kNone, kNone, kNone, "abc"},
      {"everything removed", Str("aa"), Str("a"), Str(""), kNone, kNone, kNone, ""},
      {"empty s", Str(""), Str("a"), Str("b"), kNone, kNone, kNone, ""},
      {"empty f", Str("abc"), Str(""), Str("b"), kNone, kNone, kNone, "abc"},
      {"numbers as text", Dbl(-12.5), I32(2), I32(9), kNone, kNone, kNone, "-19.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextOf(FuncReplace(c.s, c.f, c.r, c.start, c.count, c.nocase)), c.expected) << c.what;
  }
}

// Three places can refuse, depending on which part overflows: the bytes between matches, a
// replacement, or the rest after the last match.
TEST_F(StringFunctionsTest, ReplaceRefusesResultsOverTheLimit) {
  EXPECT_EQ(PlaceText(place::ReplaceTooLong2), "rt_func_replace*169");
  const ORXValue* a = Str("a");
  const ORXValue* aa = Str("aa");
  const ORXValue* big = Str(std::string(20000, 'r'));
  const ORXValue* part = Str(std::string(16000, 'r'));
  const std::string bees(20000, 'b');
  // A match at either end with 20000 other bytes between them; oneMatch lacks the second, so the
  // same bytes become the rest after the last match.
  const ORXValue* twoMatches = Str("a" + bees + "a");
  const ORXValue* oneMatch = Str("a" + bees);
  // The first replacement fits with 20000 bytes; the second would bring the result to 40000.
  ExpectMaxString([&] { (void)FuncReplace(aa, a, big, kNone, kNone, kNone); }, place::ReplaceTooLong3,
                  "the second replacement");
  // 16000 bytes of replacement plus the 20000 copied before the second match make 36000, so the
  // refusal comes before that match is replaced.
  ExpectMaxString([&] { (void)FuncReplace(twoMatches, a, part, kNone, kNone, kNone); }, place::ReplaceTooLong2,
                  "the bytes before the second match");
  // The sum is again 36000, but no match follows, so the bytes are copied as the rest and another
  // place is named.
  ExpectMaxString([&] { (void)FuncReplace(oneMatch, a, part, kNone, kNone, kNone); }, place::ReplaceTooLong4,
                  "the rest after the last match");
  // Up to the limit itself works, and a count stops before the limit.
  EXPECT_EQ(StringLength(FuncReplace(Str("aa"), Str("a"), Str(std::string(16383, 'r')), kNone, kNone, kNone)),
            32766);
  // With a count of 1 only the first "a" is replaced: 20000 bytes plus the kept "a". The same
  // arguments without a count were refused above.
  EXPECT_EQ(StringLength(FuncReplace(aa, a, big, kNone, I32(1), kNone)), 20001);
}

TEST_F(StringFunctionsTest, ReplaceOnAFullStackRaisesStringStackAndLeavesItAsItWas) {
  // Taken before anything is made, so that the restore at the end also frees the block that fills
  // the stack.
  const StringStackMark start = MarkStringStack();
  const ORXValue* s = Str(std::string(100, 'a'));
  const ORXValue* f = Str("a");
  const ORXValue* r = Str("bb");
  // Leave room for less than the 200-byte result.
  (void)StringStackAlloc(static_cast<size_t>(gStringStack.limit - gStringStack.top) - 150);
  // Taken after the filling block, so it shows whether the failed call gave back whatever it had
  // reserved.
  const StringStackMark before = MarkStringStack();
  // The result would have 200 bytes, well under the string limit but more than the 150 left, so
  // the error is the stack's and not MAXSTRING.
  EXPECT_TRUE(RaisesAt([&] { (void)FuncReplace(s, f, r, kNone, kNone, kNone); }, ZErrorCode::StringStack,
                       PlaceText(place::StringStackFull).c_str()));
  EXPECT_EQ(MarkStringStack(), before);
  // A result that fits is still written there.
  EXPECT_EQ(TextOf(FuncReplace(s, f, Str(""), kNone, I32(60), kNone)), std::string(40, 'a'));
  // Gives back the filling block, which would otherwise leave almost no room on the stack.
  RestoreStringStack(start);
}

// ---------------------------------------------------------------------------
// What is left on the string stack.

TEST_F(StringFunctionsTest, TheResultIsTheOnlyPush) {
  // The arguments are made once, before the loop, so the marks in the loop see only what the calls
  // push.
  const ORXValue* s = Str("alpha,beta,gamma");
  const ORXValue* comma = Str(",");
  const ORXValue* semicolon = Str(";");
  const ORXValue* letter = Str("B");
  const ORXValue* two = Str("2");  // read as a number on each call
  const ORXValue* three = Str("3");
  // The lambdas capture the values above by reference and run only in the loop below, while those
  // locals still exist. The rows are chosen to give a number or a non-empty text, because an empty
  // result can be the shared empty value, which is not on the stack.
  const struct {
    const char* what;
    std::function<const ORXValue*()> call;
  } cases[] = {
      {"$PIECE", [&] { return FuncPiece(s, comma, two, three); }},
      {"$EXTRACT", [&] { return FuncExtract(s, two, three); }},
      {"$FIND", [&] { return FuncFind(s, comma, two); }},
      {"$ASCII", [&] { return FuncAscii(s, two); }},
      {"$LENGTH", [&] { return FuncLengthPieces(s, comma); }},
      {"$TRANSLATE", [&] { return FuncTranslate(s, comma, three); }},
      {"$REPLACE", [&] { return FuncReplace(s, comma, semicolon, two, three, two); }},
      {"SET $PIECE", [&] { return FuncPieceSet(s, comma, 1, 1, letter); }},
      {"SET $EXTRACT", [&] { return FuncExtractSet(s, 0, 5, letter); }},
  };
  for (const auto& c : cases) {
    const StringStackMark before = MarkStringStack();
    const ORXValue* result = c.call();
    // The result must start at the old mark, so a number converted from "2" or "3" may not remain
    // beneath it. This holds for the int results of $FIND, $ASCII and $LENGTH as well.
    EXPECT_EQ(ValueBytes(result), before) << c.what;
    // The result must also end at the new mark, so nothing is left above it.
    EXPECT_EQ(ValueBytes(result) + ValueSize(result), MarkStringStack()) << c.what;
    // Drops the result, so the next row starts from the same mark.
    RestoreStringStack(before);
  }
}

}  // namespace
}  // namespace orx
