// rt_func_zboolean.cpp - $ZBOOLEAN (contract in rt_func_zboolean.h).
//
// The operands are classified first (a double must hold a whole number that
// fits 64 bits), then combined either as two integers or as two texts. The
// texts of integer operands are printed into local buffers, so the only push
// that outlives the call is the result.
#include "func/rt_func_zboolean.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "rt_error.h"

namespace orx {

namespace {

// The truth table op (0 to 15) applied to every bit position of a and b.
uint64_t ApplyBooleanOperation(uint64_t a, uint64_t b, uint32_t op) {
  uint64_t r = 0;
  if ((op & 1u) != 0) r |= a & b;
  if ((op & 2u) != 0) r |= a & ~b;
  if ((op & 4u) != 0) r |= ~a & b;
  if ((op & 8u) != 0) r |= ~a & ~b;
  return r;
}

// An operand after the double test: an integer, or a string to be read as
// text.
struct BooleanOperand {
  bool integer;
  int64_t number;        // when integer
  const ORXValue* text;  // when not
};

BooleanOperand ClassifyOperand(const ORXValue* v, const ErrorPlace& fraction, const ErrorPlace& tooLarge) {
  if (IsInteger(v)) return {true, IntegerOf(v), nullptr};
  if (IsDouble(v)) {
    const double x = DoubleOf(v);
    // NaN fails the first test, an infinity the second.
    if (!(std::trunc(x) == x)) throw RaiseZError(ZErrorCode::Function, fraction);
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) {
      throw RaiseZError(ZErrorCode::Function, tooLarge);
    }
    return {true, static_cast<int64_t>(x), nullptr};
  }
  return {false, 0, v};
}

// The bytes of an operand in its string form: an integer as its decimal
// digits (also one that came as a double), a string as it is.
TextView OperandText(const BooleanOperand& o, char (&buf)[64]) {
  if (!o.integer) return {StringData(o.text), StringLength(o.text)};
  const int n = std::snprintf(buf, sizeof buf, "%" PRId64, o.number);
  return {reinterpret_cast<const uint8_t*>(buf), n};
}

}  // namespace

const ORXValue* FuncZBoolean(const ORXValue* a, const ORXValue* b, const ORXValue* operation) {
  uint32_t op;
  {
    StringStackGuard guard;
    const int32_t n = ValueToInt32(operation);
    op = n < 0 ? 0u : static_cast<uint32_t>(n) & 15u;
  }
  const BooleanOperand x = ClassifyOperand(a, place::ZBooleanFirstFraction, place::ZBooleanFirstTooLarge);
  const BooleanOperand y = ClassifyOperand(b, place::ZBooleanSecondFraction, place::ZBooleanSecondTooLarge);

  if (x.integer && y.integer) {
    const int64_t r = static_cast<int64_t>(
        ApplyBooleanOperation(static_cast<uint64_t>(x.number), static_cast<uint64_t>(y.number), op));
    // Both ends of the int32 range itself go out as int64.
    if (r > INT32_MIN && r < INT32_MAX) return PushInt32(static_cast<int32_t>(r));
    return PushInt64(r);
  }

  char bufA[64];
  char bufB[64];
  const TextView ta = OperandText(x, bufA);
  const TextView tb = OperandText(y, bufB);
  if (ta.length == 0) return EmptyValue();
  if (tb.length == 0) return MakeStringValue(ta.bytes, static_cast<uint32_t>(ta.length));
  ORXValue* result = PushStringSpace(static_cast<uint32_t>(ta.length));
  uint8_t* out = StringData(result);
  for (int64_t i = 0, j = 0; i < ta.length; ++i) {
    out[i] = static_cast<uint8_t>(ApplyBooleanOperation(ta.bytes[i], tb.bytes[j], op));
    if (++j == tb.length) j = 0;
  }
  return result;
}

}  // namespace orx
