// rt_math.cpp - the arithmetic fault record and its translation into errors.
//
// The floating-point unit runs without traps. A FloatFaultGuard clears the
// status flags before a computation; Check() reads them afterwards together
// with the result and records at most one fault in gMathFault, by priority:
// invalid operation, division by zero, overflow, underflow. A nonzero result
// below the smallest normal double counts as an underflow even when the
// processor did not flag it (an exact subnormal), so no subnormal ever
// becomes an M value. CheckMathError raises the recorded fault and clears the
// record. Job thread only.
#include "rt_math.h"

#include <cfenv>
#include <cfloat>
#include <cmath>

#include "rt_error.h"

namespace orx {

MathFaultRecord gMathFault;

void RecordMathFault(uint32_t faultClass, uint32_t faultCode) {
  gMathFault.faultClass = faultClass;
  gMathFault.faultCode = faultCode;
}

FloatFaultGuard::FloatFaultGuard() { std::feclearexcept(FE_ALL_EXCEPT); }

bool FloatFaultGuard::Check(double result) {
  result = FloatBarrier(result);
  const int flags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  std::feclearexcept(FE_ALL_EXCEPT);
  uint32_t code = 0;
  if ((flags & FE_INVALID) || std::isnan(result)) {
    code = kFaultFloatInvalid;
  } else if (flags & FE_DIVBYZERO) {
    code = kFaultFloatDivideByZero;
  } else if ((flags & FE_OVERFLOW) || std::isinf(result)) {
    code = kFaultFloatOverflow;
  } else if ((flags & FE_UNDERFLOW) || (result != 0.0 && std::fabs(result) < DBL_MIN)) {
    code = kFaultFloatUnderflow;
  }
  if (code == 0) return false;
  RecordMathFault(kFaultClassArithmetic, code);
  return true;
}

void CheckMathError() {
  if (gMathFault.faultClass == 0 && gMathFault.faultCode == 0) return;
  const uint32_t code = gMathFault.faultCode;
  gMathFault = MathFaultRecord{};
  ZErrorCode error = ZErrorCode::Illegal;  // also the choice for unnamed faults
  switch (code) {
    case kFaultFloatDivideByZero:
    case kFaultIntDivideByZero:
      throw RaiseMError(9, ZErrorCode::Divide, place::MathFaultDivide);
    case kFaultFloatOverflow:
    case kFaultIntOverflow:
      error = ZErrorCode::MaxNumber;
      break;
    case kFaultFloatUnderflow:
      error = ZErrorCode::MinNumber;
      break;
    default:
      break;
  }
  throw RaiseZError(error, place::MathFault);
}

}  // namespace orx
