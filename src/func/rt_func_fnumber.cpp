// rt_func_fnumber.cpp - $FNUMBER (contract in rt_func_fnumber.h).
//
// The text is built in three steps, all in local buffers so that the result
// is the only push:
//   1. the digits: the number printed plainly, with a leading "-" when it is
//      negative (std::to_chars, which prints as printf does in the "C"
//      locale, so the radix is always "." whatever the process locale);
//   2. the grouping of the integer digits (",", or "." with a decimal comma);
//   3. the sign, in front, behind or as parentheses.
// The room of every buffer is derived from the largest double, so no input
// can write past one: a double has at most 309 integer digits and $FNUMBER
// at most 12 decimals.
#include "func/rt_func_fnumber.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace orx {

namespace {

constexpr int32_t kMErrorBadCodes = 2;
constexpr int32_t kMaxDecimals = 12;
// Decimals of a double printed without a decimals argument ("%f").
constexpr int kDefaultDecimals = 6;
constexpr int kMaxIntegerDigits = DBL_MAX_10_EXP + 1;  // 309
// Sign, integer digits, point and decimals; the canonic text of a number
// (the fallback of step 1) needs kNumberTextRoom.
constexpr int kDigitsRoom =
    std::max(1 + kMaxIntegerDigits + 1 + std::max(kMaxDecimals, kDefaultDecimals), kNumberTextRoom);
// The digits with a separator before every further group of three integer
// digits, and two bytes of sign (parentheses).
constexpr int kTextRoom = kDigitsRoom + kMaxIntegerDigits / 3 + 2;

struct FormatCodes {
  bool plus = false;      // "+"
  bool minus = false;     // "-"
  bool comma = false;     // ","
  bool european = false;  // "."
  bool parens = false;    // "P"
  bool trailing = false;  // "T"
};

[[noreturn]] void RaiseBadCodes(ZErrorCode code, ErrorPlace where) {
  throw RaiseMError(kMErrorBadCodes, code, where);
}

// The letters in order, each checked against those already read.
FormatCodes ReadCodes(const ORXValue* codes) {
  char buf[kNumberTextRoom];
  const TextView text = ValueText(codes, buf);
  FormatCodes f;
  for (int64_t i = 0; i < text.length; ++i) {
    switch (text.bytes[i]) {
      case '+':
        if (f.parens) RaiseBadCodes(ZErrorCode::FnSyntax, place::FNumberPlusWithP);
        f.plus = true;
        break;
      case '-':
        if (f.parens) RaiseBadCodes(ZErrorCode::FnSyntax, place::FNumberMinusWithP);
        f.minus = true;
        break;
      case ',':
        if (f.european) RaiseBadCodes(ZErrorCode::Function, place::FNumberCommaWithPoint);
        f.comma = true;
        break;
      case '.':
        if (f.comma) RaiseBadCodes(ZErrorCode::Function, place::FNumberPointWithComma);
        f.european = true;
        break;
      case 'T':
      case 't':
        if (f.parens) RaiseBadCodes(ZErrorCode::FnSyntax, place::FNumberTWithP);
        f.trailing = true;
        break;
      case 'P':
      case 'p':
        if (f.trailing || f.minus || f.plus) RaiseBadCodes(ZErrorCode::FnSyntax, place::FNumberPWithSignOrT);
        f.parens = true;
        break;
      default:
        RaiseBadCodes(ZErrorCode::FnSyntax, place::FNumberBadCode);
    }
  }
  return f;
}

// Step 1 into out (kDigitsRoom bytes); returns the length. decimals is -1
// when the argument was omitted.
int WriteDigits(char* out, const ORXValue* number, int decimals) {
  char* const end = out + kDigitsRoom;
  if (!IsDouble(number)) {
    char* p = std::to_chars(out, end, IntegerOf(number)).ptr;
    if (decimals > 0) {
      *p++ = '.';
      std::memset(p, '0', static_cast<size_t>(decimals));
      p += decimals;
    }
    return static_cast<int>(p - out);
  }
  const double x = DoubleOf(number);
  if (!std::isfinite(x)) return FormatNumber(out, x);
  if (decimals >= 0) {
    return static_cast<int>(std::to_chars(out, end, x, std::chars_format::fixed, decimals).ptr - out);
  }
  int n = static_cast<int>(std::to_chars(out, end, x, std::chars_format::fixed, kDefaultDecimals).ptr - out);
  if (x == 0.0) {  // cut at the point ("0", or "-0" for -0.0)
    return static_cast<int>(static_cast<const char*>(std::memchr(out, '.', static_cast<size_t>(n))) - out);
  }
  while (out[n - 1] == '0') --n;
  // Nothing left of the six decimals: a value too small for them (which
  // would show as a lone point) or an integer (a trailing point). The
  // canonic text shows such a number as WRITE does.
  if (out[n - 1] == '.') return FormatNumber(out, x);
  return n;
}

// True when the printed number has no digit but 0 (a sign and a point
// aside).
bool ShowsOnlyZeros(const char* digits, int n) {
  for (int i = 0; i < n; ++i) {
    if (digits[i] >= '1' && digits[i] <= '9') return false;
    if (digits[i] == 'E') return false;
  }
  return true;
}

// Step 2: digits[0, n) copied to out with the separators; returns the length.
int GroupDigits(char* out, const char* digits, int n, const FormatCodes& f) {
  const char separator = f.european ? '.' : ',';
  int integerDigits = 0;
  while (integerDigits < n && digits[integerDigits] >= '0' && digits[integerDigits] <= '9') ++integerDigits;
  int head = integerDigits % 3;
  if (head == 0) head = std::min(3, integerDigits);
  std::memcpy(out, digits, static_cast<size_t>(head));
  int length = head;
  for (int i = head; i < integerDigits; i += 3) {
    out[length++] = separator;
    std::memcpy(out + length, digits + i, 3);
    length += 3;
  }
  // The rest: the point and decimals, or the exponent of a canonic text.
  for (int i = integerDigits; i < n; ++i) {
    out[length++] = (f.european && digits[i] == '.') ? ',' : digits[i];
  }
  return length;
}

}  // namespace

const ORXValue* FuncFNumber(const ORXValue* number, const ORXValue* codes, const ORXValue* decimals) {
  char text[kTextRoom];
  int length = 0;
  {
    // The conversions below may push; only the result outlives them.
    StringStackGuard guard;
    const FormatCodes f = ReadCodes(codes);
    const int d = decimals == nullptr ? -1 : std::clamp(ValueToInt32(decimals), 0, kMaxDecimals);
    const ORXValue* value = NumericValueOf(number);
    char digits[kDigitsRoom];
    const int n = WriteDigits(digits, value, d);
    // Zero is a value that is 0 or that the decimals round to 0: M has no
    // negative zero, so -0.001 with two decimals is 0.00, never -0.00.
    const bool isZero = IsDouble(value) ? DoubleOf(value) == 0.0 || ShowsOnlyZeros(digits, n)
                                        : IntegerOf(value) == 0;
    const char* p = digits;
    int rest = n;
    // Negative means below zero: a negative zero (or -0.0 cut to "-0") is
    // written as zero.
    bool negative = false;
    if (p[0] == '-') {
      ++p;
      --rest;
      negative = !isZero;
    }
    if (d < 0 && !isZero && p[0] == '0' && rest > 1) {  // 0.5 -> .5
      ++p;
      --rest;
    }

    char front = 0;
    char back = 0;
    if (f.plus && !f.minus && !isZero) {
      // With T the forced sign goes behind, so a number shows one sign.
      (f.trailing ? back : front) = negative ? '-' : '+';
    } else if (f.parens) {
      front = negative ? '(' : ' ';
      back = negative ? ')' : ' ';
    } else if (f.trailing) {
      back = negative ? '-' : ' ';
    } else if (!f.minus && negative) {
      front = '-';
    }

    if (front != 0) text[length++] = front;
    if (f.comma || f.european) {
      length += GroupDigits(text + length, p, rest, f);
    } else {
      std::memcpy(text + length, p, static_cast<size_t>(rest));
      length += rest;
    }
    if (back != 0) text[length++] = back;
  }
  return MakeStringValue(text, static_cast<uint32_t>(length));
}

}  // namespace orx
