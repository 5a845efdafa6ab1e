// Day numbers and dates, the date template formatter and reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/rt_calendar.h"

namespace orx {
namespace {

// Exercises the conversion between day numbers and dates, the template formatter and the template
// reader. The helpers carry the checks: DateOf turns a day number into a date with month 1-12,
// Format measures and then writes a text, and Parse runs the reader on fields that start dirty.
// DateFields counts months from 0 while DateToDayNumber takes them from 1, so code that passes
// between the two has to shift the month. The last test chains all three parts: day number to
// fields, fields to text, text back to fields.
struct Ymd {
  int32_t year;
  int32_t month;  // 1-12
  int32_t day;
};

Ymd DateOf(int64_t dayNumber) {
  DateFields f;
  f.hours = 77;  // must survive: only the date fields are set
  DayNumberToDate(dayNumber, f);
  EXPECT_EQ(f.hours, 77);
  // The month moves from 0-11 to 1-12 here, so a Ymd can be handed straight to DateToDayNumber.
  return {f.year, f.month + 1, f.dayOfMonth};
}

// Formats in two passes: a null buffer makes FormatDateText return the length alone, then a buffer
// of that length plus one receives the text. "%Y" for 2024 measures 4, so out has 5 bytes and
// out[4] must be the NUL. Both passes have to agree on the length.
std::string Format(const std::string& templ, const DateFields& f) {
  const int64_t measured = FormatDateText(nullptr, templ, f);
  // The filler is deliberately not zero: with a zeroed buffer, a formatter that forgot its closing
  // NUL would still pass the check below.
  std::string out(static_cast<size_t>(measured) + 1, '\x7f');
  const int64_t written = FormatDateText(out.data(), templ, f);
  EXPECT_EQ(written, measured) << templ;
  EXPECT_EQ(out[static_cast<size_t>(written)], '\0') << "the text ends with a NUL";
  out.resize(static_cast<size_t>(written));
  return out;
}

// Builds fields without any range check, so tests can also pass impossible values. month0 counts
// from 0, dayOfWeek has 0 for Sunday, and the formatter takes dayOfYear from 0: 8 prints as 009.
DateFields Fields(int32_t year, int32_t month0, int32_t day, int32_t hours = 0, int32_t minutes = 0,
                  int32_t seconds = 0, int32_t dayOfWeek = 0, int32_t dayOfYear = 0) {
  DateFields f;
  f.year = year;
  f.month = month0;
  f.dayOfMonth = day;
  f.hours = hours;
  f.minutes = minutes;
  f.seconds = seconds;
  f.dayOfWeek = dayOfWeek;
  f.dayOfYear = dayOfYear;
  return f;
}

// ---------------------------------------------------------------------------
// Day numbers.

TEST(CalendarTest, KnownDayNumbers) {
  struct Case {
    int64_t dayNumber;
    Ymd date;
  };
  // Day 0 is 31 December 1840. Day 60 is 1 March 1841, because January and February of that common
  // year take days 1 to 59. The neighbours 21608 and 21609 show that 1900 has no 29 February,
  // while 58132 to 58134 show that 2000 has one.
  const std::vector<Case> cases = {
      {0, {1840, 12, 31}},      {1, {1841, 1, 1}},        {60, {1841, 3, 1}},
      {47117, {1970, 1, 1}},    {-672045, {1, 1, 1}},     {58133, {2000, 2, 29}},
      {58134, {2000, 3, 1}},    {58132, {2000, 2, 28}},   {-672044, {1, 1, 2}},
      {21608, {1900, 2, 28}},   {21609, {1900, 3, 1}},    {66291, {2022, 7, 1}},
      {67000, {2024, 6, 9}},    {2980013, {9999, 12, 31}}, {-305, {1840, 3, 1}},
  };
  for (const Case& c : cases) {
    const Ymd got = DateOf(c.dayNumber);
    EXPECT_EQ(got.year, c.date.year) << c.dayNumber;
    EXPECT_EQ(got.month, c.date.month) << c.dayNumber;
    EXPECT_EQ(got.day, c.date.day) << c.dayNumber;
    // The same row is read backwards, so an error that only one of the two conversions makes can't
    // hide.
    EXPECT_EQ(DateToDayNumber(c.date.year, c.date.month, c.date.day), c.dayNumber);
  }
}

TEST(CalendarTest, DaysBeforeYearOneGiveZeros) {
  // -672046 is the day just before 1 January of year 1, the edge of the range. INT64_MIN has no
  // positive counterpart, so arithmetic that negates it or subtracts from it would overflow.
  for (int64_t h : {int64_t{-672046}, int64_t{-672047}, int64_t{-1000000000}, INT64_MIN}) {
    // Starting from fives shows that the zeros are really written and not just left over.
    DateFields f = Fields(5, 5, 5);
    DayNumberToDate(h, f);
    EXPECT_EQ(f.year, 0) << h;
    EXPECT_EQ(f.month, 0) << h;
    EXPECT_EQ(f.dayOfMonth, 0) << h;
  }
}

// Every day from 1 January of year 1 to 31 December 9999 follows its
// predecessor by exactly one calendar day, and converts back to its number.
TEST(CalendarTest, EveryDayFollowsItsPredecessorAndRoundTrips) {
  const int64_t first = -672045;
  const int64_t last = DateToDayNumber(9999, 12, 31);
  Ymd previous = DateOf(first);
  ASSERT_EQ(previous.year, 1);
  // Caps the output: the range holds 3,652,059 days, and a broken conversion would otherwise
  // report nearly each of them.
  int64_t failures = 0;
  for (int64_t h = first + 1; h <= last && failures < 5; ++h) {
    DateFields f;
    DayNumberToDate(h, f);
    const Ymd now{f.year, f.month + 1, f.dayOfMonth};
    bool next;
    // Within a month only the day may change. Any other step has to pass the stricter test for a
    // new month below.
    if (now.day == previous.day + 1) {
      next = now.month == previous.month && now.year == previous.year;
    } else {
      // A new month: the previous day was the last of its month.
      const bool leap = IsLeapYear(previous.year) != 0;
      // The lengths belong to the previous day's year, since it is that day's month which must
      // have ended. After 28 February 1900 the entry is 28, so 1 March is right; after 28 February
      // 2000 it is 29 and 1 March would fail.
      const int32_t lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      const bool monthEnded = previous.day == lengths[previous.month - 1];
      const bool sameYear = now.year == previous.year && now.month == previous.month + 1;
      const bool newYear = now.year == previous.year + 1 && now.month == 1 && previous.month == 12;
      next = now.day == 1 && monthEnded && (sameYear || newYear);
    }
    if (!next || DateToDayNumber(now.year, now.month, now.day) != h) {
      ++failures;
      ADD_FAILURE() << "day " << h << " is " << now.year << "-" << now.month << "-" << now.day
                    << " after " << previous.year << "-" << previous.month << "-" << previous.day;
    }
    // Moves on even after a failure, so one wrong day can be reported twice: once itself, and once
    // when its successor is compared with it.
    previous = now;
  }
  // Holds only if the loop got to the last year and wasn't cut short by the failure cap.
  EXPECT_EQ(previous.year, 9999);
}

TEST(CalendarTest, LeapYears) {
  struct Case {
    int64_t year;
    // Compared as a number, so IsLeapYear has to return exactly 1 or 0, not just some nonzero
    // value.
    int32_t leap;
  };
  for (const Case& c : std::vector<Case>{{1900, 0}, {2000, 1}, {2024, 1}, {2023, 0}, {1600, 1},
                                         {1700, 0}, {4, 1}, {1, 0}, {2100, 0}, {2400, 1}}) {
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
  }
  // A leap year has a 29 February, a common one goes from 28 February to
  // 1 March.
  EXPECT_EQ(DateToDayNumber(2024, 3, 1) - DateToDayNumber(2024, 2, 28), 2);
  EXPECT_EQ(DateToDayNumber(2023, 3, 1) - DateToDayNumber(2023, 2, 28), 1);
  // Century years measured over their whole length: 2000 is divisible by 400 and has 366 days,
  // 1900 is not and has 365.
  EXPECT_EQ(DateToDayNumber(2001, 1, 1) - DateToDayNumber(2000, 1, 1), 366);
  EXPECT_EQ(DateToDayNumber(1901, 1, 1) - DateToDayNumber(1900, 1, 1), 365);
}

TEST(CalendarTest, DateToDayNumberStaysInsideTheMonthTable) {
  // Not a valid date; the sum stops after December instead of reading past
  // the table.
  EXPECT_EQ(DateToDayNumber(2023, 14, 1), DateToDayNumber(2023, 12, 1) + 31);
  // Month 0 has no earlier months to add, so it gives the same number as January.
  EXPECT_EQ(DateToDayNumber(2023, 0, 1), DateToDayNumber(2023, 1, 1));
}

// ---------------------------------------------------------------------------
// The formatter.

TEST(CalendarTest, FormatDirectives) {
  // Tuesday 9 January 2024, 00:30:05, the 9th day of the year.
  const DateFields jan = Fields(2024, 0, 9, 0, 30, 5, 2, 8);
  // Sunday 7 July 1805, 12:30:00.
  const DateFields jul = Fields(1805, 6, 7, 12, 30, 0, 0, 187);
  // Years below 1000 still have four digits.
  const DateFields year1 = Fields(1, 1, 3);
  const DateFields year999 = Fields(999, 0, 1);
  struct Case {
    const DateFields* fields;
    const char* templ;
    const char* text;
  };
  // An unknown directive prints 00, with or without '#', and a template that ends in % or %# keeps
  // those characters. In %#d the '#' drops the leading zero. %j prints dayOfYear plus one, so 187
  // gives 188.
  const std::vector<Case> cases = {
      {&jan, "%Y-%m-%d %H:%M:%S", "2024-01-09 00:30:05"},
      {&year1, "%Y%m%d %Y", "00010203 0001"},
      {&year999, "%Y|%y|%C", "0999|99|09"},
      {&jan, "%d %B %Y", "09 January 2024"},
      {&jan, "%a %b %#d", "Tue Jan 9"},
      {&jan, "%A, %h", "Tuesday, Jan"},
      {&jan, "%I:%M %p", "12:30 AM"},
      {&jul, "%I:%M %p", "12:30 PM"},
      {&jul, "%H %I", "12 12"},
      {&jan, "%j", "009"},
      {&jul, "%j", "188"},
      {&jan, "%C %y", "20 24"},
      {&jul, "%C %y", "18 05"},
      {&jan, "%w %U %W", "2 01 02"},
      {&jul, "%w", "0"},
      {&jan, "100%% %q %#x", "100% 00 00"},
      {&jan, "plain text", "plain text"},
      {&jan, "", ""},
      {&jan, "ends in %", "ends in %"},
      {&jan, "ends in %#", "ends in %#"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.templ, *c.fields), c.text) << c.templ;
}

TEST(CalendarTest, CenturyIsTheYearDividedByHundred) {
  struct Case {
    int32_t year;
    const char* text;
  };
  // %C is the plain quotient, padded to two digits but never cut: 1900 gives 19, 99 gives 00 and
  // 12345 gives 123.
  for (const Case& c : std::vector<Case>{{2024, "20"}, {1999, "19"}, {1900, "19"}, {2000, "20"},
                                         {800, "08"}, {99, "00"}, {9999, "99"}, {12345, "123"}}) {
    EXPECT_EQ(Format("%C", Fields(c.year, 0, 1)), c.text) << c.year;
  }
}

TEST(CalendarTest, TwelveHourClock) {
  // Hours 0 and 12 both print as 12; only the suffix tells them apart. The others print as the
  // remainder by 12, so 13 gives 01 PM.
  const char* const expected[24] = {"12 AM", "01 AM", "02 AM", "03 AM", "04 AM", "05 AM", "06 AM", "07 AM",
                                    "08 AM", "09 AM", "10 AM", "11 AM", "12 PM", "01 PM", "02 PM", "03 PM",
                                    "04 PM", "05 PM", "06 PM", "07 PM", "08 PM", "09 PM", "10 PM", "11 PM"};
  for (int32_t h = 0; h < 24; ++h) EXPECT_EQ(Format("%I %p", Fields(2024, 0, 1, h)), expected[h]) << h;
}

TEST(CalendarTest, WeekNumbers) {
  // 1 January 2024 was a Monday, 7 January a Sunday; 1 January 2023 a Sunday.
  struct Case {
    DateFields fields;
    const char* text;
  };
  // %U counts weeks from the first Sunday and %W from the first Monday; days before it are in week
  // 00. For 31 December 2023, a Sunday with dayOfYear 364, %U is (364 + 7 - 0) / 7 = 53 and %W is
  // (364 + 7 - 6) / 7 = 52, as Sunday is six days after Monday.
  const std::vector<Case> cases = {
      {Fields(2024, 0, 1, 0, 0, 0, 1, 0), "00 01"},
      {Fields(2024, 0, 7, 0, 0, 0, 0, 6), "01 01"},
      {Fields(2024, 0, 8, 0, 0, 0, 1, 7), "01 02"},
      {Fields(2023, 0, 1, 0, 0, 0, 0, 0), "01 00"},
      {Fields(2023, 11, 31, 0, 0, 0, 0, 364), "53 52"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format("%U %W", c.fields), c.text) << c.fields.dayOfYear;
}

TEST(CalendarTest, FieldsOutOfRangeFormatWithoutReadingOutsideTheNameTables) {
  // Month 12 is one past December and weekday 9 is past Saturday, so the name directives print
  // nothing. Numbers are printed as they are: -3 gives -03, and dayOfYear -1 gives 000 after the
  // one is added.
  const DateFields odd = Fields(2024, 12, 40, -3, 75, 99, 9, -1);
  EXPECT_EQ(Format("[%B][%b][%A][%a]", odd), "[][][][]");
  EXPECT_EQ(Format("%d %H %M %S %j", odd), "40 -03 75 99 000");
  // dayOfYear is INT32_MAX here because %j adds one: the expected 2147483648 doesn't fit in 32
  // bits, so the sum must be made in a wider type.
  const DateFields extreme = Fields(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN,
                                    INT32_MIN, INT32_MAX);
  EXPECT_EQ(Format("%Y", extreme), "-2147483648");
  EXPECT_EQ(Format("%j", extreme), "2147483648");
  // Just asks for some text; the digits for such values are not fixed by this test.
  EXPECT_FALSE(Format("%U %W %I %m %C %y", extreme).empty());
}

// ---------------------------------------------------------------------------
// The reader.

struct ParseResult {
  // True when the reader returned an end pointer. On a refusal rest stays empty and fields holds
  // whatever the reader left there.
  bool matched;
  DateFields fields;
  std::string rest;  // what the reader left of the text
};

ParseResult Parse(const std::string& text, const std::string& templ) {
  ParseResult r;
  // Every field starts dirty: the reader must clear them.
  r.fields = Fields(-1, -1, -1, -1, -1, -1, -1, -1);
  const char* end = ParseDateText(text, templ, r.fields);
  r.matched = end != nullptr;
  if (end != nullptr) {
    // The end may be one past the last character, which means that the whole text was used, but
    // never outside the text.
    EXPECT_GE(end, text.data());
    EXPECT_LE(end, text.data() + text.size());
    // Copies the remainder, because end points into text, which may be a temporary of the caller.
    r.rest = std::string(end, text.data() + text.size());
  }
  return r;
}

TEST(CalendarTest, ParseReadsEachDirective) {
  struct Case {
    const char* text;
    const char* templ;
    DateFields expected;
    const char* rest;
  };
  // A number takes another digit only while ten times its value is still within the limit. "45" by
  // %d stops at 4, since 40 is above 31, and leaves the 5. %y stores 24 without a century, %C
  // stores 1900 for 19, and week numbers are read but stored nowhere. A blank in the template
  // matches any run of blanks, even an empty one. %j is stored as read, without taking off one.
  const std::vector<Case> cases = {
      {"2024-06-09", "%Y-%m-%d", Fields(2024, 5, 9), ""},
      {"031", "%d", Fields(0, 0, 3), "1"},
      {"20240102", "%Y%m%d", Fields(2024, 0, 2), ""},
      {"00010101", "%Y%m%d", Fields(1, 0, 1), ""},
      {"0102", "%m%d", Fields(0, 0, 2), ""},
      {"0061", "%j%d", Fields(0, 0, 1, 0, 0, 0, 0, 6), ""},
      {"45", "%d", Fields(0, 0, 4), "5"},
      {"07:30 PM", "%I:%M %p", Fields(0, 0, 0, 19, 30), ""},
      {"12:05 am", "%I:%M %p", Fields(0, 0, 0, 0, 5), ""},
      {"12:05 Pm", "%l:%M %p", Fields(0, 0, 0, 12, 5), ""},
      {"24", "%y", Fields(24, 0, 0), ""},
      {"19", "%C", Fields(1900, 0, 0), ""},
      {"366", "%j", Fields(0, 0, 0, 0, 0, 0, 0, 366), ""},
      {"23:59:58", "%H:%M:%S", Fields(0, 0, 0, 23, 59, 58), ""},
      {"23:59:60", "%H:%M:%S", Fields(0, 0, 0, 23, 59, 60), ""},
      {"61", "%S", Fields(0, 0, 0, 0, 0, 61), ""},
      {"7", "%k", Fields(0, 0, 0, 7), ""},
      {"5 52 53", "%e %U %W", Fields(0, 0, 5), ""},
      {"100%", "%Y%%", Fields(100, 0, 0), ""},
      {"10000", "%Y", Fields(1000, 0, 0), "0"},
      {"Junk", "%b", Fields(0, 5, 0), "k"},
      {"march 3", "%B %d", Fields(0, 2, 3), ""},
      {"DECEMBER", "%h", Fields(0, 11, 0), ""},
      {"Sep1", "%b%d", Fields(0, 8, 1), ""},
      {"  5", " %d", Fields(0, 0, 5), ""},
      {"5", " %d", Fields(0, 0, 5), ""},
      {"5 \t 6", "%d%n%m", Fields(0, 5, 5), ""},
      {"5\t6", "%d%t%m", Fields(0, 5, 5), ""},
      {"5 6", "%#d %m", Fields(0, 5, 5), ""},
      {"2024 5 6", "%EY %Od %Om", Fields(2024, 5, 5), ""},
      {"24 25", "%Ey %Oy", Fields(25, 0, 0), ""},
      {"7", "%OH", Fields(0, 0, 0, 7), ""},
      {"2024-06-09 trailing", "%Y-%m-%d", Fields(2024, 5, 9), " trailing"},
  };
  for (const Case& c : cases) {
    const ParseResult r = Parse(c.text, c.templ);
    // Fatal, since the fields of a refused text say nothing.
    ASSERT_TRUE(r.matched) << c.text << " by " << c.templ;
    const DateFields& e = c.expected;
    const DateFields& g = r.fields;
    EXPECT_EQ(g.year, e.year) << c.text;
    EXPECT_EQ(g.month, e.month) << c.text;
    EXPECT_EQ(g.dayOfMonth, e.dayOfMonth) << c.text;
    EXPECT_EQ(g.hours, e.hours) << c.text;
    EXPECT_EQ(g.minutes, e.minutes) << c.text;
    EXPECT_EQ(g.seconds, e.seconds) << c.text;
    // No template here reads a weekday, so this shows that the reader clears the -1 that Parse put
    // in.
    EXPECT_EQ(g.dayOfWeek, 0) << c.text;
    EXPECT_EQ(g.dayOfYear, e.dayOfYear) << c.text;
    EXPECT_EQ(r.rest, c.rest) << c.text;
  }
}

TEST(CalendarTest, ParseRefusesTextThatDoesNotMatch) {
  struct Case {
    const char* text;
    const char* templ;
    const char* why;
  };
  // The digit rule decides how a number fails. "32" by %d reads both digits, as 30 is within 31,
  // and then is out of range; "60:" by %M: stops at 6, as 60 is above 59, and the 0 left over
  // doesn't match the colon. Full month names ignore case but short ones don't, and AM or PM must
  // be the last thing in the text.
  const std::vector<Case> cases = {
      {"32", "%d", "both digits read, then out of range"},
      {"0", "%d", "below the range"},
      {"", "%d", "no digit"},
      {"x5", "%d", "no digit at the start"},
      {"2024/06/09", "%Y-%m-%d", "another separator"},
      {"2024-06", "%Y-%m-%d", "the text ends first"},
      {"0", "%Y", "year 0"},
      {"13", "%m", "month 13"},
      {"24", "%H", "hour 24"},
      {"13", "%I", "12-hour clock past 12"},
      {"60:", "%M:", "minute 60: the 0 is left and does not match"},
      {"62:", "%S:", "second 62"},
      {"367", "%j", "day 367"},
      {"54", "%U", "week 54"},
      {"07:30 PM X", "%I:%M %p", "PM is not the rest of the text"},
      {"07:30 PMX", "%I:%M %p", "PM is not the rest of the text"},
      {"13 PM", "%H %p", "hours above 12 with PM"},
      {"13 AM", "%H %p", "hours above 12 with AM"},
      {"07:30 XM", "%I:%M %p", "neither AM nor PM"},
      {"FEB", "%b", "the short name is compared exactly"},
      {"Fbruary", "%B", "no month"},
      {"5", "%Q", "unknown directive"},
      {"5", "%", "template ends after %"},
      {"5", "%E", "template ends after the modifier"},
      {"5", "%Ed", "E not allowed with d"},
      {"5", "%OY", "O not allowed with Y"},
      {"5", "%Ek", "no modifier with k"},
      {"5", "%EOy", "a second modifier"},
      {"5", "%OOy", "a second modifier"},
      {"%", "%Ob", "no modifier with b"},
      {"x", "%%", "no percent sign"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Parse(c.text, c.templ).matched) << c.text << " by " << c.templ << ": " << c.why;
  }
}

TEST(CalendarTest, ParseStopsAtTheEndOfTheGivenText) {
  // The text is a view: bytes behind it are never read, an embedded NUL is
  // a character like any other.
  const std::string backing = "12PM and more";
  DateFields f;
  // The view ends after "12PM". Since PM must be the rest of the text, a reader that looked on to
  // " and more" would refuse it.
  EXPECT_EQ(ParseDateText(std::string_view(backing.data(), 4), "%I%p", f), backing.data() + 4);
  EXPECT_EQ(f.hours, 12);
  // The length is given because a string built from the literal alone would stop at the NUL.
  const std::string withNul("5\0", 2);
  EXPECT_EQ(ParseDateText(withNul, "%d", f), withNul.data() + 1);
  // The view holds just "1", though a 2 follows in memory; reading on would give day 12.
  EXPECT_EQ(ParseDateText(std::string_view(backing.data(), 1), "%d", f), backing.data() + 1);
  EXPECT_EQ(f.dayOfMonth, 1);
}

// Dates across the whole calendar and times across the day survive a trip
// through each template and back.
TEST(CalendarTest, TemplatesRoundTrip) {
  const std::vector<std::string> templates = {
      "%Y-%m-%d %H:%M:%S", "%d %B %Y, %H.%M.%S", "%b %d %Y %H:%M:%S", "%Y/%m/%d %I:%M:%S %p",
      "%B %d, %Y %I:%M:%S%p",
  };
  int64_t checked = 0;
  int64_t seconds = 0;
  // A step of 997 days visits 3664 dates, which makes 18320 round trips with five templates and
  // varies day, month and year together.
  for (int64_t h = -672045; h <= DateToDayNumber(9999, 12, 31); h += 997) {
    DateFields in;
    DayNumberToDate(h, in);
    // A step of one hour and seven seconds changes the seconds, and in time the minutes, along
    // with the hour: the first two times are 01:00:07 and 02:00:14.
    seconds = (seconds + 3607) % 86400;  // walks every hour of the clock
    in.hours = static_cast<int32_t>(seconds / 3600);
    in.minutes = static_cast<int32_t>(seconds / 60 % 60);
    in.seconds = static_cast<int32_t>(seconds % 60);
    for (const std::string& templ : templates) {
      const std::string text = Format(templ, in);
      DateFields out;
      const char* end = ParseDateText(text, templ, out);
      ASSERT_NE(end, nullptr) << text << " by " << templ;
      EXPECT_EQ(end, text.data() + text.size()) << text;
      EXPECT_EQ(out.year, in.year) << text;
      EXPECT_EQ(out.month, in.month) << text;
      EXPECT_EQ(out.dayOfMonth, in.dayOfMonth) << text;
      EXPECT_EQ(out.hours, in.hours) << text;
      EXPECT_EQ(out.minutes, in.minutes) << text;
      EXPECT_EQ(out.seconds, in.seconds) << text;
      ++checked;
    }
  }
  // Guards against a loop that ran too few times and so passed without testing much.
  EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace orx
