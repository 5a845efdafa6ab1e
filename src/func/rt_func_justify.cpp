// rt_func_justify.cpp - $JUSTIFY (contract in rt_func_justify.h).
//
// With decimals the number is printed with std::to_chars, which rounds the
// stored double exactly as printf's "%.*f" does, in the "C" locale. The
// count of decimals is the caller's (up to 2,147,483,647), so it never sizes
// a buffer: a double has at most 1,074 decimals that are not zero, so the
// number is printed with at most that many into a buffer sized for the
// largest double, and any further decimals are zeros written straight into
// the result. The result is the only push.
#include "func/rt_func_justify.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace orx {

namespace {

constexpr int32_t kMErrorStringTooLong = 75;
constexpr int kMaxIntegerDigits = DBL_MAX_10_EXP + 1;                      // 309
constexpr int kMaxExactDecimals = DBL_MANT_DIG - DBL_MIN_EXP;              // 1,074
constexpr int kDigitsRoom = 1 + kMaxIntegerDigits + 1 + kMaxExactDecimals;  // sign and point
static_assert(kDigitsRoom >= kNumberTextRoom);

[[noreturn]] void RaiseTooLong() {
  throw RaiseMError(kMErrorStringTooLong, ZErrorCode::MaxString, place::JustifyTooWide);
}

}  // namespace

const ORXValue* FuncJustify(const ORXValue* value, const ORXValue* width, const ORXValue* decimals) {
  char digits[kDigitsRoom];
  char canonic[kNumberTextRoom];
  const uint8_t* text = nullptr;
  int64_t textLength = 0;
  int64_t zeros = 0;  // decimals written after text
  int32_t field = 0;
  {
    // The conversions below may push; only the result outlives them.
    StringStackGuard guard;
    field = ValueToInt32(width);
    if (decimals == nullptr) {
      // A string's own bytes (pushed before the guard), or a number's
      // canonic text.
      const TextView view = ValueText(value, canonic);
      text = view.bytes;
      textLength = view.length;
    } else {
      const int32_t d = std::max(ValueToInt32(decimals), 0);
      const double x = ValueToDouble(value);
      int n;
      if (std::isfinite(x)) {
        const int printed = std::min(d, kMaxExactDecimals);
        n = static_cast<int>(
            std::to_chars(digits, digits + kDigitsRoom, x, std::chars_format::fixed, printed).ptr - digits);
        zeros = d - printed;
        // M has no negative zero: a value the decimals round to 0 shows
        // as 0 (-0.001 with two decimals is 0.00).
        if (digits[0] == '-' && std::none_of(digits + 1, digits + n, [](char c) { return c >= '1' && c <= '9'; })) {
          std::memmove(digits, digits + 1, static_cast<size_t>(n - 1));
          --n;
        }
      } else {
        n = FormatNumber(digits, x);
      }
      text = reinterpret_cast<const uint8_t*>(digits);
      textLength = n;
    }
  }
  const int64_t numberLength = textLength + zeros;
  if (numberLength > kMaxStringLength) RaiseTooLong();
  int64_t length = numberLength;
  if (field > numberLength) {
    if (field > kMaxStringLength) RaiseTooLong();
    length = field;
  }
  if (length == 0) return EmptyValue();
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(length));
  uint8_t* out = StringData(result);
  const int64_t pad = length - numberLength;
  std::memset(out, ' ', static_cast<size_t>(pad));
  std::memcpy(out + pad, text, static_cast<size_t>(textLength));
  std::memset(out + pad + textLength, '0', static_cast<size_t>(zeros));
  return result;
}

}  // namespace orx
