// rt_func_math.cpp - the $Z math functions (contract in rt_func_math.h).
//
// The floating-point unit runs without traps, so a fault is read from the
// status flags: every library call (and every division of the reciprocal
// functions) is bracketed by a FloatFaultGuard that clears the flags before
// it and classifies them, with the result, after it. The flags are read
// after every call, whatever the result looks like, and the fault is raised
// before anything is pushed. FloatBarrier keeps the compiler from moving the
// call out of the bracket.
#include "func/rt_func_math.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "rt_math.h"

namespace orx {

static_assert(kZPi == std::numbers::pi, "$ZPI is the double nearest to pi");

namespace {

// The numeric interpretation of x as a double. A string's number is a
// temporary of the conversion and does not stay on the string stack.
double ArgumentAsDouble(const ORXValue* x) {
  if (IsNumber(x)) return NumberAsDouble(x);
  StringStackGuard keep;
  return ValueToDouble(x);
}

// f(x) under the fault capture; raises the fault, if any, as its M error.
template <typename Function>
double Guarded(double x, Function f) {
  FloatFaultGuard guard;
  const double result = FloatBarrier(f(FloatBarrier(x)));
  guard.Check(result);
  CheckMathError();
  return result;
}

template <typename Function>
const ORXValue* PushGuarded(const ORXValue* x, Function f) {
  return MakeDoubleValue(Guarded(ArgumentAsDouble(x), f));
}

// 1 / f(x): both steps guarded, so that f's own fault is raised first and a
// zero from f is a division by zero of its own.
template <typename Function>
const ORXValue* PushGuardedReciprocal(const ORXValue* x, Function f) {
  const double y = Guarded(ArgumentAsDouble(x), f);
  return MakeDoubleValue(Guarded(y, [](double v) { return 1.0 / v; }));
}

}  // namespace

const ORXValue* FuncZAbs(const ORXValue* x) {
  // A string's number is replaced by its negation rather than kept under it.
  const StringStackMark mark = MarkStringStack();
  const ORXValue* number = NumericValueOf(x);
  switch (Head(number)) {
    case kHeadInt32: {
      const int32_t v = Int32Of(number);
      if (v >= 0) return number;
      RestoreStringStack(mark);
      if (v == INT32_MIN) return PushInt64(-static_cast<int64_t>(v));
      return PushInt32(-v);
    }
    case kHeadInt64: {
      const int64_t v = Int64Of(number);
      if (v >= 0) return number;
      RestoreStringStack(mark);
      if (v == INT64_MIN) return MakeDoubleValue(9223372036854775808.0);  // 2^63, exact
      return PushInt64(-v);
    }
    default: {
      const double v = DoubleOf(number);
      if (!(v < 0.0)) return number;  // -0.0 stays as it is
      RestoreStringStack(mark);
      return MakeDoubleValue(-0.0 - v);
    }
  }
}

const ORXValue* GetZPi() { return MakeDoubleValue(kZPi); }

const ORXValue* FuncZArcCos(const ORXValue* x) {
  return PushGuarded(x, [](double v) { return std::acos(v); });
}

const ORXValue* FuncZArcSin(const ORXValue* x) {
  return PushGuarded(x, [](double v) { return std::asin(v); });
}

const ORXValue* FuncZArcTan(const ORXValue* x) {
  return PushGuarded(x, [](double v) { return std::atan(v); });
}

const ORXValue* FuncZCos(const ORXValue* x) {
  return PushGuarded(x, [](double v) { return std::cos(v); });
}

const ORXValue* FuncZSin(const ORXValue* x) {
  return PushGuarded(x, [](double v) { return std::sin(v); });
}

const ORXValue* FuncZTan(const ORXValue* x) {
  return PushGuarded(x, [](double v) { return std::tan(v); });
}

const ORXValue* FuncZCot(const ORXValue* x) {
  return PushGuardedReciprocal(x, [](double v) { return std::tan(v); });
}

const ORXValue* FuncZCsc(const ORXValue* x) {
  return PushGuardedReciprocal(x, [](double v) { return std::sin(v); });
}

const ORXValue* FuncZSec(const ORXValue* x) {
  return PushGuardedReciprocal(x, [](double v) { return std::cos(v); });
}

const ORXValue* FuncZExp(const ORXValue* x) {
  return PushGuarded(x, [](double v) { return std::exp(v); });
}

const ORXValue* FuncZLn(const ORXValue* x) {
  return PushGuarded(x, [](double v) { return std::log(v); });
}

const ORXValue* FuncZLog(const ORXValue* x) {
  return PushGuarded(x, [](double v) { return std::log10(v); });
}

const ORXValue* FuncZSqr(const ORXValue* x) {
  return PushGuarded(x, [](double v) { return std::sqrt(v); });
}

}  // namespace orx
