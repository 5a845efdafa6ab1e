// rt_binary_oper.h - the binary arithmetic operators of M: + - * / \ # **.
//
// Each operator takes two values of any kind (a string is read by numeric
// interpretation), pushes its result on the string stack and returns it.
// Integer results are int32 when they fit, else int64 (the power operator
// alone keeps int32 for -2147483647..2147483646); a result with a fraction,
// or an integer operation that overflows 64 bits, is a double. A fault
// (overflow, underflow, division by zero, invalid operation) raises its M
// error and leaves the fault record clear. Called by the interpreter, FOR,
// $INCREMENT and $ZPOWER on the job's thread only.
#pragma once

#include "rt_var.h"

namespace orx {

const ORXValue* OpAdd(const ORXValue* left, const ORXValue* right);        // +
const ORXValue* OpSubtract(const ORXValue* left, const ORXValue* right);   // -
const ORXValue* OpMultiply(const ORXValue* left, const ORXValue* right);   // *
const ORXValue* OpDivide(const ORXValue* left, const ORXValue* right);     // /
const ORXValue* OpIntDivide(const ORXValue* left, const ORXValue* right);  // integer division
const ORXValue* OpModulo(const ORXValue* left, const ORXValue* right);     // #
const ORXValue* OpPower(const ORXValue* left, const ORXValue* right);      // **

}  // namespace orx
