// platform/time.cpp - clocks, calendar time, sleeping and locale names.
//
// Owns the calls to clock_gettime, localtime_r/gmtime_r, nanosleep, sched_yield
// and nl_langinfo behind time.h. Stateless; callable from any thread
// (localtime_r and nl_langinfo read the C library's own process-wide time
// zone and locale, which only the host changes).
#include "platform/time.h"

#include <langinfo.h>
#include <sched.h>

#include <cerrno>

namespace orx::platform {
namespace {

// Turns the system's clocks and the C library's time zone and locale data into plain integers,
// structs and strings. Elapsed-time readings all come through ClockNs on the monotonic clock,
// while wall-clock readers split one timespec into seconds and milliseconds. Calendar results pass
// through FromTm, the one place where struct tm's counting is converted, and TimeOfDayAt works out
// the zone fields itself. Nothing is kept between calls, so no order among them is needed.
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMs = 1000000;

int64_t ClockNs(clockid_t clock) {
  struct timespec ts;
  ::clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// struct tm counts years from 1900 and months and days of the year from 0, so 124, 0 and 0 become
// 2024, 1 and 1. Its weekday already starts with Sunday as 0.
CalendarTime FromTm(const struct tm& tm, int millisecond) {
  CalendarTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = millisecond;
  t.weekday = tm.tm_wday;
  t.yearday = tm.tm_yday + 1;
  return t;
}

// The langinfo items of the names, in our index order (0 = Sunday, 0 = January).
constexpr nl_item kDayItems[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
constexpr nl_item kShortDayItems[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4,
                                       ABDAY_5, ABDAY_6, ABDAY_7};
constexpr nl_item kMonthItems[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                     MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
constexpr nl_item kShortMonthItems[12] = {ABMON_1, ABMON_2, ABMON_3,  ABMON_4,
                                          ABMON_5, ABMON_6, ABMON_7,  ABMON_8,
                                          ABMON_9, ABMON_10, ABMON_11, ABMON_12};

// The text belongs to the C library and a later call may overwrite it, so a copy is returned.
std::string LangInfo(nl_item item) {
  const char* text = ::nl_langinfo(item);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

int64_t MonotonicNs() { return ClockNs(CLOCK_MONOTONIC); }

int64_t MonotonicMs() { return MonotonicNs() / kNsPerMs; }

int64_t WallClockMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The division drops the part below a millisecond: 5 s and 123,456,789 ns give 5123.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / kNsPerMs;
}

std::optional<CalendarTime> LocalTime(std::time_t seconds) {
  struct tm tm;
  if (::localtime_r(&seconds, &tm) == nullptr) return std::nullopt;
  return FromTm(tm, 0);
}

std::optional<CalendarTime> UtcTime(std::time_t seconds) {
  struct tm tm;
  if (::gmtime_r(&seconds, &tm) == nullptr) return std::nullopt;
  return FromTm(tm, 0);
}

CalendarTime NowLocal() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  // Seconds and milliseconds come from the same reading; two readings could straddle a second's
  // end and disagree.
  std::time_t seconds = ts.tv_sec;
  // On failure every field is 0, which no real date has, since months and days start at 1.
  if (::localtime_r(&seconds, &tm) == nullptr) return CalendarTime{};
  return FromTm(tm, static_cast<int>(ts.tv_nsec / kNsPerMs));
}

TimeOfDay TimeOfDayAt(int64_t utcSeconds, int milliseconds) {
  TimeOfDay t;
  t.utcSeconds = utcSeconds;
  t.milliseconds = milliseconds;
  struct tm tm;
  const std::time_t seconds = static_cast<std::time_t>(utcSeconds);
  if (::localtime_r(&seconds, &tm) == nullptr) return t;  // UTC, no daylight saving
  // A negative tm_isdst means the library does not know, and counts as no daylight saving.
  t.daylightSaving = tm.tm_isdst > 0;
  // tm_gmtoff is in seconds east of UTC with daylight saving included. For UTC-5 in summer it is
  // -14400; less 3600 that is -18000, and negated and divided by 60 it gives 300.
  const long standardEast = tm.tm_gmtoff - (t.daylightSaving ? 3600 : 0);
  t.minutesWest = static_cast<int16_t>(-standardEast / 60);
  return t;
}

TimeOfDay ReadTimeOfDay() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return TimeOfDayAt(static_cast<int64_t>(ts.tv_sec), static_cast<int>(ts.tv_nsec / kNsPerMs));
}

void SleepMs(int64_t ms) {
  if (ms <= 0) {
    ::sched_yield();
    return;
  }
  struct timespec left;
  // nanosleep rejects a tv_nsec of a full second or more, hence the split: 1500 ms becomes 1 s and
  // 500,000,000 ns.
  left.tv_sec = static_cast<std::time_t>(ms / 1000);
  left.tv_nsec = static_cast<long>((ms % 1000) * kNsPerMs);
  // nanosleep writes the time still to sleep when a signal cuts it short.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::string LocaleDayName(int i, bool abbreviated) {
  // The index goes straight into a seven-entry table below, so this check is what keeps the read
  // in bounds.
  if (i < 0 || i > 6) return std::string();
  return LangInfo(abbreviated ? kShortDayItems[i] : kDayItems[i]);
}

std::string LocaleMonthName(int i, bool abbreviated) {
  if (i < 0 || i > 11) return std::string();
  return LangInfo(abbreviated ? kShortMonthItems[i] : kMonthItems[i]);
}

int64_t PerformanceCounter() { return MonotonicNs(); }

int64_t PerformanceFrequency() { return kNsPerSecond; }

}  // namespace orx::platform
