// orx_ops_math.cpp - the handlers of the $Z math functions and of $ZPI.
//
// Every handler is an expression step: it pops its arguments (in reverse
// source order, each through RefValue), calls the function and pushes the
// result word. The math functions are never compiled with an omitted
// argument, so a null word means the byte code is out of step (BYTECODE).
// $ZPOWER shares the power operator with "**"; a fault of a computation is
// raised by the function before anything is pushed.
//
// Job thread only, like the whole interpreter.
#include "core/rt_binary_oper.h"
#include "func/rt_func_math.h"
#include "interp/orx_interp.h"
#include "rt_var.h"

namespace orx::ops {

namespace {

using MathFunction = const ORXValue* (*)(const ORXValue*);

template <MathFunction Function>
inline void Unary(Interp& in) {
  PushResult(Function(PopArgument(in)));
}

}  // namespace

void ExecFeZAbs(Interp& in) { Unary<FuncZAbs>(in); }
void ExecFeZArcCos(Interp& in) { Unary<FuncZArcCos>(in); }
void ExecFeZArcSin(Interp& in) { Unary<FuncZArcSin>(in); }
void ExecFeZArcTan(Interp& in) { Unary<FuncZArcTan>(in); }
void ExecFeZCos(Interp& in) { Unary<FuncZCos>(in); }
void ExecFeZCot(Interp& in) { Unary<FuncZCot>(in); }
void ExecFeZCsc(Interp& in) { Unary<FuncZCsc>(in); }
void ExecFeZExp(Interp& in) { Unary<FuncZExp>(in); }
void ExecFeZLn(Interp& in) { Unary<FuncZLn>(in); }
void ExecFeZLog(Interp& in) { Unary<FuncZLog>(in); }
void ExecFeZSec(Interp& in) { Unary<FuncZSec>(in); }
void ExecFeZSin(Interp& in) { Unary<FuncZSin>(in); }
void ExecFeZSqr(Interp& in) { Unary<FuncZSqr>(in); }
void ExecFeZTan(Interp& in) { Unary<FuncZTan>(in); }

void ExecFeZPower(Interp& in) {
  const ORXValue* exponent = PopArgument(in);
  const ORXValue* base = PopArgument(in);
  PushResult(OpPower(base, exponent));
}

void ExecFePushZPi(Interp&) { PushResult(GetZPi()); }

}  // namespace orx::ops
