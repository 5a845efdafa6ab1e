// rt_math.h - capture of arithmetic faults.
//
// Floating-point traps stay off. A guarded computation clears the status
// flags, computes, and classifies the outcome from the flags and the result
// (the inexact flag is always ignored); a fault is recorded in the
// process-wide MathFault record and CheckMathError raises it as its M error.
// Integer faults (division by zero, a division that overflows) are tested for
// before the instruction and recorded the same way. Job thread only.
#pragma once

#include <cmath>
#include <cstdint>

namespace orx {

inline constexpr uint32_t kFaultClassArithmetic = 8;
inline constexpr uint32_t kFaultClassIllegalInstruction = 4;

enum MathFaultCode : uint32_t {
  kFaultIntOverflow = 0x7E,        // a division that overflows: MAXNUMBER
  kFaultIntDivideByZero = 0x7F,    // M9 with DIVIDE
  kFaultFloatInvalid = 0x81,       // ILLEGAL
  kFaultFloatDivideByZero = 0x83,  // M9 with DIVIDE
  kFaultFloatOverflow = 0x84,      // MAXNUMBER
  kFaultFloatUnderflow = 0x85,     // MINNUMBER
  kFaultFloatInexact = 0x86,       // ILLEGAL (never recorded: inexact is ignored)
};

struct MathFaultRecord {
  uint32_t faultClass = 0;  // both 0: no fault
  uint32_t faultCode = 0;
};
extern MathFaultRecord gMathFault;

void RecordMathFault(uint32_t faultClass, uint32_t faultCode);

// Keeps the compiler from moving floating-point work across the guard: the
// value is forced into a register at this point of the program.
inline double FloatBarrier(double x) {
  asm volatile("" : "+x"(x) : : "memory");
  return x;
}

// Clears the floating-point status on construction; Check classifies the
// flags raised since then together with the result and records a fault.
class FloatFaultGuard {
 public:
  FloatFaultGuard();
  // Records the fault, if any, of the computation that gave `result`;
  // returns true when one was recorded.
  bool Check(double result);
};

// Computes op(a, b) and records its fault, if any. A normal result (the
// common case) is no fault and costs one test; only a zero, subnormal,
// infinite or NaN result is computed again between a clear and a read of the
// status flags, which are slow to reach.
template <typename Operation>
double GuardedFloat(double a, double b, Operation op) {
  const double result = FloatBarrier(op(FloatBarrier(a), FloatBarrier(b)));
  if (__builtin_expect(std::isnormal(result), 1)) return result;
  FloatFaultGuard guard;
  const double again = FloatBarrier(op(FloatBarrier(a), FloatBarrier(b)));
  guard.Check(again);
  return again;
}

// Raises the error of a recorded fault (clearing the record), or returns.
void CheckMathError();

}  // namespace orx
