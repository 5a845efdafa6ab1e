// platform/time.h - clocks, calendar time, sleeping and the locale's day and
// month names.
//
// Owns every reading of a clock in the library. Two clocks, never mixed:
//   - the monotonic clock (MonotonicMs/Ns, PerformanceCounter): never steps
//     back, not even when the wall clock is set; every deadline, time-out and
//     elapsed time is measured on it;
//   - the wall clock (WallClockMs, NowLocal, LocalTime, UtcTime): what the
//     calendar says; only for time stamps and $HOROLOG-like values.
// Local time follows the TZ rules of the C library (localtime_r).
//
// Day and month names come from the C library's current locale (its LC_TIME
// part). The library itself never calls setlocale, so in a host that did not
// either they are the English names ("Sunday", "Sun", "January", "Jan").
//
// Nothing here throws. Callable from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace orx::platform {

// Milliseconds and nanoseconds of the monotonic clock, from an arbitrary
// starting point (the machine's boot).
int64_t MonotonicMs();
int64_t MonotonicNs();

// Milliseconds since 1 January 1970 00:00:00 UTC: seconds * 1000 + the
// milliseconds of the current second.
int64_t WallClockMs();

struct CalendarTime {
  int year = 0;         // four digits, e.g. 2024
  int month = 0;        // 1 = January .. 12
  int day = 0;          // day of the month, 1..31
  int hour = 0;         // 0..23
  int minute = 0;       // 0..59
  int second = 0;       // 0..60 (60 only in a leap second)
  int millisecond = 0;  // 0..999; 0 when made from whole seconds
  int weekday = 0;      // 0 = Sunday .. 6 = Saturday
  int yearday = 0;      // day of the year, 1 = 1 January .. 366
};

// The local calendar time of a count of seconds since 1970; nothing when
// the C library cannot represent it (a year out of its range).
std::optional<CalendarTime> LocalTime(std::time_t seconds);
// The same in UTC.
std::optional<CalendarTime> UtcTime(std::time_t seconds);
// The current local time, milliseconds included.
CalendarTime NowLocal();

// One reading of the time of day: UTC seconds since 1970, the milliseconds of
// the second, the zone's standard offset in minutes west of UTC (daylight
// saving not applied) and whether daylight saving is in effect. Local time is
// utcSeconds - 60 * minutesWest, plus 3,600 when daylightSaving is set: the
// zone's standard offset is taken as the current offset less one hour during
// daylight saving, so that sum is always the local time the C library gives.
struct TimeOfDay {
  int64_t utcSeconds = 0;
  int milliseconds = 0;     // 0..999
  int16_t minutesWest = 0;  // e.g. 300 for UTC-5, -60 for UTC+1
  bool daylightSaving = false;
};

// The current time of day.
TimeOfDay ReadTimeOfDay();
// The time of day of a given instant (zone fields of the local rules then).
TimeOfDay TimeOfDayAt(int64_t utcSeconds, int milliseconds);

// Sleeps at least ms milliseconds, going on after signals. 0 or less only
// gives the processor to another ready thread.
void SleepMs(int64_t ms);

// The name of day i (0 = Sunday .. 6 = Saturday) and of month i
// (0 = January .. 11 = December) in the current locale, full or abbreviated;
// "" for an index out of range.
std::string LocaleDayName(int i, bool abbreviated);
std::string LocaleMonthName(int i, bool abbreviated);

// A high-resolution counter on the monotonic clock and its ticks per second:
// the counter is in nanoseconds, so the frequency is 1,000,000,000.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

}  // namespace orx::platform
