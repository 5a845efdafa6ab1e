// rt_func_zdate.cpp - $ZDATE, $ZDATEH, $ZTIME and $ZTIMEH (contract in
// rt_func_zdate.h).
//
// Each function reads its arguments into scalars under a string-stack guard
// (numeric interpretation pushes), checks them, and only then pushes its one
// result, so nothing else stays on the stack. The calendar arithmetic, the
// writing by template and the reading by template are the calendar
// service's; this file chooses the template and checks what comes back.
//
// A text read by $ZDATEH or $ZTIMEH must match its template to the last
// character: "01/02/20245" or "12:00:00 and more" are not dates or times.
#include "func/rt_func_zdate.h"

#include <cstring>
#include <iterator>

#include "rt_error.h"

namespace orx {

namespace {

constexpr int32_t kMErrorStringTooLong = 75;
constexpr int32_t kDefaultFormat = 1;

// Date formats 0 to 14 (15 is the caller's template).
constexpr std::string_view kDateTemplates[] = {
    "%d %b %Y",    "%m/%d/%Y",  "%d %b %Y", "%Y-%m-%d", "%d/%m/%Y",    // 0-4
    "%b %#d, %Y",  "%b %#d %Y", "%b %d %Y", "%Y%m%d",   "%B %#d, %Y",  // 5-9
    "%w",          "%a",        "%A",       "%#d %B %Y", "%d.%m.%Y",   // 10-14
};
static_assert(std::size(kDateTemplates) == kZDateTemplateFormat);

// Time formats 1 to 4, at index format - 1.
constexpr std::string_view kTimeTemplates[] = {"%H:%M:%S", "%H:%M", "%I:%M:%S%p", "%I:%M%p"};

// The longest text any template writes, plus its NUL. Job thread only.
char gZDateText[kMaxStringLength + 1];

// The int32 of an argument by numeric interpretation.
int32_t IntegerArgument(const ORXValue* v) {
  StringStackGuard scratch;
  return ValueToInt32(v);
}

// The format argument: its int32, or the default when it is omitted.
int32_t FormatOf(const ORXValue* format) {
  return format == nullptr ? kDefaultFormat : IntegerArgument(format);
}

// The seconds of a $HOROLOG text ("day,seconds"): the numeric
// interpretation of what follows the first comma; 0 for a number or a text
// without a comma. ILLEGAL VALUE outside 0 to 86400.
int32_t SecondsOfHorolog(const ORXValue* day) {
  if (!IsString(day)) return 0;
  const char* text = reinterpret_cast<const char*>(StringData(day));
  const size_t length = StringLength(day);
  const void* comma = std::memchr(text, ',', length);
  if (comma == nullptr) return 0;
  const char* after = static_cast<const char*>(comma) + 1;
  StringStackGuard scratch;
  const int32_t seconds =
      IntegerArgument(MakeStringValue(after, static_cast<uint32_t>(text + length - after)));
  if (seconds < 0 || seconds > kSecondsPerDay) {
    throw RaiseZError(ZErrorCode::IllegalValue, place::ZDateTimeOutOfRange);
  }
  return seconds;
}

// The text of the template for the fields, pushed. Measured first: MAXSTRING
// (M75) when it would pass 32,767 bytes, which only a $ZDATE template of the
// caller's can do.
const ORXValue* PushFormatted(std::string_view templ, const DateFields& fields) {
  const int64_t length = FormatDateText(nullptr, templ, fields);
  if (length > kMaxStringLength) {
    throw RaiseMError(kMErrorStringTooLong, ZErrorCode::MaxString, place::ZDateTooLong);
  }
  FormatDateText(gZDateText, templ, fields);
  return MakeStringValue(gZDateText, static_cast<uint32_t>(length));
}

// Reads the string form of text by the template into fields; false unless
// the whole text matches.
bool ReadWhole(const ORXValue* text, std::string_view templ, DateFields& fields) {
  char buf[kNumberTextRoom];
  const TextView t = ValueText(text, buf);
  const std::string_view view(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length));
  const char* end = ParseDateText(view, templ, fields);
  return end != nullptr && end == view.data() + view.size();
}

}  // namespace

std::string_view ZDateTemplate(int32_t format) {
  if (format < 0 || format >= kZDateTemplateFormat) return {};
  return kDateTemplates[format];
}

bool IsZDateHFormat(int32_t format) { return (format >= 0 && format <= 9) || format == 13 || format == 14; }

std::string_view ZTimeTemplate(int32_t format) {
  if (format < 1 || format > static_cast<int32_t>(std::size(kTimeTemplates))) return {};
  return kTimeTemplates[format - 1];
}

DateFields DateFieldsOfDay(int32_t day) {
  DateFields fields;
  DayNumberToDate(day, fields);
  // Day 1 was a Friday (5); taken into 0-6 for days before day -3 as well.
  fields.dayOfWeek = ((day + 4) % 7 + 7) % 7;
  fields.dayOfYear = static_cast<int32_t>(day - DateToDayNumber(fields.year, 1, 1));
  return fields;
}

DateFields TimeFieldsOfSeconds(int32_t seconds) {
  DateFields fields;
  fields.hours = seconds / 3600 % 24;
  fields.minutes = seconds / 60 % 60;
  fields.seconds = seconds % 60;
  return fields;
}

bool IsValidDate(int32_t year, int32_t month, int32_t day) {
  static constexpr int32_t kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int32_t length = kMonthLengths[month - 1] + (month == 2 ? IsLeapYear(year) : 0);
  return day <= length;
}

const ORXValue* FuncZDate(const ORXValue* day, const ORXValue* format, const ORXValue* templ) {
  const int32_t f = FormatOf(format);
  std::string_view pattern = ZDateTemplate(f);
  char buf[kNumberTextRoom];
  if (f == kZDateTemplateFormat) {
    if (templ == nullptr) throw RaiseZError(ZErrorCode::Function, place::ZDateNoTemplate);
    const TextView t = ValueText(templ, buf);
    pattern = std::string_view(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length));
  } else if (pattern.empty()) {
    throw RaiseZError(ZErrorCode::Function, place::ZDateBadFormat);
  }
  const int32_t d = IntegerArgument(day);
  if (d < kFirstZDateDay || d > kLastZDateDay) {
    throw RaiseZError(ZErrorCode::IllegalValue, place::ZDateDayOutOfRange);
  }
  DateFields fields = DateFieldsOfDay(d);
  if (f == kZDateTemplateFormat) {
    const DateFields time = TimeFieldsOfSeconds(SecondsOfHorolog(day));
    fields.hours = time.hours;
    fields.minutes = time.minutes;
    fields.seconds = time.seconds;
  }
  return PushFormatted(pattern, fields);
}

const ORXValue* FuncZDateH(const ORXValue* text, const ORXValue* format) {
  const int32_t f = FormatOf(format);
  if (!IsZDateHFormat(f)) throw RaiseZError(ZErrorCode::Function, place::ZDateHBadFormat);
  DateFields fields;
  if (!ReadWhole(text, ZDateTemplate(f), fields)) {
    throw RaiseZError(ZErrorCode::IllegalValue, place::ZDateHNotParsed);
  }
  const int32_t month = fields.month + 1;
  if (!IsValidDate(fields.year, month, fields.dayOfMonth)) {
    throw RaiseZError(ZErrorCode::IllegalValue, place::ZDateHBadDate);
  }
  return PushInt32(static_cast<int32_t>(DateToDayNumber(fields.year, month, fields.dayOfMonth)));
}

const ORXValue* FuncZTime(const ORXValue* seconds, const ORXValue* format) {
  const std::string_view pattern = ZTimeTemplate(FormatOf(format));
  if (pattern.empty()) throw RaiseZError(ZErrorCode::Function, place::ZTimeBadFormat);
  const int32_t s = IntegerArgument(seconds);
  if (s < 0 || s > kSecondsPerDay) throw RaiseZError(ZErrorCode::IllegalValue, place::ZTimeOutOfRange);
  return PushFormatted(pattern, TimeFieldsOfSeconds(s));
}

const ORXValue* FuncZTimeH(const ORXValue* text, const ORXValue* format) {
  const std::string_view pattern = ZTimeTemplate(FormatOf(format));
  if (pattern.empty()) throw RaiseZError(ZErrorCode::Function, place::ZTimeHBadFormat);
  DateFields fields;
  if (!ReadWhole(text, pattern, fields)) {
    throw RaiseZError(ZErrorCode::IllegalValue, place::ZTimeHNotParsed);
  }
  // The reader allows a leap second (up to 61); the day ends at second 60.
  if (fields.seconds >= 61 || fields.minutes >= 61 || fields.hours >= 24) {
    throw RaiseZError(ZErrorCode::IllegalValue, place::ZTimeHBadTime);
  }
  return PushInt32((fields.hours * 60 + fields.minutes) * 60 + fields.seconds);
}

}  // namespace orx
