// orx_ops_number.cpp - the handlers of $RANDOM, $JUSTIFY and $FNUMBER.
//
// Each is an expression step: it pops its arguments (in reverse source
// order, through RefValue) and pushes the function's result; none ends a
// command. The two- and three-argument forms are separate opcodes; the
// two-argument form passes null for the omitted decimals. A null word for
// an argument the function cannot do without means the byte code is out of
// step and raises BYTECODE.
#include "func/rt_func_fnumber.h"
#include "func/rt_func_justify.h"
#include "func/rt_func_random.h"
#include "interp/orx_interp.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::ops {

void ExecRandom(Interp& in) { PushResult(FuncRandom(PopArgument(in))); }

void ExecJustify2(Interp& in) {
  const ORXValue* width = PopArgument(in);
  const ORXValue* value = PopArgument(in);
  PushResult(FuncJustify(value, width, nullptr));
}

void ExecJustify3(Interp& in) {
  const ORXValue* decimals = PopValue(in);
  const ORXValue* width = PopArgument(in);
  const ORXValue* value = PopArgument(in);
  PushResult(FuncJustify(value, width, decimals));
}

void ExecFNumber2(Interp& in) {
  const ORXValue* codes = PopArgument(in);
  const ORXValue* number = PopArgument(in);
  PushResult(FuncFNumber(number, codes, nullptr));
}

void ExecFNumber3(Interp& in) {
  const ORXValue* decimals = PopValue(in);
  const ORXValue* codes = PopArgument(in);
  const ORXValue* number = PopArgument(in);
  PushResult(FuncFNumber(number, codes, decimals));
}

}  // namespace orx::ops
