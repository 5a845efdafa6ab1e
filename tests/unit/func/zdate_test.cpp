// $ZDATE, $ZDATEH, $ZTIME and $ZTIMEH: the format tables, the fields of a
// day and of a time, the texts of every format, the errors with their
// numbers and places, round trips over the calendar and the clock, and the
// functions from M code. Names are those of the C locale (English).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rt_calendar.h"
#include "core/value_test_support.h"
#include "func/rt_func_zdate.h"
#include "interp/run_code_test_support.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace {

using test::Dbl;
using test::I32;
using test::RaisesAt;
using test::Str;
using test::TextOf;

class ZDateTest : public test::ValueTest {};

// The text of one call (an omitted argument is null).
std::string ZDate(const ORXValue* day, const ORXValue* format = nullptr, const ORXValue* templ = nullptr) {
  // Null stands for an argument that was left out in M, so ZDate(day) takes the path of the
  // default format.
  return TextOf(FuncZDate(day, format, templ));
}

// ---------------------------------------------------------------------------
// Tables.

TEST_F(ZDateTest, FormatTables) {
  // The index is the format number, so the order of the entries is part of the test. Formats 0 and
  // 2 share one template. The # flag drops the leading zero, which is what sets format 5 apart
  // from a plain %d.
  const char* const dates[] = {"%d %b %Y", "%m/%d/%Y", "%d %b %Y", "%Y-%m-%d", "%d/%m/%Y",
                               "%b %#d, %Y", "%b %#d %Y", "%b %d %Y", "%Y%m%d", "%B %#d, %Y",
                               "%w", "%a", "%A", "%#d %B %Y", "%d.%m.%Y"};
  for (int32_t f = 0; f <= 14; ++f) EXPECT_EQ(ZDateTemplate(f), dates[f]) << f;
  // Format 15 has no table entry because its template comes with the call. It gets the same empty
  // answer as numbers that are no format, and the extremes of int32 must not index outside the
  // table.
  for (int32_t f : {-1, 15, 16, INT32_MIN, INT32_MAX}) EXPECT_TRUE(ZDateTemplate(f).empty()) << f;

  // The loop runs past both ends of the format range. Formats 10, 11 and 12 write only a weekday,
  // which many days share, so no day can be read back from them.
  for (int32_t f = -2; f <= 17; ++f) {
    const bool read = (f >= 0 && f <= 9) || f == 13 || f == 14;
    EXPECT_EQ(IsZDateHFormat(f), read) << f;
  }

  // Time formats count from 1, hence the f - 1 here. Format 0 is no time format, although it is a
  // valid date format.
  const char* const times[] = {"%H:%M:%S", "%H:%M", "%I:%M:%S%p", "%I:%M%p"};
  for (int32_t f = 1; f <= 4; ++f) EXPECT_EQ(ZTimeTemplate(f), times[f - 1]) << f;
  for (int32_t f : {0, 5, -1, INT32_MAX}) EXPECT_TRUE(ZTimeTemplate(f).empty()) << f;
}

// Day 1 is 1 January 1841. The fields count as in struct tm, with month, weekday and day of the
// year from 0 and day of the month from 1, except that the year is the full number and not an
// offset from 1900.
TEST_F(ZDateTest, FieldsOfADay) {
  struct Case {
    int32_t day;
    int32_t year, month0, dayOfMonth, dayOfWeek, dayOfYear;
  };
  // The weekday is (day + 4) modulo 7 with Sunday as 0: 66841 + 4 = 66845 leaves 2, a Tuesday. For
  // negative days the C++ remainder is not positive: -672040 + 4 = -672036 leaves -1, which has to
  // become 6. The day of the year shows the leap rule: 29 February 2000 is 31 + 28 = 59.
  const std::vector<Case> cases = {
      {1, 1841, 0, 1, 5, 0},            // a Friday
      {0, 1840, 11, 31, 4, 365},        // 1840 was a leap year
      {66841, 2024, 0, 2, 2, 1},        // Tuesday 2 January 2024
      {58133, 2000, 1, 29, 2, 59},      // Tuesday 29 February 2000
      {21608, 1900, 1, 28, 3, 58},      // 1900 had no 29 February
      {-672045, 1, 0, 1, 1, 0},         // Monday 1 January of year 1
      {-672040, 1, 0, 6, 6, 5},         // negative days keep the week in 0-6
      {2980013, 9999, 11, 31, 5, 364},  // Friday 31 December 9999
  };
  for (const Case& c : cases) {
    const DateFields f = DateFieldsOfDay(c.day);
    EXPECT_EQ(f.year, c.year) << c.day;
    EXPECT_EQ(f.month, c.month0) << c.day;
    EXPECT_EQ(f.dayOfMonth, c.dayOfMonth) << c.day;
    EXPECT_EQ(f.dayOfWeek, c.dayOfWeek) << c.day;
    EXPECT_EQ(f.dayOfYear, c.dayOfYear) << c.day;
    // A day alone carries no time, so the clock fields have to be zero, which a template with %H
    // shows as midnight.
    EXPECT_EQ(f.hours + f.minutes + f.seconds, 0) << c.day;
  }
}

TEST_F(ZDateTest, FieldsOfATime) {
  struct Case {
    int32_t seconds, hours, minutes, secs;
  };
  // 45000 is 12 * 3600 + 30 * 60. The value 86400 is accepted as the end of the day and wraps to
  // hour 0, it does not give hour 24.
  const std::vector<Case> cases = {
      {0, 0, 0, 0}, {59, 0, 0, 59}, {3661, 1, 1, 1}, {45000, 12, 30, 0},
      {86399, 23, 59, 59}, {86400, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const DateFields f = TimeFieldsOfSeconds(c.seconds);
    EXPECT_EQ(f.hours, c.hours) << c.seconds;
    EXPECT_EQ(f.minutes, c.minutes) << c.seconds;
    EXPECT_EQ(f.seconds, c.secs) << c.seconds;
    EXPECT_EQ(f.year + f.month + f.dayOfMonth, 0) << c.seconds;
  }
}

// Months count from 1 here, unlike the month in DateFields, so a field must be raised by one
// before it is passed to IsValidDate.
TEST_F(ZDateTest, ValidDates) {
  struct Case {
    int32_t year, month, day;
    bool valid;
  };
  // The cases cover the leap rule (2024 and 2000 have a 29 February, 2023 and 1900 do not), a
  // month of 30 days, and one step outside each bound: years 1 to 9999, months 1 to 12, and days 0
  // and 32.
  const std::vector<Case> cases = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {2000, 2, 29, true},  {1900, 2, 29, false},
      {2024, 2, 30, false}, {2024, 4, 30, true},  {2024, 4, 31, false}, {2024, 12, 31, true},
      {1, 1, 1, true},      {9999, 12, 31, true}, {0, 1, 1, false},     {10000, 1, 1, false},
      {2024, 0, 1, false},  {2024, 13, 1, false}, {2024, 1, 0, false},  {2024, 1, 32, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidDate(c.year, c.month, c.day), c.valid) << c.year << "-" << c.month << "-" << c.day;
  }
}

// ---------------------------------------------------------------------------
// $ZDATE.

TEST_F(ZDateTest, EveryFormatOfOneDay) {
  // The day has one digit on purpose, so that formats which pad it (02) and formats which do not
  // (2) give different texts. Month 1 and day 2 also tell format 1 from format 4, where the two
  // are swapped. The "2" of format 10 is the weekday, not the day of the month.
  const char* const texts[] = {"02 Jan 2024", "01/02/2024",      "02 Jan 2024", "2024-01-02",
                               "02/01/2024",  "Jan 2, 2024",     "Jan 2 2024",  "Jan 02 2024",
                               "20240102",    "January 2, 2024", "2",           "Tue",
                               "Tuesday",     "2 January 2024",  "02.01.2024"};
  for (int32_t f = 0; f <= 14; ++f) EXPECT_EQ(ZDate(I32(66841), I32(f)), texts[f]) << f;
  EXPECT_EQ(ZDate(I32(66841)), "01/02/2024") << "format 1 by default";
}

TEST_F(ZDateTest, DaysAndHowArgumentsAreRead) {
  struct Case {
    const ORXValue* day;
    const ORXValue* format;
    const char* text;
  };
  // Text arguments are read by their leading number, so "66841,45296" is day 66841 and "3xyz" is
  // format 3, while an empty text is 0. Fractions are cut toward zero and not rounded down: -0.5
  // is day 0, not day -1. Years below 1000 keep four digits, which format 8 needs because it has
  // no separators.
  const std::vector<Case> cases = {
      {I32(58133), nullptr, "02/29/2000"},
      {I32(1), nullptr, "01/01/1841"},
      {I32(1), I32(10), "5"},
      {I32(0), nullptr, "12/31/1840"},
      {I32(0), I32(10), "4"},
      {I32(-672045), I32(3), "0001-01-01"},
      {I32(-672045), I32(8), "00010101"},
      {I32(2980013), I32(12), "Friday"},
      {Str("66841,45296"), nullptr, "01/02/2024"},  // the day of a $HOROLOG text
      {Str("66841abc"), Str("3xyz"), "2024-01-02"},
      {Dbl(66841.99), nullptr, "01/02/2024"},       // truncated toward zero
      {Dbl(-0.5), nullptr, "12/31/1840"},
      {Str(""), nullptr, "12/31/1840"},
      {Str("58133"), Str("9"), "February 29, 2000"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZDate(c.day, c.format), c.text) << c.text;
}

TEST_F(ZDateTest, TemplateOfTheCaller) {
  const ORXValue* fifteen = I32(15);
  struct Case {
    const ORXValue* day;
    const char* templ;
    const char* text;
  };
  // With format 15 the part after the comma is the time: 45296 = 12 * 3600 + 34 * 60 + 56. An
  // empty part is 0 and 3599.9 is cut to 3599. For 2 January 2024, %j is 002 because the text
  // counts from 1 while the field counts from 0; %U is 00 because the first Sunday is still to
  // come, and %W is 01 because 1 January was a Monday. The codes %q and %#x write 00 and raise
  // nothing.
  const std::vector<Case> cases = {
      {I32(66841), "%Y-%m-%d %H:%M:%S", "2024-01-02 00:00:00"},
      {Str("66841"), "%H:%M:%S %p", "00:00:00 AM"},
      {Str("66841,45296"), "%Y-%m-%d %H:%M:%S", "2024-01-02 12:34:56"},
      {Str("66841,45296"), "%I:%M %p", "12:34 PM"},
      {Str("66841,86400"), "%H:%M:%S", "00:00:00"},
      {Str("66841,"), "%H:%M:%S", "00:00:00"},
      {Str("66841,3599.9"), "%H:%M:%S", "00:59:59"},
      // A day number above 86,400 is a day: its time is midnight.
      {I32(100000), "%d.%m.%Y %H:%M", "16.10.2114 00:00"},
      {I32(66841), "%C|%y|%j|%w|%U|%W", "20|24|002|2|00|01"},
      {I32(21608), "%C %a %A %b %B %h", "19 Wed Wednesday Feb February Feb"},
      {I32(-672045), "%C%y %Y", "0001 0001"},
      {I32(66841), "100%% %q %#x", "100% 00 00"},
      {I32(66841), "no codes", "no codes"},
      {I32(66841), "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ZDate(c.day, fifteen, Str(c.templ)), c.text) << c.templ;
  // The template is the string form of the argument.
  EXPECT_EQ(ZDate(I32(66841), fifteen, I32(42)), "42");
  // The format may be text as well, and the template takes the M form of the number, which has no
  // zero before the point.
  EXPECT_EQ(ZDate(I32(66841), Str("15"), Dbl(0.5)), ".5");
  // The third argument is read only with format 15.
  EXPECT_EQ(ZDate(I32(66841), I32(3), Str("%H")), "2024-01-02");
}

TEST_F(ZDateTest, ResultUpToTheStringLimit) {
  const std::string most(kMaxStringLength, 'x');
  // The limit itself is still allowed; only a longer result raises.
  EXPECT_EQ(ZDate(I32(66841), I32(15), Str(most)).size(), static_cast<size_t>(kMaxStringLength));
  // 16,383 month names of 7 letters from a 32,766-byte template.
  std::string names;
  // Day 66841 falls in January, so the result would be 16383 * 7 = 114,681 characters. The
  // template alone fits, so the check has to look at what is written and not at the length of the
  // template.
  for (int i = 0; i < 16383; ++i) names += "%B";
  // One byte over, made of a code that writes more than itself.
  std::string oneOver(32765, 'x');
  oneOver += "%Y";
  for (const std::string* templ : {&names, &oneOver}) {
    const ORXValue* day = I32(66841);
    const ORXValue* format = I32(15);
    const ORXValue* text = Str(*templ);
    // The mark is taken after the arguments are built, so only the call itself can move it. An
    // error in the middle of the output must leave the stack as it was before the call.
    const StringStackMark before = MarkStringStack();
    EXPECT_TRUE(RaisesAt([&] { FuncZDate(day, format, text); }, ZErrorCode::MaxString, "rt_func_zdate*5"));
    EXPECT_EQ(MarkStringStack(), before) << "nothing is left pushed";
  }
}

TEST_F(ZDateTest, ZDateErrors) {
  struct Case {
    const ORXValue* day;
    const ORXValue* format;
    const ORXValue* templ;
    ZErrorCode code;
    const char* place;
  };
  // The places tell the checks apart: 1 is a format outside 0 to 15, 2 is format 15 without a
  // template, 3 is a day out of range and 4 is a time out of range. The days are one step past the
  // valid -672045 and 2980013, then far beyond 32 bits. A time of 86400 passes, 86401 does not.
  const std::vector<Case> cases = {
      {I32(66841), I32(16), nullptr, ZErrorCode::Function, "rt_func_zdate*1"},
      {I32(66841), I32(-1), nullptr, ZErrorCode::Function, "rt_func_zdate*1"},
      {I32(66841), I32(15), nullptr, ZErrorCode::Function, "rt_func_zdate*2"},
      {I32(9999999), I32(16), nullptr, ZErrorCode::Function, "rt_func_zdate*1"},  // format first
      {I32(2980014), nullptr, nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*3"},
      {I32(-672046), nullptr, nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*3"},
      {Dbl(1e12), nullptr, nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*3"},
      {Str("-99999999999999"), I32(15), Str("%Y"), ZErrorCode::IllegalValue, "rt_func_zdate*3"},
      {Str("66841,86401"), I32(15), Str("%H"), ZErrorCode::IllegalValue, "rt_func_zdate*4"},
      {Str("66841,-1"), I32(15), Str("%H"), ZErrorCode::IllegalValue, "rt_func_zdate*4"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_TRUE(RaisesAt([&] { FuncZDate(c.day, c.format, c.templ); }, c.code, c.place)) << "case " << i;
  }
  // A format text without a number is format 0, a day fine for it.
  EXPECT_EQ(ZDate(I32(66841), Str("abc")), "02 Jan 2024");
  // Only format 15 reads the seconds: a bad time elsewhere is ignored.
  EXPECT_EQ(ZDate(Str("66841,99999")), "01/02/2024");
}

// ---------------------------------------------------------------------------
// $ZDATEH.

TEST_F(ZDateTest, ZDateHReadsEveryFormat) {
  struct Case {
    const char* text;
    int32_t format;
    int32_t day;
  };
  // Reading is looser than writing. Numbers may lack their leading zeros, a blank in the format
  // matches a run of blanks, a tab or nothing after the comma, and full month names ignore case.
  // Year "1" is year 1, with no century added. 12/31/1840 gives 0, which is a valid day and no
  // sign of failure. 29 February 2024 is 66841 + 58 = 66899.
  const std::vector<Case> cases = {
      {"02 Jan 2024", 0, 66841},      {"01/02/2024", 1, 66841},       {"02 Jan 2024", 2, 66841},
      {"2024-01-02", 3, 66841},       {"02/01/2024", 4, 66841},       {"Jan 2, 2024", 5, 66841},
      {"Jan 2 2024", 6, 66841},       {"Jan 02 2024", 7, 66841},      {"20240102", 8, 66841},
      {"January 2, 2024", 9, 66841},  {"2 January 2024", 13, 66841},  {"02.01.2024", 14, 66841},
      {"02/29/2024", 1, 66899},       {"02/29/2000", 1, 58133},       {"01/01/1841", 1, 1},
      {"12/31/1840", 1, 0},           {"01/01/0001", 1, -672045},     {"1/1/1", 1, -672045},
      {"12/31/9999", 1, 2980013},     {"00010101", 8, -672045},       {"99991231", 8, 2980013},
      {"1/2/2024", 1, 66841},         {"january 2, 2024", 9, 66841},  {"JANUARY 2, 2024", 9, 66841},
      {"Jan   2,  2024", 5, 66841},   {"Jan 2,2024", 5, 66841},       {"02\tJan 2024", 0, 66841},
  };
  for (const Case& c : cases) {
    StringStackGuard guard;
    const ORXValue* day = FuncZDateH(Str(c.text), I32(c.format));
    // Describe also shows the type, so this fails if the day comes back as text or as a double
    // with the same digits.
    EXPECT_EQ(test::Describe(day), "int32:" + std::to_string(c.day)) << c.text << " by " << c.format;
  }
  EXPECT_EQ(TextOf(FuncZDateH(Str("01/02/2024"), nullptr)), "66841") << "format 1 by default";
  EXPECT_EQ(TextOf(FuncZDateH(I32(20240102), I32(8))), "66841") << "a number read as its text";
}

TEST_F(ZDateTest, ZDateHErrors) {
  struct Case {
    const char* text;
    const ORXValue* format;
    ZErrorCode code;
    const char* place;
  };
  // Place 6 is a format that cannot be read, and it is raised whatever the text holds. Place 7 is
  // a text that does not fit the format, or a field outside its own range, such as month 13 or
  // year 10000. Place 8 is left for fields that are each in range but form no date, such as 30
  // February. Blanks around the text are refused, and short month names, unlike full ones, must
  // match in case.
  const std::vector<Case> cases = {
      {"2", I32(10), ZErrorCode::Function, "rt_func_zdate*6"},
      {"Tue", I32(11), ZErrorCode::Function, "rt_func_zdate*6"},
      {"Tuesday", I32(12), ZErrorCode::Function, "rt_func_zdate*6"},
      {"x", I32(15), ZErrorCode::Function, "rt_func_zdate*6"},
      {"x", I32(16), ZErrorCode::Function, "rt_func_zdate*6"},
      {"x", I32(-1), ZErrorCode::Function, "rt_func_zdate*6"},
      {"02/30/2024", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*8"},
      {"02/29/2023", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*8"},
      {"02/29/1900", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*8"},
      {"04/31/2024", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*8"},
      {"Feb 30 2024", I32(6), ZErrorCode::IllegalValue, "rt_func_zdate*8"},
      {"13/01/2024", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"00/01/2024", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"01/32/2024", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"01/01/0000", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"01/01/10000", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"01/02/2024x", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"01/02/2024 ", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {" 01/02/2024", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"01-02-2024", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"01/02", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"JAN 02 2024", I32(7), ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"Jnu 02 2024", I32(7), ZErrorCode::IllegalValue, "rt_func_zdate*7"},
      {"2024010", I32(8), ZErrorCode::IllegalValue, "rt_func_zdate*7"},
  };
  for (const Case& c : cases) {
    // The text is built outside the lambda, so only the call under test runs where the error is
    // expected.
    const ORXValue* text = Str(c.text);
    EXPECT_TRUE(RaisesAt([&] { FuncZDateH(text, c.format); }, c.code, c.place)) << "[" << c.text << "]";
  }
}

// ---------------------------------------------------------------------------
// $ZTIME and $ZTIMEH.

TEST_F(ZDateTest, ZTimeTexts) {
  struct Case {
    int32_t seconds;
    int32_t format;
    const char* text;
  };
  // On the 12-hour clock both hour 0 and hour 12 are written as 12: 0 is 12:00:00AM and 45000 is
  // 12:30PM. 46805 is 13 * 3600 + 5, so 01:00:05PM. Formats without seconds drop them and do not
  // round, so 3599 is 12:59AM. 86400 is written as midnight.
  const std::vector<Case> cases = {
      {0, 1, "00:00:00"},      {86399, 1, "23:59:59"},   {86400, 1, "00:00:00"},
      {45296, 1, "12:34:56"},  {45296, 2, "12:34"},      {0, 3, "12:00:00AM"},
      {45000, 4, "12:30PM"},   {46805, 3, "01:00:05PM"}, {3599, 4, "12:59AM"},
      {43199, 3, "11:59:59AM"}, {86399, 4, "11:59PM"},   {86400, 3, "12:00:00AM"},
  };
  for (const Case& c : cases) {
    StringStackGuard guard;
    EXPECT_EQ(TextOf(FuncZTime(I32(c.seconds), I32(c.format))), c.text) << c.seconds << "," << c.format;
  }
  EXPECT_EQ(TextOf(FuncZTime(I32(45296), nullptr)), "12:34:56") << "format 1 by default";
  EXPECT_EQ(TextOf(FuncZTime(Str("3600abc"), Str("2"))), "01:00");
  EXPECT_EQ(TextOf(FuncZTime(Dbl(59.9), nullptr)), "00:00:59");

  struct Error {
    const ORXValue* seconds;
    const ORXValue* format;
    ZErrorCode code;
    const char* place;
  };
  // Place 9 is a format outside 1 to 4 and place 10 a time outside 0 to 86400. An explicit format
  // 0 is an error; only an omitted one means format 1.
  const std::vector<Error> errors = {
      {I32(-1), nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*10"},
      {I32(86401), nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*10"},
      {Dbl(1e20), nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*10"},
      {I32(0), I32(0), ZErrorCode::Function, "rt_func_zdate*9"},
      {I32(0), I32(5), ZErrorCode::Function, "rt_func_zdate*9"},
      {I32(-1), I32(5), ZErrorCode::Function, "rt_func_zdate*9"},  // format first
  };
  for (const Error& e : errors) {
    EXPECT_TRUE(RaisesAt([&] { FuncZTime(e.seconds, e.format); }, e.code, e.place)) << e.place;
  }
}

TEST_F(ZDateTest, ZTimeHReadsAndChecks) {
  struct Case {
    const char* text;
    int32_t format;
    int32_t seconds;
  };
  // A second of 60 is accepted, so 23:59:60 gives 86340 + 60 = 86400, the one text here that
  // reaches the end of the day. 12 with AM counts as hour 0 and 12 with PM stays 12; hour 00 with
  // AM is taken too. AM and PM may be in either case. Format 2 has no seconds, so 12:34 is 45240.
  const std::vector<Case> cases = {
      {"00:00:00", 1, 0},     {"23:59:59", 1, 86399}, {"23:59:60", 1, 86400}, {"12:34:56", 1, 45296},
      {"1:2:3", 1, 3723},     {"12:34", 2, 45240},    {"12:00:00AM", 3, 0},   {"12:30PM", 4, 45000},
      {"12:30pm", 4, 45000},  {"01:00:05PM", 3, 46805}, {"11:59:59am", 3, 43199}, {"00:30AM", 4, 1800},
  };
  for (const Case& c : cases) {
    StringStackGuard guard;
    EXPECT_EQ(test::Describe(FuncZTimeH(Str(c.text), I32(c.format))), "int32:" + std::to_string(c.seconds))
        << c.text;
  }
  EXPECT_EQ(TextOf(FuncZTimeH(Str("01:00:00"), nullptr)), "3600") << "format 1 by default";

  struct Error {
    const char* text;
    const ORXValue* format;
    ZErrorCode code;
    const char* place;
  };
  // Second 61 still fits the format, but 23:59:61 adds up to 86401 and fails the later check of
  // the total, at place 13. Second 62 already fails while the text is read, at place 12, like a
  // missing AM or PM, a blank before it, or hour 13 with PM. Place 11 is the format.
  const std::vector<Error> errors = {
      {"24:00:00", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*12"},
      {"23:60:00", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*12"},
      {"23:59:62", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*12"},
      {"23:59:61", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*13"},
      {"12:00:00 ", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*12"},
      {"12:00", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*12"},
      {"12:00:00", I32(3), ZErrorCode::IllegalValue, "rt_func_zdate*12"},
      {"13:00:00PM", I32(3), ZErrorCode::IllegalValue, "rt_func_zdate*12"},
      {"12:00 PM", I32(4), ZErrorCode::IllegalValue, "rt_func_zdate*12"},
      {"", nullptr, ZErrorCode::IllegalValue, "rt_func_zdate*12"},
      {"12:00:00", I32(0), ZErrorCode::Function, "rt_func_zdate*11"},
      {"12:00:00", I32(5), ZErrorCode::Function, "rt_func_zdate*11"},
  };
  for (const Error& e : errors) {
    const ORXValue* text = Str(e.text);
    EXPECT_TRUE(RaisesAt([&] { FuncZTimeH(text, e.format); }, e.code, e.place)) << "[" << e.text << "]";
  }
}

// ---------------------------------------------------------------------------
// Round trips.

// Days spread over the whole range, and every day of the years where the
// calendar has its turns.
std::vector<int32_t> RoundTripDays() {
  std::vector<int32_t> days;
  // 997 leaves 3 when divided by 7, so successive samples fall on different weekdays. Steps of
  // this size need not land on the last day, which is why it is added after the loop.
  for (int32_t d = kFirstZDateDay; d <= kLastZDateDay; d += 997) days.push_back(d);
  days.push_back(kLastZDateDay);
  // 100, 1900 and 2100 are century years without a leap day, while 400, 1600 and 2000 have one.
  // 1840 and 1841 lie on both sides of day 1, where the numbers turn from positive to zero and
  // negative, and 1 and 9999 are the ends of the range. Days that the stride has already added are
  // simply tested twice.
  for (int32_t year : {1, 4, 100, 400, 1600, 1840, 1841, 1900, 1970, 2000, 2023, 2024, 2100, 9999}) {
    const auto first = static_cast<int32_t>(DateToDayNumber(year, 1, 1));
    const auto last = static_cast<int32_t>(DateToDayNumber(year, 12, 31));
    for (int32_t d = first; d <= last; ++d) days.push_back(d);
  }
  return days;
}

TEST_F(ZDateTest, DatesRoundTripThroughEveryReadableFormat) {
  const std::vector<int32_t> days = RoundTripDays();
  int64_t failures = 0;
  for (int32_t format = 0; format <= 14; ++format) {
    if (!IsZDateHFormat(format)) continue;
    for (int32_t d : days) {
      StringStackGuard guard;
      const ORXValue* text = FuncZDate(I32(d), I32(format), nullptr);
      const int32_t back = Int32Of(FuncZDateH(text, I32(format)));
      // The counter goes up only on a mismatch, since && stops before it otherwise. Just the first
      // five are printed, so a broken format does not flood the log, but all are counted for the
      // check at the end.
      if (back != d && ++failures <= 5) {
        ADD_FAILURE() << "day " << d << " format " << format << ": " << TextOf(text) << " reads back " << back;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(ZDateTest, TimesRoundTripThroughEveryFormat) {
  int64_t failures = 0;
  for (int32_t format = 1; format <= 4; ++format) {
    // Formats 2 and 4 show no seconds: they read back the minute.
    const bool withSeconds = format == 1 || format == 3;
    // The loop stops before 86400, because that value is written like 0 and cannot read back as
    // itself. It has its own check after the loop.
    for (int32_t s = 0; s < kSecondsPerDay; ++s) {
      StringStackGuard guard;
      const ORXValue* text = FuncZTime(I32(s), I32(format));
      const int32_t back = Int32Of(FuncZTimeH(text, I32(format)));
      // Without seconds in the text the start of the minute is expected: 45296 is written as 12:34
      // and reads back as 45296 - 56 = 45240.
      const int32_t expected = withSeconds ? s : s - s % 60;
      if (back != expected && ++failures <= 5) {
        ADD_FAILURE() << s << " format " << format << ": " << TextOf(text) << " reads back " << back;
      }
    }
    StringStackGuard guard;
    EXPECT_EQ(Int32Of(FuncZTimeH(FuncZTime(I32(kSecondsPerDay), I32(format)), I32(format))), 0)
        << "86400 is midnight again";
  }
  EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------
// From M code: the opcodes with one, two and three arguments.

class ZDateRunTest : public test::RunCodeTest {};

// Both the full and the short names are run, with different numbers of arguments, so the
// compiler's handling of omitted arguments is tested along with the functions.
TEST_F(ZDateRunTest, FunctionsFromM) {
  EXPECT_EQ(Eval("$ZDATE(58133)"), "02/29/2000");
  EXPECT_EQ(Eval("$ZD(66841,3)"), "2024-01-02");
  EXPECT_EQ(Eval("$ZDATE(\"66841,45296\",15,\"%d %H:%M\")"), "02 12:34");
  EXPECT_EQ(Eval("$ZDATEH(\"02/29/2024\")"), "66899");
  EXPECT_EQ(Eval("$ZDH(\"Jan 2, 2024\",5)"), "66841");
  EXPECT_EQ(Eval("$ZTIME(86400)"), "00:00:00");
  EXPECT_EQ(Eval("$ZT(45000,4)"), "12:30PM");
  EXPECT_EQ(Eval("$ZTIMEH(\"23:59:60\")"), "86400");
  EXPECT_EQ(Eval("$ZTH(\"12:30PM\",4)"), "45000");
  // $H is "day,seconds" and the unary plus keeps only the day. Format 13 writes that day as text,
  // $ZDATEH turns it back, and 1 is M's true.
  EXPECT_EQ(Eval("$ZDATEH($ZDATE(+$H,13),13)=+$H"), "1");
  // The arguments are variables here, not literals. SET works from left to right, so X already
  // holds its text when $ZDH reads it for Y.
  Run("S D=66841,F=9 S X=$ZD(D,F),Y=$ZDH(X,F)");
  EXPECT_EQ(Var("X"), "January 2, 2024");
  EXPECT_EQ(Var("Y"), "66841");
}

// The same codes and places as in the direct calls must come through when the functions run as
// opcodes. The last case pairs a bad format with a bad text and expects the format error, place
// 11.
TEST_F(ZDateRunTest, ErrorsFromM) {
  EXPECT_TRUE(RunRaises("S X=$ZDATE(66841,16)", ZErrorCode::Function, "rt_func_zdate*1"));
  EXPECT_TRUE(RunRaises("S X=$ZDATE(66841,15)", ZErrorCode::Function, "rt_func_zdate*2"));
  EXPECT_TRUE(RunRaises("S X=$ZDATE(2980014)", ZErrorCode::IllegalValue, "rt_func_zdate*3"));
  EXPECT_TRUE(RunRaises("S X=$ZDATEH(\"02/30/2024\")", ZErrorCode::IllegalValue, "rt_func_zdate*8"));
  EXPECT_TRUE(RunRaises("S X=$ZDATEH(\"x\",10)", ZErrorCode::Function, "rt_func_zdate*6"));
  EXPECT_TRUE(RunRaises("S X=$ZTIME(-1)", ZErrorCode::IllegalValue, "rt_func_zdate*10"));
  EXPECT_TRUE(RunRaises("S X=$ZTIMEH(\"24:00:00\")", ZErrorCode::IllegalValue, "rt_func_zdate*12"));
  EXPECT_TRUE(RunRaises("S X=$ZTIMEH(\"1\",9)", ZErrorCode::Function, "rt_func_zdate*11"));
}

}  // namespace
}  // namespace orx
