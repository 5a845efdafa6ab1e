// rt_func_zdate.h - $ZDATE, $ZDATEH, $ZTIME and $ZTIMEH: $HOROLOG day and
// second numbers as text through numbered formats, and back.
//
// Day numbers are those of $HOROLOG (day 1 is 1 January 1841); the
// functions take the days from kFirstZDateDay (1 January of year 1) to
// kLastZDateDay (31 December 9999). Seconds count from midnight, 0 to
// 86400 (86400 is midnight of the next day and shows as 00:00:00).
//
// Date formats (second argument of $ZDATE and $ZDATEH, 1 when omitted):
//
//    0 "%d %b %Y"     4 "%d/%m/%Y"     8 "%Y%m%d"        12 "%A"
//    1 "%m/%d/%Y"     5 "%b %#d, %Y"   9 "%B %#d, %Y"    13 "%#d %B %Y"
//    2 "%d %b %Y"     6 "%b %#d %Y"   10 "%w"            14 "%d.%m.%Y"
//    3 "%Y-%m-%d"     7 "%b %d %Y"    11 "%a"            15 the template
//                                                           of the third
//                                                           argument
// $ZDATEH reads 0 to 9, 13 and 14. Time formats (second argument of $ZTIME
// and $ZTIMEH, 1 when omitted): 1 "%H:%M:%S", 2 "%H:%M", 3 "%I:%M:%S%p",
// 4 "%I:%M%p". The directives are those of the calendar service
// (core/rt_calendar.h); the day and month names are the locale's.
//
// With format 15 a template may also show the time of day: it is 0 (the
// first second of the day) when the first argument is a day number (a
// number, or a text without a comma), and the seconds of a $HOROLOG text
// ("day,seconds") when one is given.
//
// Arguments are values read by numeric interpretation (int32, saturating),
// texts by their string form; an omitted optional argument is null. Results
// are pushed on the string stack, with nothing else left there. Errors, all
// from the "rt_func_zdate" places: a format outside the accepted set, or
// format 15 without a template, FUNCTION; a day, a number of seconds, a text
// or a date or time out of range ILLEGAL VALUE; a $ZDATE text over 32,767
// bytes MAXSTRING (M75). Job thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/rt_calendar.h"
#include "rt_var.h"

namespace orx {

inline constexpr int32_t kFirstZDateDay = -672045;  // 1 January of year 1
inline constexpr int32_t kLastZDateDay = 2980013;   // 31 December 9999
inline constexpr int32_t kSecondsPerDay = 86400;
// The format that takes its template from the third argument of $ZDATE.
inline constexpr int32_t kZDateTemplateFormat = 15;

// The template of date format 0 to 14, or an empty view for any other
// number (15 included: its template is the caller's).
std::string_view ZDateTemplate(int32_t format);
// True for the formats $ZDATEH reads: 0 to 9, 13 and 14.
bool IsZDateHFormat(int32_t format);
// The template of time format 1 to 4, or an empty view.
std::string_view ZTimeTemplate(int32_t format);

// The date fields of a day number inside the $ZDATE range: year, month,
// day of the month, day of the week (0 Sunday; day 1 was a Friday) and day
// of the year (0 for 1 January); the time fields are 0.
DateFields DateFieldsOfDay(int32_t day);
// Hours, minutes and seconds of 0 to 86400 seconds (86400 gives hour 0);
// the date fields are 0.
DateFields TimeFieldsOfSeconds(int32_t seconds);
// True when year 1-9999, month 1-12 and day 1 to the length of that month
// make a date.
bool IsValidDate(int32_t year, int32_t month, int32_t day);

// $ZDATE(day[,format[,template]]).
const ORXValue* FuncZDate(const ORXValue* day, const ORXValue* format, const ORXValue* templ);
// $ZDATEH(text[,format]): the day number as an int32.
const ORXValue* FuncZDateH(const ORXValue* text, const ORXValue* format);
// $ZTIME(seconds[,format]).
const ORXValue* FuncZTime(const ORXValue* seconds, const ORXValue* format);
// $ZTIMEH(text[,format]): the seconds as an int32; a second 60 is allowed,
// so "23:59:60" is 86400.
const ORXValue* FuncZTimeH(const ORXValue* text, const ORXValue* format);

}  // namespace orx
