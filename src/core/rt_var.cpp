// rt_var.cpp - the string stack, the per-thread context and the conversions
// between value kinds, with the canonic text of numbers.
//
// The string stack is one process-wide area of 2 MB; its last 4 KB are never
// handed out. Pushes check the room first and raise STRINGSTACK with nothing
// written and the top unchanged. The area is set up by InitStringStack (VM
// creation, or a list export running without a VM) and forgotten at VM
// release. Only the job's thread pushes.
//
// Numbers are read by one grammar in two strengths (ParseNumber): numeric
// interpretation takes the longest leading number of a text, the canonic test
// accepts only text that is exactly the canonic form of its number. Integer
// text is read exactly into 64 bits; only text with a fraction, an exponent
// or more integer digits than 64 bits hold becomes a double, read correctly
// rounded from its decimal digits.
//
// No conversion between numbers and text here depends on the locale the host
// process set: printing goes through std::to_chars, which prints as printf
// does in the "C" locale, and reading through std::from_chars, so a host
// running under a locale with a decimal comma still sees ".25" and "1.5".
#include "rt_var.h"

#include <cassert>
#include <cfenv>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "rt_copy.h"
#include "rt_job.h"
#include "rt_math.h"

namespace orx {

StringStack gStringStack;

namespace {

alignas(64) uint8_t gStringStackArea[kStringStackArea];

// Read several times per M operation. The initial-exec model makes a read one
// thread-pointer-relative load instead of a call to __tls_get_addr, which the
// default model of a shared library costs; the eight bytes come out of the
// static TLS reserve, which a library loaded with dlopen may use.
thread_local ThreadContext* tThreadContext __attribute__((tls_model("initial-exec"))) = nullptr;

// Bound under which the digit accumulators of the number reader take one
// more digit (acc * 10 + d stays below 2^63).
constexpr uint64_t kDigitBound = 922337203685477580ULL;

}  // namespace

// ---------------------------------------------------------------------------
// String stack.

void InitStringStack() {
  if (gStringStack.base != nullptr) return;
  gStringStack.base = gStringStackArea;
  gStringStack.limit = gStringStackArea + kStringStackUsable;
  gStringStack.top = gStringStackArea;
}

void ReleaseStringStack() {
  gStringStack.base = nullptr;
  gStringStack.limit = nullptr;
  gStringStack.top = nullptr;
}

void RaiseStringStackFull() { throw RaiseZError(ZErrorCode::StringStack, place::StringStackFull); }

ORXValue* PushStringSpace(uint32_t n) {
  assert(n <= kMaxStringLength);
  uint8_t* p = StringStackAlloc(2 + static_cast<size_t>(n));
  const uint16_t head = static_cast<uint16_t>(n);
  std::memcpy(p, &head, 2);
  return AsValue(p);
}

ORXValue* MakeStringValue(const void* bytes, uint32_t length) {
  ORXValue* v = PushStringSpace(length);
  if (length != 0) std::memcpy(StringData(v), bytes, length);
  return v;
}

ORXValue* PushCString(const char* text) {
  return MakeStringValue(text, static_cast<uint32_t>(std::strlen(text)));
}

ORXValue* PushInteger(int64_t x) {
  if (x >= INT32_MIN && x <= INT32_MAX) return PushInt32(static_cast<int32_t>(x));
  return PushInt64(x);
}

ORXValue* PushEmptyReference() {
  // u16 head, u32 kind, namespace pointer, name pointer, i32 count, then 63
  // subscript pointers that are left as they were.
  uint8_t* p = StringStackAlloc(kReferenceImageSize);
  const uint16_t head = kHeadReference;
  std::memcpy(p, &head, 2);
  std::memset(p + 2, 0, 4 + 8 + 8 + 4);
  return AsValue(p);
}

ORXValue* PushValueCopy(const ORXValue* v) {
  const size_t size = static_cast<size_t>(ValueSize(v));
  uint8_t* p = StringStackAlloc(size + 2);
  CopyShortBytes(p, v, size);
  return AsValue(p);
}

// ---------------------------------------------------------------------------
// Thread context.

ThreadContext* CreateThreadContext() {
  delete tThreadContext;
  tThreadContext = new ThreadContext{};
  return tThreadContext;
}

void FreeThreadContext() {
  delete tThreadContext;
  tThreadContext = nullptr;
}

ThreadContext* CurrentThreadContext() { return tThreadContext; }

ORXValue* GetTLevel() { return PushInt32(static_cast<int32_t>(CreateJobRecord()->tlevel)); }

// ---------------------------------------------------------------------------
// Canonic text.

int FormatTwelveDigits(char* buf, double x) {
  // At most 19 characters: sign, 12 digits, point, "e-308"; also "-nan".
  const std::to_chars_result r =
      std::to_chars(buf, buf + kNumberTextRoom - 1, x, std::chars_format::general, 12);
  for (char* p = buf; p < r.ptr; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');  // as %G writes them
  }
  *r.ptr = '\0';
  return static_cast<int>(r.ptr - buf);
}

double DecimalDigitsToDouble(const char* digits, int count, int64_t power) {
  // "digits" "e" power; the exponent needs at most 20 characters.
  char text[kMaxDecimalDigits + 24];
  int n = 0;
  if (count == 0) {
    text[n++] = '0';
  } else {
    std::memcpy(text, digits, static_cast<size_t>(count));
    n = count;
  }
  text[n++] = 'e';
  char* end = std::to_chars(text + n, text + sizeof text, power).ptr;
  double value = 0.0;
  if (std::from_chars(text, end, value).ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when the result is out of range; the
    // value has count + power digits before the point.
    if (count + power > 0) {
      std::feraiseexcept(FE_OVERFLOW | FE_INEXACT);
      return HUGE_VAL;
    }
    std::feraiseexcept(FE_UNDERFLOW | FE_INEXACT);
    return 0.0;
  }
  return value;
}

int FormatNumber(char* buf, double x) {
  if (x == 0.0) {
    buf[0] = '0';
    buf[1] = '\0';
    return 1;
  }
  int n = FormatTwelveDigits(buf, x);
  if (const char* e = std::strchr(buf, 'E')) {
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), buf + n, exponent);
    if (exponent >= -11 && exponent <= 11) {
      // Plain notation, rounded to 12 decimals ("%.12f"), trailing zeros cut.
      n = static_cast<int>(
          std::to_chars(buf, buf + kNumberTextRoom - 1, x, std::chars_format::fixed, 12).ptr - buf);
      while (n > 1 && buf[n - 1] == '0') --n;
      if (n > 1 && buf[n - 1] == '.') --n;
      buf[n] = '\0';
    }
  }
  // No zero before the point: "0.5" -> ".5", "-0.25" -> "-.25".
  if (buf[0] == '0' && n > 1) {
    std::memmove(buf, buf + 1, static_cast<size_t>(n));
    --n;
  } else if (buf[0] == '-' && buf[1] == '0' && n > 2) {
    std::memmove(buf + 1, buf + 2, static_cast<size_t>(n - 1));
    --n;
  }
  // No leading zeros in the exponent: "1E+012" -> "1E+12".
  if (char* e = std::strchr(buf, 'E')) {
    char* digits = e + 1;
    if (*digits == '+' || *digits == '-') ++digits;
    char* first = digits;
    while (first[0] == '0' && first[1] != '\0') ++first;
    if (first != digits) {
      std::memmove(digits, first, std::strlen(first) + 1);
      n = static_cast<int>(std::strlen(buf));
    }
  }
  return n;
}

int FormatNumberValue(char* buf, const ORXValue* number) {
  char* end;
  switch (Head(number)) {
    case kHeadInt32:
      end = std::to_chars(buf, buf + kNumberTextRoom - 1, Int32Of(number)).ptr;
      break;
    case kHeadInt64:
      end = std::to_chars(buf, buf + kNumberTextRoom - 1, Int64Of(number)).ptr;
      break;
    default:
      return FormatNumber(buf, DoubleOf(number));
  }
  *end = '\0';
  return static_cast<int>(end - buf);
}

bool ToStringValue(const ORXValue* v, const ORXValue** out) {
  if (IsString(v)) {
    *out = v;
    return true;
  }
  char buf[64];
  const int n = FormatNumberValue(buf, v);
  *out = MakeStringValue(buf, static_cast<uint32_t>(n));
  return true;
}

// ---------------------------------------------------------------------------
// Reading numbers.

namespace {

// Significant digits kept for the double reading; more cannot change a
// correctly rounded double in practice and are counted into the exponent.
constexpr int kMaxKeptDigits = kMaxDecimalDigits;

struct NumberScan {
  bool negative = false;
  bool fractionSeen = false;
  bool exponentDigitsSeen = false;
  bool negativeExponent = false;
  bool integerOverflowed = false;  // more integer digits than 64 bits hold
  uint64_t integer = 0;            // exact integer part while it fits
  uint64_t exponent = 0;
  // Significant digits for the double reading and the power of ten that
  // their last kept digit stands for.
  char digits[kMaxKeptDigits + 1] = {};
  int keptDigits = 0;
  int64_t droppedIntegerDigits = 0;
  int64_t keptFractionDigits = 0;

  void KeepDigit(char c, bool inFraction) {
    if (keptDigits == 0 && c == '0') {
      if (inFraction) ++keptFractionDigits;  // leading zeros of a fraction
      return;
    }
    if (keptDigits < kMaxKeptDigits) {
      digits[keptDigits++] = c;
      if (inFraction) ++keptFractionDigits;
    } else if (!inFraction) {
      ++droppedIntegerDigits;
    }
  }
};

// Magnitude of the integer part that still reads exactly: up to 2^63 - 1,
// or 2^63 for negative text (the least int64).
inline bool IntegerTakes(const NumberScan& s, unsigned d) {
  const uint64_t max = s.negative ? (uint64_t{1} << 63) : uint64_t(INT64_MAX);
  return s.integer <= (max - d) / 10;
}

double BuildDouble(const NumberScan& s, int64_t signedExponent) {
  const int64_t power = signedExponent + s.droppedIntegerDigits - s.keptFractionDigits;
  return DecimalDigitsToDouble(s.digits, s.keptDigits, power);
}

}  // namespace

int64_t ParseNumber(const uint8_t* text, int64_t n, const ORXValue** out, int interpret) {
  NumberScan s;
  int state = 0;
  int64_t i = 0;
  for (; i < n; ++i) {
    const uint8_t c = text[i];
    const bool isDigit = c >= '0' && c <= '9';
    const unsigned d = c - '0';
    bool stop = false;
    switch (state) {
      case 0:
        if ((c == '+' || c == '-') && i == 0) {
          if (c == '-') s.negative = !s.negative;
        } else if (c == '.') {
          state = 3;
        } else if (c == '0') {
          if (interpret == kCanonicTest && i == 0 && n > 1) return 0;
        } else if (isDigit) {
          s.integer = d;
          s.KeepDigit(static_cast<char>(c), false);
          state = 2;
        } else {
          stop = true;
        }
        break;
      case 2:
        if (c == '.') {
          state = 3;
        } else if (isDigit) {
          if (!s.integerOverflowed && IntegerTakes(s, d)) {
            s.integer = s.integer * 10 + d;
          } else {
            s.integerOverflowed = true;
          }
          s.KeepDigit(static_cast<char>(c), false);
        } else if (c == 'E' || c == 'e') {
          state = 5;
        } else {
          stop = true;
        }
        break;
      case 3:
      case 4:
        if (isDigit) {
          s.fractionSeen = true;
          s.KeepDigit(static_cast<char>(c), true);
          state = 4;
        } else if (state == 4 && (c == 'E' || c == 'e')) {
          state = 5;
        } else {
          stop = true;
        }
        break;
      case 5:
        if (c == '+') {
          state = 6;
        } else if (c == '-') {
          s.negativeExponent = true;
          state = 6;
        } else if (isDigit) {
          s.exponentDigitsSeen = true;
          s.exponent = d;
          state = 7;
        } else {
          stop = true;
        }
        break;
      default:  // 6 and 7: exponent digits
        if (isDigit && d + s.exponent <= kDigitBound) {
          s.exponentDigitsSeen = true;
          s.exponent = s.exponent * 10 + d;
          state = 7;
        } else {
          stop = true;
        }
        break;
    }
    if (stop) {
      if (interpret == kCanonicTest) return 0;
      break;
    }
  }
  if (interpret == kCanonicTest && i == n && (state == 3 || state == 5 || state == 6)) return 0;

  // The count leaves out a trailing run of signs and exponent letters.
  int64_t count = i;
  while (count > 0) {
    const uint8_t c = text[count - 1];
    if (c != '+' && c != '-' && c != 'E' && c != 'e') break;
    --count;
  }

  if (out == nullptr) {
    if (!s.fractionSeen && !s.exponentDigitsSeen && !s.integerOverflowed) return count;
  }

  if (!s.fractionSeen && !s.exponentDigitsSeen && !s.integerOverflowed) {
    // int32 for -2,147,483,647 to 2,147,483,646; 2,147,483,647 itself and
    // -2,147,483,648 read as int64.
    if (s.integer < 2147483647u || (s.negative && s.integer == 2147483647u)) {
      const int32_t v = static_cast<int32_t>(s.integer);
      *out = PushInt32(s.negative ? -v : v);
    } else {
      // Two's-complement negation also gives the least int64 from 2^63.
      const uint64_t magnitude = s.negative ? (~s.integer + 1) : s.integer;
      *out = PushInt64(static_cast<int64_t>(magnitude));
    }
    return count;
  }

  int64_t signedExponent = static_cast<int64_t>(s.exponent);
  if (s.negativeExponent) signedExponent = -signedExponent;
  if (signedExponent < -306) {
    if (interpret == kCanonicTest) return 0;
    throw RaiseZError(ZErrorCode::MinNumber, place::NumberExponentTooSmall);
  }
  if (signedExponent > 307) {
    if (interpret == kCanonicTest) return 0;
    throw RaiseZError(ZErrorCode::MaxNumber, place::NumberExponentTooLarge);
  }

  double value = BuildDouble(s, signedExponent);
  if (std::isinf(value)) {
    RecordMathFault(kFaultClassArithmetic, kFaultFloatOverflow);
  } else if ((value != 0.0 && value < DBL_MIN) || (value == 0.0 && s.keptDigits != 0)) {
    RecordMathFault(kFaultClassArithmetic, kFaultFloatUnderflow);
  }
  if (gMathFault.faultCode != 0) {
    if (interpret == kCanonicTest) {
      gMathFault = MathFaultRecord{};
      return 0;
    }
    CheckMathError();
  }
  if (s.negative) value = -0.0 - value;
  if (out != nullptr) *out = MakeDoubleValue(value);
  return count;
}

bool ToNumberValue(const ORXValue* v, const ORXValue** out, int interpret) {
  if (IsNumber(v)) {
    *out = v;
    return true;
  }
  const uint16_t length = StringLength(v);
  const uint8_t* text = StringData(v);
  if (interpret == kCanonicTest) {
    if (length == 0) return false;
    const uint8_t c = text[0];
    if (c != '+' && c != '-' && c != '.' && !(c >= '0' && c <= '9')) return false;
  }
  const int64_t count = ParseNumber(text, length, out, interpret);
  if (interpret == kInterpret) {
    if (count == 0) *out = ZeroValue();
    return count != 0;
  }
  if (count != length) return false;
  char buf[64];
  const int n = FormatNumberValue(buf, *out);
  return n == length && std::memcmp(buf, text, static_cast<size_t>(n)) == 0;
}

const ORXValue* NumericValueOf(const ORXValue* v) {
  const ORXValue* number;
  ToNumberValue(v, &number, kInterpret);
  return number;
}

// ---------------------------------------------------------------------------
// Kind conversions.

namespace {

int32_t SaturateToInt32(int64_t x) {
  if (x < INT32_MIN) return INT32_MIN;
  if (x > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(x);
}

int64_t SaturateToInt64(double x) {
  if (std::isnan(x)) return 0;
  if (x < -9223372036854775808.0) return INT64_MIN;
  if (x >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(x);  // truncates toward zero
}

}  // namespace

int32_t ValueToInt32(const ORXValue* v) {
  const ORXValue* number = IsNumber(v) ? v : NumericValueOf(v);
  switch (Head(number)) {
    case kHeadInt32:
      return Int32Of(number);
    case kHeadInt64:
      return SaturateToInt32(Int64Of(number));
    default:
      return SaturateToInt32(SaturateToInt64(DoubleOf(number)));
  }
}

int64_t ValueToInt64(const ORXValue* v) {
  const ORXValue* number = IsNumber(v) ? v : NumericValueOf(v);
  if (IsDouble(number)) return SaturateToInt64(DoubleOf(number));
  return IntegerOf(number);
}

double ValueToDouble(const ORXValue* v) {
  const ORXValue* number = IsNumber(v) ? v : NumericValueOf(v);
  return NumberAsDouble(number);
}

bool ValueIsTrue(const ORXValue* v) {
  const ORXValue* number = IsNumber(v) ? v : NumericValueOf(v);
  if (IsDouble(number)) return !(DoubleOf(number) == 0.0);  // NaN is true
  return IntegerOf(number) != 0;
}

const ORXValue* ToInt32(const ORXValue* v) {
  if (IsInt32(v)) return v;
  return PushInt32(ValueToInt32(v));
}

bool ToInt64(const ORXValue* v, const ORXValue** out) {
  if (IsInt64(v)) {
    *out = v;
    return true;
  }
  *out = PushInt64(ValueToInt64(v));
  return true;
}

const ORXValue* ToDouble(const ORXValue* v) {
  if (IsDouble(v)) return v;
  return MakeDoubleValue(ValueToDouble(v));
}

const ORXValue* ToTruth(const ORXValue* v) { return PushInt32(ValueIsTrue(v) ? 1 : 0); }

const ORXValue* NotValue(const ORXValue* v) { return PushInt32(ValueIsTrue(v) ? 0 : 1); }

const ORXValue* NegateValue(const ORXValue* v) {
  const ORXValue* number = NumericValueOf(v);
  switch (Head(number)) {
    case kHeadInt32: {
      const int32_t x = Int32Of(number);
      if (x == INT32_MIN) return PushInt64(-static_cast<int64_t>(x));
      return PushInt32(-x);
    }
    case kHeadInt64: {
      const int64_t x = Int64Of(number);
      if (x == INT64_MIN) return MakeDoubleValue(9223372036854775808.0);
      return PushInt64(-x);
    }
    default:
      return MakeDoubleValue(-0.0 - DoubleOf(number));
  }
}

}  // namespace orx
