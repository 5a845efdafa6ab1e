// rt_calendar.h - day numbers and Gregorian dates, the %-template date
// formatter and reader, and HANG.
//
// Day numbers count days as $HOROLOG does: day 1 is 1 January 1841, day 0
// is 31 December 1840, day -672,045 is 1 January of year 1. The calendar is
// the proleptic Gregorian one throughout.
//
// Templates are texts in which "%" introduces a directive ("%Y-%m-%d",
// "%I:%M %p"); every other character stands for itself. The day and month
// names that %A, %a, %B, %b and %h write and read are the locale's, as the
// system area keeps them (English when the C library's locale was never
// changed); without a system area they come from the locale directly.
//
// Nothing here but HangCommand raises, and HANG raises only INTERRUPT. The
// date functions are callable from any thread; HangCommand runs on the job's
// thread (it polls the job's break flag).
#pragma once

#include <cstdint>
#include <string_view>

#include "rt_var.h"

namespace orx {

// The parts of one date and time. Eight signed 32-bit fields in this order.
struct DateFields {
  int32_t seconds = 0;     // 0-59
  int32_t minutes = 0;     // 0-59
  int32_t hours = 0;       // 0-23
  int32_t dayOfMonth = 0;  // 1-31
  int32_t month = 0;       // 0-11, 0 = January
  int32_t year = 0;        // the full year, e.g. 2024
  int32_t dayOfWeek = 0;   // 0 = Sunday
  int32_t dayOfYear = 0;   // 0 = 1 January
};
static_assert(sizeof(DateFields) == 32);

// Day number of 1 January of year 1 is -kDaysBeforeHorologEpoch + 1.
inline constexpr int64_t kDaysBeforeHorologEpoch = 672046;

// 1 for a Gregorian leap year (divisible by 4, and not by 100 unless by
// 400), else 0.
int32_t IsLeapYear(int64_t year);

// Sets the day of the month, the month and the year of `fields` from a day
// number; the other fields are left alone. A day before 1 January of year 1
// gives zeros in the three fields. (Years beyond the 32-bit range, from day
// numbers above some 7.8 * 10^11, do not fit the year field.)
void DayNumberToDate(int64_t dayNumber, DateFields& fields);

// The day number of a date: month 1-12, day 1-31. The caller passes a valid
// date; a month outside 1-12 counts the months of the year only as far as
// they exist.
int64_t DateToDayNumber(int64_t year, int32_t month, int32_t day);

// Writes the text of `templ` for the fields into `out` followed by a NUL
// and returns its length without the NUL. `out` may be null to measure
// only; otherwise it must have room for the measured length plus one.
// Directives:
//   %%  "%"                          %j  day of the year + 1, 3 digits
//   %#d day of the month, no padding %M  minutes, 2 digits
//   %A  full day name                %m  month + 1, 2 digits
//   %a  short day name               %p  "AM" below 12 hours, else "PM"
//   %B  full month name              %S  seconds, 2 digits
//   %b  short month name (also %h)   %U  week of the year from Sunday
//   %C  century (year / 100)         %W  week of the year from Monday
//   %d  day of the month, 2 digits   %w  day of the week, 0-6
//   %H  hours, 2 digits              %Y  the year, at least 4 digits
//   %I  12-hour clock (0 is 12)      %y  year mod 100, 2 digits
// Any other directive character, and any character after "%#" but "d",
// writes "00". "2 digits" and "3 digits" pad with leading zeros. A "%" (or
// "%#") that ends the template is written as it stands.
int64_t FormatDateText(char* out, std::string_view templ, const DateFields& fields);

// Reads `text` by `templ` into `fields` (all eight are cleared first) and
// returns the position in the text where reading ended, or null when the
// text does not match the template. Never raises.
//   - A white-space character of the template skips any white space of the
//     text (also none); any other character but "%" must be the next one of
//     the text.
//   - "%", an optional "#" (ignored), at most one modifier "E" or "O", then
//     the directive:
//       %%        a "%"
//       %B %b %h  a month name: for January to December in turn, the full
//                 name ignoring the case of ASCII letters, then the short
//                 name exactly; the first match wins
//       %C  0-99    year := n * 100 (E)   %M  0-59    minutes (O)
//       %d %e 1-31  day of the month (O)  %m  1-12    month := n - 1 (O)
//       %H  0-23    hours (O)             %n %t       any white space
//       %k  0-23    hours                 %S  0-61    seconds (O)
//       %I  0-12    hours (O)             %U %W 0-53  nothing (O)
//       %l  0-12    hours                 %Y  1-9999  year (E)
//       %j  1-366   day of the year, as read          %y 0-99 year := n (E, O)
//       %p  "AM" or "PM" in any case, which must be the whole rest of the
//           text: AM makes hours 12 into 0, PM adds 12 to hours below 12;
//           hours above 12 fail either way
//     (letters in parentheses: the modifiers the directive allows).
//   - A number is at least one digit; digits are taken while the value so
//     far, times 10, does not pass the directive's maximum and while there
//     are fewer digits than the maximum has ("%Y%m%d" reads "20240102");
//     then the value must lie in the directive's range.
const char* ParseDateText(std::string_view text, std::string_view templ, DateFields& fields);

// HANG: waits the number of seconds the value gives (its numeric
// interpretation; fractions count to the millisecond) in 1 ms steps,
// raising 28 INTERRUPT when a Ctrl-Break arrives on the job's thread. A
// wait that is not positive returns at once. Long waits do not wrap: the
// milliseconds are counted in 64 bits and saturate.
void HangCommand(const ORXValue* seconds);

// The milliseconds that HangCommand waits for a value (0 or less: none).
int64_t HangMilliseconds(const ORXValue* seconds);

}  // namespace orx
