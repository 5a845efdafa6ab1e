// time_test.cpp - clocks, calendar conversions, sleeping and the locale's
// day and month names.
//
// Calendar cases run under a fixed TZ (set for the test and restored after),
// so they do not depend on the machine's zone. The names are checked in the
// C library's default locale, which the test program never changes.
#include "platform/time.h"

#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orx::platform {
namespace {

// Sets TZ for the life of the object and restores the earlier setting.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ"); old != nullptr) saved_ = std::string(old);
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

struct Expected {
  int year, month, day, hour, minute, second, weekday, yearday;
};

void ExpectCalendar(const std::optional<CalendarTime>& t, const Expected& e) {
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->year, e.year);
  EXPECT_EQ(t->month, e.month);
  EXPECT_EQ(t->day, e.day);
  EXPECT_EQ(t->hour, e.hour);
  EXPECT_EQ(t->minute, e.minute);
  EXPECT_EQ(t->second, e.second);
  EXPECT_EQ(t->millisecond, 0);
  EXPECT_EQ(t->weekday, e.weekday);
  EXPECT_EQ(t->yearday, e.yearday);
}

TEST(Calendar, UtcTimeTable) {
  struct Case {
    std::time_t seconds;
    Expected expected;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 4, 1}},                // a Thursday
      {-1, {1969, 12, 31, 23, 59, 59, 3, 365}},
      {951782400, {2000, 2, 29, 0, 0, 0, 2, 60}},      // leap day of a century leap year
      {978307199, {2000, 12, 31, 23, 59, 59, 0, 366}}, // day 366
      {4102444799, {2099, 12, 31, 23, 59, 59, 4, 365}},
      {-4575744000LL, {1825, 1, 1, 0, 0, 0, 6, 1}},    // before 1841
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    ExpectCalendar(UtcTime(c.seconds), c.expected);
  }
}

TEST(Calendar, LocalTimeFollowsTheTimeZone) {
  {
    ScopedTimeZone zone("UTC0");
    ExpectCalendar(LocalTime(0), {1970, 1, 1, 0, 0, 0, 4, 1});
  }
  {
    ScopedTimeZone zone("EST5");  // five hours behind, no summer time
    ExpectCalendar(LocalTime(0), {1969, 12, 31, 19, 0, 0, 3, 365});
    ExpectCalendar(LocalTime(951800400), {2000, 2, 29, 0, 0, 0, 2, 60});
  }
}

TEST(Calendar, UnrepresentableYearGivesNothing) {
  // A year far past what struct tm's int can hold.
  const std::time_t huge = static_cast<std::time_t>(1) << 62;
  EXPECT_FALSE(UtcTime(huge).has_value());
  EXPECT_FALSE(LocalTime(huge).has_value());
}

TEST(Calendar, NowLocalAgreesWithTheWallClock) {
  ScopedTimeZone zone("UTC0");
  // Repeat until no second boundary falls between the readings.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int64_t before = WallClockMs();
    CalendarTime now = NowLocal();
    int64_t after = WallClockMs();
    if (before / 1000 != after / 1000) continue;
    std::optional<CalendarTime> expected = UtcTime(static_cast<std::time_t>(before / 1000));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(now.year, expected->year);
    EXPECT_EQ(now.yearday, expected->yearday);
    EXPECT_EQ(now.hour, expected->hour);
    EXPECT_EQ(now.minute, expected->minute);
    EXPECT_EQ(now.second, expected->second);
    EXPECT_GE(now.millisecond, before % 1000);
    EXPECT_LE(now.millisecond, after % 1000);
    return;
  }
  FAIL() << "every reading straddled a second";
}

// Milliseconds of the time of day by gettimeofday. time() will not do as a
// bracket: it reads the coarse clock, which lags the fine one by a few
// milliseconds (more than its stated resolution on some machines), so a
// time() taken after WallClockMs can still show the second before.
int64_t TimeOfDayMs() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

TEST(Clocks, WallClockMatchesTimeOfDay) {
  const int64_t before = TimeOfDayMs();
  const int64_t ms = WallClockMs();
  const int64_t after = TimeOfDayMs();
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
}

TEST(Clocks, MonotonicClocksAgreeAndNeverGoBack) {
  int64_t last_ns = MonotonicNs();
  for (int i = 0; i < 1000; ++i) {
    int64_t ns1 = MonotonicNs();
    int64_t ms = MonotonicMs();
    int64_t ns2 = MonotonicNs();
    EXPECT_GE(ns1, last_ns);
    EXPECT_GE(ms, ns1 / 1000000);
    EXPECT_LE(ms, ns2 / 1000000);
    last_ns = ns2;
  }
  EXPECT_EQ(PerformanceFrequency(), 1000000000);
  int64_t c1 = PerformanceCounter();
  int64_t ns = MonotonicNs();
  int64_t c2 = PerformanceCounter();
  EXPECT_LE(c1, ns);
  EXPECT_LE(ns, c2);
}

TEST(Clocks, SleepLastsAtLeastTheTimeAsked) {
  for (int64_t ms : {1, 5, 20}) {
    int64_t start = MonotonicNs();
    SleepMs(ms);
    EXPECT_GE(MonotonicNs() - start, ms * 1000000) << ms << " ms";
  }
  SleepMs(0);   // only yields
  SleepMs(-5);  // likewise, no sleep and no failure
}

TEST(LocaleNames, EnglishInTheDefaultLocale) {
  const char* const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};
  const char* const short_days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char* const months[] = {"January", "February", "March",     "April",
                                "May",     "June",     "July",      "August",
                                "September", "October", "November", "December"};
  const char* const short_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(LocaleDayName(i, false), days[i]);
    EXPECT_EQ(LocaleDayName(i, true), short_days[i]);
  }
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(LocaleMonthName(i, false), months[i]);
    EXPECT_EQ(LocaleMonthName(i, true), short_months[i]);
  }
  for (bool abbreviated : {false, true}) {
    EXPECT_EQ(LocaleDayName(-1, abbreviated), "");
    EXPECT_EQ(LocaleDayName(7, abbreviated), "");
    EXPECT_EQ(LocaleMonthName(-1, abbreviated), "");
    EXPECT_EQ(LocaleMonthName(12, abbreviated), "");
  }
}

}  // namespace
}  // namespace orx::platform
