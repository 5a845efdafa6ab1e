// Keyword, name and label tests, and the run-time readers of routine, label
// and entry references in text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/orx_parser_utils.h"
#include "compiler_test_support.h"

namespace orx::test {
namespace {

// Table-driven checks of the parser's smallest readers, in two groups. The scanners return how
// many leading characters match and leave the rest unread, while the validity checks judge a whole
// value. The run-time readers split a reference text into its parts and hand each part back
// through a pointer, with null for a part that is absent. One table of entry references drives
// both the reader with four outputs and the one that fills a binary record, so the two must agree
// case by case.
class ParserUtilsTest : public CompilerTest {};

TEST_F(ParserUtilsTest, MatchKeyword) {
  struct Case {
    const char* text;
    const char* word;
    // The test passes a null abbreviation with length 0, so the word alone can match: "$ZTS" gives
    // -1 for "$ZT".
    const char* abbreviation;  // null: none
    // The number of characters matched, blank or punctuation behind not included, or -1 for no
    // match. "WRITE:X" gives 5, not 6.
    int64_t expected;
  };
  const Case cases[] = {
      {"WRITE 1", "WRITE", "W", 5},
      {"write 1", "WRITE", "W", 5},      // case of letters ignored
      {"WrItE", "WRITE", "W", 5},        // the word takes all characters
      {"W 1", "WRITE", "W", 1},
      {"w", "WRITE", "W", 1},
      {"WRITE:X", "WRITE", "W", 5},      // punctuation behind
      {"W:X", "WRITE", "W", 1},
      {"WRITE\t1", "WRITE", "W", 5},     // TAB is a blank
      {"W\xA0", "WRITE", "W", 1},        // 0xA0 is a blank
      {"WR", "WRITE", "W", -1},          // neither: a letter behind W
      {"WRITEX", "WRITE", "W", -1},
      {"W1", "WRITE", "W", -1},          // a digit behind
      {"W\"a\"", "WRITE", "W", -1},      // the quote is in no class
      {"W;", "WRITE", "W", -1},          // the semicolon is in no class
      {"$ZTS", "$ZT", nullptr, -1},      // not $ZT followed by S
      {"$ZT", "$ZT", nullptr, 3},
      {"ZTRAP", "ZTRAP", "ZT", 5},
      {"ZT", "ZTRAP", "ZT", 2},          // the word first, then the abbreviation
      {"ZTR", "ZTRAP", "ZT", -1},
      {"", "WRITE", "W", -1},
      {"HALT", "HALT", "H", 4},
  };
  for (const Case& c : cases) {
    const int64_t n = static_cast<int64_t>(std::strlen(c.text));
    // The length of the abbreviation is taken only when there is one, because strlen of a null
    // pointer is undefined.
    const int64_t got =
        MatchKeyword(Bytes(c.text), n, c.word, static_cast<int64_t>(std::strlen(c.word)),
                     c.abbreviation,
                     c.abbreviation ? static_cast<int64_t>(std::strlen(c.abbreviation)) : 0);
    EXPECT_EQ(got, c.expected) << c.text << " / " << c.word;
  }
  // Only the characters available count: "WRITE" cut to "WRI" matches nothing.
  EXPECT_EQ(MatchKeyword(Bytes("WRITE"), 3, "WRITE", 5, "W", 1), -1);
  // With length 1 the "+" is not offered, so the abbreviation ends at the end of the text and
  // matches.
  EXPECT_EQ(MatchKeyword(Bytes("W+"), 1, "WRITE", 5, "W", 1), 1);
}

// Both scanners take the longest fitting prefix and cap it at 31 characters. They differ on a
// leading digit: "1A" is 0 characters of a name but 2 of a label. A result below the text length
// is no error, as in "AB(1)", which gives 2.
TEST_F(ParserUtilsTest, ScanNameAndLabel) {
  struct Case {
    std::string text;
    int64_t name;
    int64_t label;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"%", 1, 1},
      {"%%", 1, 1},
      {"A1", 2, 2},
      {"%ZFUNC", 6, 6},
      {"%1", 2, 2},
      {"1A", 0, 2},
      {"10", 0, 2},
      {"A_B", 1, 1},
      {"AB(1)", 2, 2},
      {"_A", 0, 0},
      {"\xC4X", 0, 0},  // letters are ASCII only
      {std::string(40, 'Z'), 31, 31},
      {"%" + std::string(40, '9'), 31, 31},
  };
  for (const Case& c : cases) {
    const int64_t n = static_cast<int64_t>(c.text.size());
    EXPECT_EQ(ScanName(Bytes(c.text), n), c.name) << c.text;
    EXPECT_EQ(ScanLabel(Bytes(c.text), n), c.label) << c.text;
  }
}

// The whole text must be a name, unlike with ScanName: "A_B" scans as 1 character but is invalid
// here, and 32 letters are refused rather than cut to 31. The empty text counts as valid although
// ScanName finds 0 characters in it.
TEST_F(ParserUtilsTest, IsValidName) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},  {"%", true},   {"A1", true},   {"%ZFUNC", true},
      {"1A", false}, {"A_B", false}, {"A B", false}, {"%%", false},
      {std::string(31, 'N'), true}, {std::string(32, 'N'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidName(Str(c.text)), c.valid) << c.text;
}

// Numbers are judged by their text: the double 12 reads "12" and passes, while 1.5 fails on its
// point and -1 on its sign.
TEST_F(ParserUtilsTest, IsValidLabel) {
  struct Case {
    const char* what;
    const ORXValue* value;
    bool valid;
  };
  const Case cases[] = {
      {"integer 12", PushInt32(12), true},
      {"int64 123456789012", PushInt64(123456789012LL), true},
      {"%", Str("%"), true},
      {"%1", Str("%1"), true},
      {"0A", Str("0A"), true},
      {"empty", Str(""), true},
      {"double 1.5 (text 1.5)", MakeDoubleValue(1.5), false},
      {"double 12 (text 12)", MakeDoubleValue(12.0), true},
      {"integer -1", PushInt32(-1), false},
      {"A+1", Str("A+1"), false},
      {"31 characters", Str("%" + std::string(30, '7')), true},
      {"32 characters", Str("%" + std::string(31, '7')), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidLabel(c.value), c.valid) << c.what;
}

// ---------------------------------------------------------------------------
// Run-time readers. "-" stands for a null output.

std::string Shown(const ORXValue* v) { return v == nullptr ? "-" : TextOf(v); }

// A result of 1 can come with both outputs null, as for the empty text. Callers therefore have to
// look at the routine output as well as at the result.
TEST_F(ParserUtilsTest, ParseRoutineRefText) {
  struct Case {
    std::string text;
    int result;
    const char* environment;
    const char* routine;
  };
  const Case cases[] = {
      {"", 1, "-", "-"},
      {"ABC", 1, "-", "ABC"},
      {"%RT1", 1, "-", "%RT1"},
      {"|\"USER\"|ABC", 1, "USER", "ABC"},
      {"[\"USER\"]ABC", 1, "USER", "ABC"},
      {"|\"\"|ABC", 1, "", "ABC"},            // an empty environment name
      {"|USER|ABC", 0, "-", "-"},             // the quotes are required
      {"[\"USER\"|ABC", 0, "-", "-"},         // "[" closes with "]"
      {"|\"USER\"]ABC", 0, "-", "-"},
      {"|\"USER\"|", 0, "-", "-"},            // no routine
      {"|\"US-ER\"|ABC", 0, "-", "-"},        // not a name
      {"|\"USER", 0, "-", "-"},
      {"|", 0, "-", "-"},
      {"AB C", 0, "-", "-"},                  // exactly one name
      {"1AB", 0, "-", "-"},
      {std::string(31, 'R'), 1, "-", "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR"},
      {std::string(32, 'R'), 0, "-", "-"},
  };
  for (const Case& c : cases) {
    // The starting value reads "0", which no row expects, so an output that the reader leaves
    // alone fails the comparison, on the failing rows too.
    const ORXValue* env = PushInt32(0);  // must be overwritten
    const ORXValue* routine = PushInt32(0);
    const int got = ParseRoutineRefText(Bytes(c.text), static_cast<int64_t>(c.text.size()), &env,
                                        &routine);
    EXPECT_EQ(got, c.result) << c.text;
    // An empty environment name and no environment are different answers: the first shows as "",
    // the second as "-".
    EXPECT_EQ(Shown(env), c.environment) << c.text;
    EXPECT_EQ(Shown(routine), c.routine) << c.text;
  }
}

TEST_F(ParserUtilsTest, ParseLabelRefText) {
  struct Case {
    std::string text;
    int result;
    const char* label;
    const char* environment;
    const char* routine;
  };
  const Case cases[] = {
      {"LAB", 1, "LAB", "-", "-"},
      {"10", 1, "10", "-", "-"},
      {"%", 1, "%", "-", "-"},
      {"LAB^RTN", 1, "LAB", "-", "RTN"},
      {"LAB^|\"NS\"|RTN", 1, "LAB", "NS", "RTN"},
      {"LAB^", 1, "LAB", "-", "-"},          // the empty routine reference
      {"^RTN", 0, "-", "-", "-"},            // a label is required
      {"", 0, "-", "-", "-"},
      {"LAB+1", 0, "-", "-", "-"},
      {"LAB RTN", 0, "-", "-", "-"},
      {"LAB^R X", 0, "-", "-", "-"},
      {std::string(32, 'L'), 0, "-", "-", "-"},
  };
  for (const Case& c : cases) {
    // The pointers start without a value, so the reader has to set all three even when it returns
    // 0, since the checks below read them in either case. In "LAB^R X" the label was readable, yet
    // it must come back null.
    const ORXValue *label, *env, *routine;
    EXPECT_EQ(ParseLabelRefText(Str(c.text), &label, &env, &routine), c.result) << c.text;
    EXPECT_EQ(Shown(label), c.label) << c.text;
    EXPECT_EQ(Shown(env), c.environment) << c.text;
    EXPECT_EQ(Shown(routine), c.routine) << c.text;
  }
}

struct EntryCase {
  std::string text;
  int result;
  const char* label;
  // The offset is compared as text, not as a number, so "0003" must keep its zeros.
  const char* offset;
  const char* environment;
  const char* routine;
};

// In the row with 20 digits the reader stops after 16 and leaves "7890" unread, still with result
// 1. With three zeros in front, the offset text grows to 19 characters, 3 zeros and 16 counted
// digits.
const EntryCase kEntryCases[] = {
    {"+3^ABC", 1, "-", "3", "-", "ABC"},
    {"LAB+0003", 1, "LAB", "0003", "-", "-"},
    {"LAB junk", 1, "LAB", "-", "-", "-"},   // the rest is not read
    {"^ABC", 0, "-", "-", "-", "-"},          // a label or "+" is required
    {"", 0, "-", "-", "-", "-"},
    {"LAB", 1, "LAB", "-", "-", "-"},
    {"LAB^RTN", 1, "LAB", "-", "-", "RTN"},
    {"LAB+2^|\"NS\"|RTN", 1, "LAB", "2", "NS", "RTN"},
    {"+7", 1, "-", "7", "-", "-"},
    {"+7X", 1, "-", "7", "-", "-"},           // anything else behind the offset
    {"LAB+", 0, "-", "-", "-", "-"},          // "+" without a digit
    {"+^R", 0, "-", "-", "-", "-"},
    {"LAB^1R", 0, "-", "-", "-", "-"},        // a bad routine reference
    {"LAB+1^", 1, "LAB", "1", "-", "-"},
    // At most 16 significant digits; leading zeros are kept but not counted.
    {"+12345678901234567890", 1, "-", "1234567890123456", "-", "-"},
    {"+0001234567890123456789", 1, "-", "0001234567890123456", "-", "-"},
    {"+0000", 1, "-", "0000", "-", "-"},
};

TEST_F(ParserUtilsTest, ParseEntryRefParts) {
  for (const EntryCase& c : kEntryCases) {
    // As with labels, all four outputs must be set on failure too: "LAB+" has a readable label but
    // shows four times "-".
    const ORXValue *label, *offset, *env, *routine;
    EXPECT_EQ(ParseEntryRefParts(Str(c.text), &label, &offset, &env, &routine), c.result)
        << c.text;
    EXPECT_EQ(Shown(label), c.label) << c.text;
    EXPECT_EQ(Shown(offset), c.offset) << c.text;
    EXPECT_EQ(Shown(env), c.environment) << c.text;
    EXPECT_EQ(Shown(routine), c.routine) << c.text;
  }
}

TEST_F(ParserUtilsTest, ParseEntryRefTextFillsTheRecord) {
  for (const EntryCase& c : kEntryCases) {
    ORXValue* ref = PushEntryRef();
    // The parser gets the payload only, which starts two bytes into the value.
    uint8_t* payload = ValueBytes(ref) + 2;
    // The fill pattern makes a byte that the parser forgets to write visible, both in the four
    // parts and in the cleared rest.
    std::memset(payload, 0xAB, kEntryRefPayloadSize);
    EXPECT_EQ(ParseEntryRefText(Str(c.text), payload), c.result) << c.text;
    // The head must still mark an entry reference after the payload was overwritten, also when the
    // text was refused.
    EXPECT_EQ(Head(ref), kHeadEntryRef);
    // Absent parts must read back as null, so a refused text leaves a record with four empty parts
    // and none of the fill pattern.
    EXPECT_EQ(Shown(EntryRefGet(ref, EntryRefPart::Label)), c.label) << c.text;
    EXPECT_EQ(Shown(EntryRefGet(ref, EntryRefPart::Offset)), c.offset) << c.text;
    EXPECT_EQ(Shown(EntryRefGet(ref, EntryRefPart::Environment)), c.environment) << c.text;
    EXPECT_EQ(Shown(EntryRefGet(ref, EntryRefPart::Routine)), c.routine) << c.text;
    // Everything behind the four parts is cleared: count 0, no actuals.
    for (size_t i = 32; i < kEntryRefPayloadSize; ++i) {
      // A fatal check ends the test at the first byte that is not zero, instead of reporting each
      // remaining byte of the payload.
      ASSERT_EQ(payload[i], 0) << c.text << " byte " << i;
    }
  }
}

}  // namespace
}  // namespace orx::test
