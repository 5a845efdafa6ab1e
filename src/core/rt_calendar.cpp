// rt_calendar.cpp - day numbers, the date template formatter and reader,
// and HANG (see rt_calendar.h for the contract).
//
// Day numbers convert through the count of days since 1 January of year 1
// (d = h + 672,045), split into 400-year cycles of 146,097 days, centuries of
// 36,524 days (at most 3: the fourth century of a cycle has the extra leap
// day), 4-year runs of 1,461 days and years of 365 days (at most 3: the
// fourth year of a run is the leap year). All arithmetic is 64-bit, so no
// input a caller can give overflows.
#include "core/rt_calendar.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/orx_char_class.h"
#include "core/rt_system_area.h"
#include "core/rt_dev_con.h"
#include "platform/time.h"

namespace orx {

namespace {

// Month lengths: row 0 for common years, row 1 for leap years.
constexpr uint8_t kMonthLengths[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

constexpr int64_t kDaysPer400Years = 146097;
constexpr int64_t kDaysPer100Years = 36524;
constexpr int64_t kDaysPer4Years = 1461;
constexpr int64_t kDaysPerYear = 365;

// ---------------------------------------------------------------------------
// The locale's names.

enum class NameKind { FullDay, ShortDay, FullMonth, ShortMonth };

// The name of day (0 = Sunday) or month (0 = January) `index`; "" for an
// index out of range. The system area's copy wins when there is one and it
// holds the name (a name too long for its field is kept empty there).
std::string CalendarName(NameKind kind, int64_t index) {
  const bool isDay = kind == NameKind::FullDay || kind == NameKind::ShortDay;
  if (index < 0 || index >= (isDay ? 7 : 12)) return std::string();
  const int i = static_cast<int>(index);
  if (const SystemArea* area = GetSystemArea(nullptr); area != nullptr) {
    const char* field = nullptr;
    switch (kind) {
      case NameKind::FullDay: field = area->dayNames[i]; break;
      case NameKind::ShortDay: field = area->shortDayNames[i]; break;
      case NameKind::FullMonth: field = area->monthNames[i]; break;
      case NameKind::ShortMonth: field = area->shortMonthNames[i]; break;
    }
    if (field[0] != '\0') return std::string(field);
  }
  switch (kind) {
    case NameKind::FullDay: return platform::LocaleDayName(i, false);
    case NameKind::ShortDay: return platform::LocaleDayName(i, true);
    case NameKind::FullMonth: return platform::LocaleMonthName(i, false);
    case NameKind::ShortMonth: return platform::LocaleMonthName(i, true);
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// The formatter's output: counts every byte, stores them only when there is
// a buffer.

class DateWriter {
 public:
  explicit DateWriter(char* out) : out_(out) {}

  void Put(char c) {
    if (out_ != nullptr) out_[length_] = c;
    ++length_;
  }
  void Put(std::string_view text) {
    for (char c : text) Put(c);
  }
  // The number in decimal, padded with leading zeros to `width` digits (a
  // minus sign comes before the zeros and does not count as a digit).
  void Number(int64_t value, int width) {
    char digits[24];
    int n = 0;
    // Work on the negative side, where every int64 has a counterpart.
    int64_t rest = value < 0 ? value : -value;
    do {
      digits[n++] = static_cast<char>('0' - rest % 10);
      rest /= 10;
    } while (rest != 0);
    if (value < 0) Put('-');
    for (int i = n; i < width; ++i) Put('0');
    while (n > 0) Put(digits[--n]);
  }
  int64_t Finish() {
    if (out_ != nullptr) out_[length_] = '\0';
    return length_;
  }

 private:
  char* out_;
  int64_t length_ = 0;
};

// ---------------------------------------------------------------------------
// The reader.

inline bool IsBlank(char c) { return HasCharClass(static_cast<uint8_t>(c), kClassBlank); }

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text being read and the position in it.
struct TextCursor {
  const char* at;
  const char* end;

  bool AtEnd() const { return at >= end; }
  void SkipBlanks() {
    while (at < end && IsBlank(*at)) ++at;
  }
  // A number of at least one digit: digits are taken while the value so far
  // times 10 does not pass `max`, and never more digits than `max` has (so
  // "0102" by "%m%d" is month 1, day 2); then the value must lie in
  // [min, max].
  bool Number(int32_t min, int32_t max, int32_t& value) {
    if (AtEnd() || !IsDigitChar(static_cast<uint8_t>(*at))) return false;
    int64_t v = *at++ - '0';
    int64_t room = max / 10;  // non-zero while another digit may follow
    while (room != 0 && !AtEnd() && IsDigitChar(static_cast<uint8_t>(*at)) && v * 10 <= max) {
      v = v * 10 + (*at++ - '0');
      room /= 10;
    }
    if (v < min || v > max) return false;
    value = static_cast<int32_t>(v);
    return true;
  }
  // The whole of `word` next, with or without regard to ASCII case; an empty
  // word never matches.
  bool Word(std::string_view word, bool ignoreCase) {
    if (word.empty() || static_cast<size_t>(end - at) < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      const char a = at[i];
      const char b = word[i];
      if (ignoreCase ? AsciiLower(a) != AsciiLower(b) : a != b) return false;
    }
    at += word.size();
    return true;
  }
};

enum Modifier : uint32_t { kNoModifier = 0, kModifierE = 1, kModifierO = 2 };

// The modifiers each directive allows.
uint32_t AllowedModifiers(char directive) {
  switch (directive) {
    case 'C':
    case 'Y':
      return kModifierE;
    case 'd':
    case 'e':
    case 'H':
    case 'I':
    case 'M':
    case 'm':
    case 'S':
    case 'U':
    case 'W':
      return kModifierO;
    case 'y':
      return kModifierE | kModifierO;
    default:
      return kNoModifier;
  }
}

// A month name for %B, %b and %h: for each month in turn the full name
// ignoring case, then the short name exactly.
bool ReadMonthName(TextCursor& text, int32_t& month) {
  for (int i = 0; i < 12; ++i) {
    if (text.Word(CalendarName(NameKind::FullMonth, i), true) ||
        text.Word(CalendarName(NameKind::ShortMonth, i), false)) {
      month = i;
      return true;
    }
  }
  return false;
}

// "AM" or "PM" in any case as the whole rest of the text, applied to the
// hours read so far.
bool ReadMeridian(TextCursor& text, int32_t& hours) {
  if (text.end - text.at != 2) return false;
  const char first = AsciiLower(text.at[0]);
  if (AsciiLower(text.at[1]) != 'm' || (first != 'a' && first != 'p')) return false;
  if (hours > 12) return false;
  if (first == 'a') {
    if (hours == 12) hours = 0;
  } else if (hours < 12) {
    hours += 12;
  }
  text.at += 2;
  return true;
}

// One directive (the character after "%", "#" and the modifier).
bool ReadDirective(TextCursor& text, char directive, DateFields& fields) {
  int32_t n = 0;
  switch (directive) {
    case '%':
      if (text.AtEnd() || *text.at != '%') return false;
      ++text.at;
      return true;
    case 'B':
    case 'b':
    case 'h':
      return ReadMonthName(text, fields.month);
    case 'C':
      if (!text.Number(0, 99, n)) return false;
      fields.year = n * 100;
      return true;
    case 'd':
    case 'e':
      return text.Number(1, 31, fields.dayOfMonth);
    case 'H':
    case 'k':
      return text.Number(0, 23, fields.hours);
    case 'I':
    case 'l':
      return text.Number(0, 12, fields.hours);
    case 'j':
      return text.Number(1, 366, fields.dayOfYear);
    case 'M':
      return text.Number(0, 59, fields.minutes);
    case 'm':
      if (!text.Number(1, 12, n)) return false;
      fields.month = n - 1;
      return true;
    case 'n':
    case 't':
      text.SkipBlanks();
      return true;
    case 'p':
      return ReadMeridian(text, fields.hours);
    case 'S':  // 60 and 61: leap seconds
      return text.Number(0, 61, fields.seconds);
    case 'U':
    case 'W':
      return text.Number(0, 53, n);
    case 'Y':
      return text.Number(1, 9999, fields.year);
    case 'y':
      return text.Number(0, 99, fields.year);
    default:
      return false;
  }
}

// Milliseconds of a number of seconds, saturated to the int64 range.
int64_t SecondsToMilliseconds(const ORXValue* number) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (IsDouble(number)) {
    const double ms = std::trunc(DoubleOf(number) * 1000.0);
    if (std::isnan(ms)) return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    if (ms >= 9223372036854775808.0) return kMax;
    if (ms <= -9223372036854775808.0) return kMin;
    return static_cast<int64_t>(ms);
  }
  if (IsInteger(number)) {
    const int64_t s = IntegerOf(number);
    if (s > kMax / 1000) return kMax;
    if (s < kMin / 1000) return kMin;
    return s * 1000;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Day numbers.

int32_t IsLeapYear(int64_t year) {
  return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
}

void DayNumberToDate(int64_t dayNumber, DateFields& fields) {
  // Compared before adding, so the extreme int64 values cannot overflow.
  if (dayNumber <= -kDaysBeforeHorologEpoch) {
    fields.dayOfMonth = 0;
    fields.month = 0;
    fields.year = 0;
    return;
  }
  int64_t d = dayNumber + (kDaysBeforeHorologEpoch - 1);  // days since 1 January of year 1
  int64_t year = 1 + 400 * (d / kDaysPer400Years);
  d %= kDaysPer400Years;
  int64_t c = d / kDaysPer100Years;
  if (c > 3) c = 3;
  d -= kDaysPer100Years * c;
  year += 100 * c;
  year += 4 * (d / kDaysPer4Years);
  d %= kDaysPer4Years;
  int64_t y = d / kDaysPerYear;
  if (y > 3) y = 3;
  d -= kDaysPerYear * y;
  year += y;
  const uint8_t* lengths = kMonthLengths[IsLeapYear(year)];
  int32_t month = 0;
  while (month < 11 && d >= lengths[month]) d -= lengths[month++];
  fields.dayOfMonth = static_cast<int32_t>(d + 1);
  fields.month = month;
  fields.year = static_cast<int32_t>(year);
}

int64_t DateToDayNumber(int64_t year, int32_t month, int32_t day) {
  const int64_t y = year - 1;
  int64_t days = y / 4 - y / 100 + y / 400 + 365 * y;
  const uint8_t* lengths = kMonthLengths[IsLeapYear(year)];
  for (int32_t m = 1; m < month && m <= 12; ++m) days += lengths[m - 1];
  return days + day - kDaysBeforeHorologEpoch;
}

// ---------------------------------------------------------------------------
// The formatter.

int64_t FormatDateText(char* out, std::string_view templ, const DateFields& fields) {
  DateWriter w(out);
  const int64_t hours = fields.hours;
  for (size_t i = 0; i < templ.size(); ++i) {
    const char c = templ[i];
    if (c != '%') {
      w.Put(c);
      continue;
    }
    if (i + 1 >= templ.size()) {  // a lone "%" at the end
      w.Put('%');
      break;
    }
    const char directive = templ[++i];
    switch (directive) {
      case '%': w.Put('%'); break;
      case '#':
        if (i + 1 >= templ.size()) {  // "%#" at the end
          w.Put("%#");
        } else if (templ[++i] == 'd') {
          w.Number(fields.dayOfMonth, 1);
        } else {
          w.Put("00");
        }
        break;
      case 'A': w.Put(CalendarName(NameKind::FullDay, fields.dayOfWeek)); break;
      case 'a': w.Put(CalendarName(NameKind::ShortDay, fields.dayOfWeek)); break;
      case 'B': w.Put(CalendarName(NameKind::FullMonth, fields.month)); break;
      case 'b':
      case 'h': w.Put(CalendarName(NameKind::ShortMonth, fields.month)); break;
      case 'C': w.Number(fields.year / 100, 2); break;
      case 'd': w.Number(fields.dayOfMonth, 2); break;
      case 'H': w.Number(hours, 2); break;
      case 'I': w.Number(hours % 12 == 0 ? 12 : hours % 12, 2); break;
      case 'j': w.Number(int64_t{fields.dayOfYear} + 1, 3); break;
      case 'M': w.Number(fields.minutes, 2); break;
      case 'm': w.Number(int64_t{fields.month} + 1, 2); break;
      case 'p': w.Put(hours < 12 ? "AM" : "PM"); break;
      case 'S': w.Number(fields.seconds, 2); break;
      case 'U': w.Number((int64_t{fields.dayOfYear} + 7 - fields.dayOfWeek) / 7, 2); break;
      case 'W': w.Number((int64_t{fields.dayOfYear} + 7 - (int64_t{fields.dayOfWeek} + 6) % 7) / 7, 2); break;
      case 'w': w.Number(fields.dayOfWeek, 1); break;
      case 'Y': w.Number(fields.year, 4); break;
      case 'y': w.Number(fields.year % 100, 2); break;
      default: w.Put("00"); break;
    }
  }
  return w.Finish();
}

// ---------------------------------------------------------------------------
// The reader.

const char* ParseDateText(std::string_view text, std::string_view templ, DateFields& fields) {
  fields = DateFields{};
  TextCursor cursor{text.data(), text.data() + text.size()};
  size_t i = 0;
  while (i < templ.size()) {
    const char c = templ[i++];
    if (IsBlank(c)) {
      cursor.SkipBlanks();
      continue;
    }
    if (c != '%') {
      if (cursor.AtEnd() || *cursor.at != c) return nullptr;
      ++cursor.at;
      continue;
    }
    if (i < templ.size() && templ[i] == '#') ++i;
    uint32_t modifier = kNoModifier;
    if (i < templ.size() && (templ[i] == 'E' || templ[i] == 'O')) {
      modifier = templ[i++] == 'E' ? kModifierE : kModifierO;
    }
    if (i >= templ.size()) return nullptr;
    const char directive = templ[i++];
    // A second modifier is a directive character no directive has.
    if (modifier != kNoModifier && (AllowedModifiers(directive) & modifier) == 0) return nullptr;
    if (!ReadDirective(cursor, directive, fields)) return nullptr;
  }
  return cursor.at;
}

// ---------------------------------------------------------------------------
// HANG.

int64_t HangMilliseconds(const ORXValue* seconds) {
  StringStackGuard scratch;
  if (seconds == nullptr) return 0;
  return SecondsToMilliseconds(NumericValueOf(seconds));
}

void HangCommand(const ORXValue* seconds) {
  StringStackGuard scratch;
  const int64_t wait = HangMilliseconds(seconds);
  if (wait <= 0) return;
  // The deadline is kept on the monotonic clock: setting the wall clock
  // while a HANG runs neither ends it early nor stretches it.
  const int64_t start = platform::MonotonicMs();
  const int64_t deadline = wait > std::numeric_limits<int64_t>::max() - start
                               ? std::numeric_limits<int64_t>::max()
                               : start + wait;
  for (;;) {
    platform::SleepMs(1);
    CheckBreak();
    if (platform::MonotonicMs() >= deadline) return;
  }
}

}  // namespace orx
