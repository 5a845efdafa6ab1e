// rt_func_math.h - the $Z math functions: $ZABS, $ZPI and the
// trigonometric, exponential, logarithmic and square-root functions.
//
// Every transcendental function takes its argument by numeric
// interpretation, as a double (an int32 or int64 rounded to the nearest
// double), calls the C library under the floating-point fault capture of
// rt_math.h and pushes a double. A fault of the call is raised at once by
// CheckMathError, from the math error check's own places: invalid operation
// ILLEGAL, division by zero M9 (DIVIDE), overflow MAXNUMBER, underflow
// (a result below the smallest normal double, exact or not) MINNUMBER; the
// inexact flag is never a fault. Nothing is pushed when an error is raised,
// and the floating-point status is left clear for the next computation.
//
// $ZCOT, $ZCSC and $ZSEC are two guarded steps each: the library function,
// then the division of 1.0 by its result, so that 1 / 0 is DIVIDE on its
// own. $ZPOWER is the power operator (OpPower of rt_binary_oper.h).
//
// $ZABS keeps the kind of its argument's number and uses no capture: a
// negative int32 or int64 is negated, a negative double subtracted from -0.0.
// The two values whose negation does not fit their width widen as unary
// minus widens them: the least int32 gives the int64 2147483648 and the
// least int64 the double 2^63.
//
// All results are pushed on the string stack. Job thread only.
#pragma once

#include "rt_var.h"

namespace orx {

// The double nearest to pi.
inline constexpr double kZPi = 3.141592653589793;

const ORXValue* FuncZAbs(const ORXValue* x);
const ORXValue* GetZPi();

const ORXValue* FuncZArcCos(const ORXValue* x);  // acos; |x| > 1: ILLEGAL
const ORXValue* FuncZArcSin(const ORXValue* x);  // asin; |x| > 1: ILLEGAL
const ORXValue* FuncZArcTan(const ORXValue* x);  // atan
const ORXValue* FuncZCos(const ORXValue* x);     // cos, x in radians
const ORXValue* FuncZSin(const ORXValue* x);     // sin
const ORXValue* FuncZTan(const ORXValue* x);     // tan
const ORXValue* FuncZCot(const ORXValue* x);     // 1 / tan; tan x = 0: DIVIDE
const ORXValue* FuncZCsc(const ORXValue* x);     // 1 / sin; sin x = 0: DIVIDE
const ORXValue* FuncZSec(const ORXValue* x);     // 1 / cos
const ORXValue* FuncZExp(const ORXValue* x);     // e^x; MAXNUMBER above ~709.78, MINNUMBER below ~-708.40
const ORXValue* FuncZLn(const ORXValue* x);      // natural log; 0: DIVIDE, below 0: ILLEGAL
const ORXValue* FuncZLog(const ORXValue* x);     // decimal log; 0: DIVIDE, below 0: ILLEGAL
const ORXValue* FuncZSqr(const ORXValue* x);     // square root; below 0: ILLEGAL

}  // namespace orx
