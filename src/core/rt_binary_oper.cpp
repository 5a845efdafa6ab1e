// rt_binary_oper.cpp - the binary arithmetic operators of M: + - * / \ # **.
//
// Every operator follows one frame: read both operands as numbers (a string
// by numeric interpretation, left first), compute, raise any recorded fault
// through CheckMathError, then push the result.
//
// Invariants:
// - Integer arithmetic is exact: sums, products, quotients, remainders and
//   powers of two integers are done in 64 bits with overflow tests that
//   cannot themselves overflow; only an overflowing sum, product or power
//   goes on in doubles. An integer result is pushed as an int32 when it lies
//   in -2147483648..2147483647 (for ** only -2147483647..2147483646), else
//   as an int64.
// - Any double operand makes a double result, even when it is integral
//   (1.5*2 is the double 3).
// - Floating-point work runs through GuardedFloat (or between a
//   FloatFaultGuard and its Check), with FloatBarrier on the operands and on
//   the result so that the compiler cannot move it outside the flag reads. Integer faults are tested for
//   before dividing and recorded in the same fault record. Whatever an
//   operator recorded, CheckMathError raises before the operator returns, so
//   the record is clear whenever control leaves an operator.
//
// Callers: the interpreter (one call per arithmetic opcode), FOR, $INCREMENT
// and $ZPOWER, on the job's thread only.
#include "core/rt_binary_oper.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "rt_error.h"
#include "rt_math.h"
#include "rt_var.h"

namespace orx {
namespace {

constexpr int64_t kLeastInt64 = INT64_MIN;
constexpr int64_t kLeastInt32 = INT32_MIN;
constexpr double kTwoTo63 = 9223372036854775808.0;

// An operand read into registers: the integer kinds keep their value in i,
// the double kind in d.
enum class NumKind : uint8_t { Int32, Int64, Double };

struct Num {
  NumKind kind;
  int64_t i;
  double d;

  bool IsInteger() const { return kind != NumKind::Double; }
  double AsDouble() const { return kind == NumKind::Double ? d : static_cast<double>(i); }
};

Num Int32Num(int64_t x) { return Num{NumKind::Int32, x, 0.0}; }
Num Int64Num(int64_t x) { return Num{NumKind::Int64, x, 0.0}; }
Num DoubleNum(double x) { return Num{NumKind::Double, 0, x}; }

// A number image as a Num; a string is read by numeric interpretation (which
// may raise MAXNUMBER or MINNUMBER for an exponent out of range). Anything
// that is still no number after that (an internal record) counts as 0.
Num ReadOperand(const ORXValue* v) {
  if (!IsNumber(v)) {
    const ORXValue* number = ZeroValue();
    ToNumberValue(v, &number, kInterpret);
    v = number;
  }
  switch (Head(v)) {
    case kHeadInt32:
      return Int32Num(Int32Of(v));
    case kHeadInt64:
      return Int64Num(Int64Of(v));
    case kHeadDouble:
      return DoubleNum(DoubleOf(v));
    default:
      return Int32Num(0);
  }
}

// Records an integer fault and raises it as a processor fault would be.
[[noreturn]] void RaiseIntegerFault(uint32_t code) {
  RecordMathFault(kFaultClassArithmetic, code);
  CheckMathError();
  std::abort();  // CheckMathError raises whenever a fault is recorded
}

// The double a op b computed under the fault guard, then pushed.
template <typename Operation>
const ORXValue* PushGuardedDouble(double a, double b, Operation op) {
  const double result = GuardedFloat(a, b, op);
  CheckMathError();
  return MakeDoubleValue(result);
}

const ORXValue* AddNums(const Num& a, const Num& b) {
  if (a.IsInteger() && b.IsInteger()) {
    int64_t sum;
    if (!__builtin_add_overflow(a.i, b.i, &sum)) return PushInteger(sum);
    // The exact sum needs 65 bits: the double sum of the operands.
  }
  return PushGuardedDouble(a.AsDouble(), b.AsDouble(), [](double x, double y) { return x + y; });
}

// The sign change of unary minus: the least int32 widens to an int64 and the
// least int64 to a double, so the negated value always has the right sign.
Num Negated(const Num& x) {
  switch (x.kind) {
    case NumKind::Int32:
      return x.i == kLeastInt32 ? Int64Num(-x.i) : Int32Num(-x.i);
    case NumKind::Int64:
      return x.i == kLeastInt64 ? DoubleNum(kTwoTo63) : Int64Num(-x.i);
    case NumKind::Double:
      break;
  }
  return DoubleNum(-0.0 - x.d);
}

// ---------------------------------------------------------------------------
// The decimal remainder of #.
//
// A double operand of # stands for a decimal value, so that .3#.1 is 0 and
// not the residue of the binary fractions:
// - an integer operand stands for itself;
// - a double below 1E12 in magnitude stands for its 12-digit canonic value,
//   the digits of "%.12G" with their scale (12 digits hold its whole
//   integer part);
// - a double of 1E12 or more stands for its 12-digit value when that value
//   reads back as the same double (1E20, 1.5E12, 1E30), else for its exact
//   integer value when it is integral and below 2^127 (1234567890123.0).
// Both are scaled to the smaller of the two scales in 128-bit integers and
// the remainder of those integers is exact; the result is that remainder
// rounded once to the nearest double. A pair with no such form (a
// non-integral double of 1E12 or more, a non-finite image, or scales too
// far apart for 128 bits, such as 1E-300#7) is computed by fmod of the two
// doubles, which is exact for the binary values, and the sign correction
// then rounds once.

using Int128 = __int128;

struct Decimal {
  Int128 mantissa;  // value = mantissa * 10^scale
  int scale;
};

constexpr int kMaxPow10Int128 = 38;  // 10^38 < 2^127

Int128 Pow10Int128(int n) {
  Int128 p = 1;
  for (int k = 0; k < n; ++k) p *= 10;
  return p;
}

// Powers of ten that are exact doubles.
constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The decimal value of a # operand, as described above; false when it has
// none.
bool DecimalOf(const Num& x, Decimal* out) {
  if (x.IsInteger()) {
    *out = Decimal{x.i, 0};
    return true;
  }
  const double d = x.d;
  if (!std::isfinite(d)) return false;
  char text[kNumberTextRoom];
  FormatTwelveDigits(text, d);
  // [-]digits[.digits][E<sign>digits]
  const char* p = text;
  const bool negative = (*p == '-');
  if (negative) ++p;
  int64_t digits = 0;  // at most 12 digits
  int fractionDigits = 0;
  bool inFraction = false;
  for (; *p != '\0' && *p != 'E'; ++p) {
    if (*p >= '0' && *p <= '9') {
      digits = digits * 10 + (*p - '0');
      if (inFraction) ++fractionDigits;
    } else {
      inFraction = true;
    }
  }
  int exponent = 0;
  if (*p == 'E') {
    ++p;
    const bool negativeExponent = (*p == '-');
    if (*p == '-' || *p == '+') ++p;
    for (; *p >= '0' && *p <= '9'; ++p) exponent = exponent * 10 + (*p - '0');
    if (negativeExponent) exponent = -exponent;
  }
  const int scale = exponent - fractionDigits;
  if (scale <= 0) {
    *out = Decimal{negative ? -Int128{digits} : Int128{digits}, scale};
    return true;
  }
  // 1E12 or more in magnitude: the 12 digits may not hold every integer
  // digit of the double.
  Int128 whole;
  if (scale <= kMaxPow10Int128 &&
      !__builtin_mul_overflow(Int128{digits}, Pow10Int128(scale), &whole) &&
      static_cast<double>(whole) == std::fabs(d)) {
    *out = Decimal{negative ? -whole : whole, 0};
    return true;
  }
  if (d == std::trunc(d) && std::fabs(d) < 0x1p127) {
    *out = Decimal{static_cast<Int128>(d), 0};
    return true;
  }
  return false;
}

// m * 10^n for 0 <= n; false when it leaves the 128-bit range.
bool ScaleUp(Int128 m, int n, Int128* out) {
  if (n > kMaxPow10Int128) {
    if (m != 0) return false;
    *out = 0;
    return true;
  }
  return !__builtin_mul_overflow(m, Pow10Int128(n), out);
}

// r * 10^scale (scale <= 0) as the nearest double.
double DecimalToDouble(Int128 r, int scale) {
  const Int128 magnitude = r < 0 ? -r : r;
  if (scale == 0) return static_cast<double>(r);
  if (magnitude < (Int128{1} << 53) && -scale <= 22) {
    // Both exact: one correctly rounded division.
    return static_cast<double>(static_cast<int64_t>(r)) / kExactPow10[-scale];
  }
  // The decimal digits read back: correctly rounded at any scale.
  char digits[48];  // 2^127 has 39 digits
  char* first = digits + sizeof digits;
  Int128 rest = magnitude;
  do {
    *--first = static_cast<char>('0' + static_cast<int>(rest % 10));
    rest /= 10;
  } while (rest != 0);
  const double value =
      DecimalDigitsToDouble(first, static_cast<int>(digits + sizeof digits - first), scale);
  return r < 0 ? -value : value;
}

// The M modulo of two operands of which at least one is a double.
const ORXValue* ModuloDoubles(const Num& a, const Num& b) {
  const double right = b.AsDouble();
  if (right == 0) RaiseIntegerFault(kFaultIntDivideByZero);
  Decimal left, divisor;
  if (DecimalOf(a, &left) && DecimalOf(b, &divisor)) {
    const int scale = left.scale < divisor.scale ? left.scale : divisor.scale;
    Int128 l, r;
    if (ScaleUp(left.mantissa, left.scale - scale, &l) &&
        ScaleUp(divisor.mantissa, divisor.scale - scale, &r) && r != 0) {
      Int128 rem = l % r;
      if (rem != 0 && ((rem < 0) != (r < 0))) rem += r;
      double result;
      {
        FloatFaultGuard guard;
        result = FloatBarrier(DecimalToDouble(rem, scale));
        guard.Check(result);
      }
      CheckMathError();
      return MakeDoubleValue(result);
    }
  }
  return PushGuardedDouble(a.AsDouble(), right, [](double x, double y) {
    double rem = std::fmod(x, y);
    if (rem != 0 && ((rem < 0) != (y < 0))) rem += y;
    return rem == 0 ? 0.0 : rem;
  });
}

// ---------------------------------------------------------------------------
// The power operator.

// The place of ILLEGAL VALUE for 0**0 by the operands' kinds.
ErrorPlace PowerZeroPlace(NumKind base, NumKind exponent) {
  switch (base) {
    case NumKind::Int32:
      return exponent == NumKind::Int32   ? place::PowerZeroInt32Int32
             : exponent == NumKind::Int64 ? place::PowerZeroInt32Int64
                                          : place::PowerZeroInt32Double;
    case NumKind::Int64:
      return exponent == NumKind::Int32   ? place::PowerZeroInt64Int32
             : exponent == NumKind::Int64 ? place::PowerZeroInt64Int64
                                          : place::PowerZeroInt64Double;
    case NumKind::Double:
      break;
  }
  return exponent == NumKind::Int32   ? place::PowerZeroDoubleInt32
         : exponent == NumKind::Int64 ? place::PowerZeroDoubleInt64
                                      : place::PowerZeroDoubleDouble;
}

// The integer phase: base^exponent by repeated products while they stay
// nonzero and within 64 bits. False sends the pair on to the double phase
// (a negative exponent, a zero product, an overflow). The bases 1 and -1
// are answered directly; any other nonzero base overflows within 63
// products, so the loop is short.
bool IntegerPower(int64_t base, int64_t exponent, int64_t* out) {
  if (exponent < 0) return false;
  if (exponent == 0 || base == 1) {
    *out = 1;
    return true;
  }
  if (base == -1) {
    *out = (exponent & 1) ? -1 : 1;
    return true;
  }
  if (base == 0) return false;  // the first product is 0
  int64_t product = 1;
  for (int64_t k = 0; k < exponent; ++k) {
    if (__builtin_mul_overflow(product, base, &product)) return false;
  }
  *out = product;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

const ORXValue* OpAdd(const ORXValue* left, const ORXValue* right) {
  const Num a = ReadOperand(left);
  const Num b = ReadOperand(right);
  return AddNums(a, b);
}

const ORXValue* OpSubtract(const ORXValue* left, const ORXValue* right) {
  const Num a = ReadOperand(left);
  const Num b = ReadOperand(right);
  return AddNums(a, Negated(b));
}

const ORXValue* OpMultiply(const ORXValue* left, const ORXValue* right) {
  const Num a = ReadOperand(left);
  const Num b = ReadOperand(right);
  if (a.IsInteger() && b.IsInteger()) {
    int64_t product;
    if (!__builtin_mul_overflow(a.i, b.i, &product)) return PushInteger(product);
    // Beyond 64 bits: the double product of the operands.
  }
  return PushGuardedDouble(a.AsDouble(), b.AsDouble(), [](double x, double y) { return x * y; });
}

const ORXValue* OpDivide(const ORXValue* left, const ORXValue* right) {
  const Num a = ReadOperand(left);
  const Num b = ReadOperand(right);
  // Always the double quotient: 6/3 is the double 2. x/0 is a division by
  // zero (DIVIDE), 0/0 an invalid operation (ILLEGAL).
  constexpr int64_t kExact = int64_t{1} << 53;
  if (a.IsInteger() && b.IsInteger() && b.i != 0 && a.i > -kExact && a.i < kExact && b.i > -kExact &&
      b.i < kExact) {
    // Two exact integers below 2^53 and a divisor that is not 0: the
    // quotient can neither overflow nor fall below the smallest normal
    // double, so no fault can come of it.
    return MakeDoubleValue(static_cast<double>(a.i) / static_cast<double>(b.i));
  }
  return PushGuardedDouble(a.AsDouble(), b.AsDouble(), [](double x, double y) { return x / y; });
}

const ORXValue* OpIntDivide(const ORXValue* left, const ORXValue* right) {
  const Num a = ReadOperand(left);
  const Num b = ReadOperand(right);
  if (a.IsInteger() && b.IsInteger()) {
    // The exact 64-bit quotient, truncated toward zero.
    if (b.i == 0) RaiseIntegerFault(a.i == 0 ? kFaultFloatInvalid : kFaultIntDivideByZero);
    if (b.i == -1 && a.i == kLeastInt64) RaiseIntegerFault(kFaultIntOverflow);
    return PushInteger(a.i / b.i);
  }
  // The double quotient truncated toward zero; one outside the int64 range
  // (or a NaN) is an invalid operation.
  const double quotient =
      GuardedFloat(a.AsDouble(), b.AsDouble(), [](double x, double y) { return x / y; });
  if (gMathFault.faultCode == 0 && !(quotient >= -kTwoTo63 && quotient < kTwoTo63)) {
    RecordMathFault(kFaultClassArithmetic, kFaultFloatInvalid);
  }
  CheckMathError();
  return PushInteger(static_cast<int64_t>(quotient));
}

const ORXValue* OpModulo(const ORXValue* left, const ORXValue* right) {
  const Num a = ReadOperand(left);
  const Num b = ReadOperand(right);
  if (!a.IsInteger() || !b.IsInteger()) return ModuloDoubles(a, b);
  // left - right * floor(left / right): the truncating remainder, then, when
  // it is not 0 and its sign differs from the right operand's, plus right.
  if (b.i == 0) RaiseIntegerFault(kFaultIntDivideByZero);
  // x # -1 is 0 for every x; answering it directly also keeps the least
  // integer # -1 away from the one 64-bit division that overflows.
  if (b.i == -1) return PushInt32(0);
  int64_t rem = a.i % b.i;
  if (rem != 0 && ((rem < 0) != (b.i < 0))) rem += b.i;
  return PushInteger(rem);
}

const ORXValue* OpPower(const ORXValue* left, const ORXValue* right) {
  const Num base = ReadOperand(left);
  const Num exponent = ReadOperand(right);
  if (base.IsInteger() && exponent.IsInteger()) {
    if (base.i == 0 && exponent.i == 0) {
      throw RaiseZError(ZErrorCode::IllegalValue, PowerZeroPlace(base.kind, exponent.kind));
    }
    int64_t power;
    if (IntegerPower(base.i, exponent.i, &power)) {
      if (power >= -2147483647 && power <= 2147483646) {
        return PushInt32(static_cast<int32_t>(power));
      }
      return PushInt64(power);
    }
  } else if (base.AsDouble() == 0 && exponent.AsDouble() == 0) {
    throw RaiseZError(ZErrorCode::IllegalValue, PowerZeroPlace(base.kind, exponent.kind));
  }
  // The double phase. Too large a power is MAXNUMBER, too small MINNUMBER,
  // 0 to a negative power DIVIDE, a negative base to a fraction ILLEGAL.
  return PushGuardedDouble(base.AsDouble(), exponent.AsDouble(),
                           [](double x, double y) { return std::pow(x, y); });
}

}  // namespace orx
