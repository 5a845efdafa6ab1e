// orx_ops_zdate.cpp - the handlers of $ZDATE, $ZDATEH, $ZTIME and $ZTIMEH.
//
// Each pops its arguments (in reverse source order) and pushes the result of
// its function (func/rt_func_zdate.h). $ZDATE with two arguments arrives as
// the three-argument opcode with a null last word, which the function reads
// as "no template". The first argument is never omitted; a null word there
// means the byte code is out of step (BYTECODE). Job thread only.
#include "func/rt_func_zdate.h"
#include "interp/orx_interp.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::ops {

void ExecFeZDate1(Interp& in) { PushResult(FuncZDate(PopArgument(in), nullptr, nullptr)); }

void ExecFeZDate3(Interp& in) {
  const ORXValue* templ = PopValue(in);
  const ORXValue* format = PopValue(in);
  PushResult(FuncZDate(PopArgument(in), format, templ));
}

void ExecFeZDateH1(Interp& in) { PushResult(FuncZDateH(PopArgument(in), nullptr)); }

void ExecFeZDateH2(Interp& in) {
  const ORXValue* format = PopValue(in);
  PushResult(FuncZDateH(PopArgument(in), format));
}

void ExecFeZTime1(Interp& in) { PushResult(FuncZTime(PopArgument(in), nullptr)); }

void ExecFeZTime2(Interp& in) {
  const ORXValue* format = PopValue(in);
  PushResult(FuncZTime(PopArgument(in), format));
}

void ExecFeZTimeH1(Interp& in) { PushResult(FuncZTimeH(PopArgument(in), nullptr)); }

void ExecFeZTimeH2(Interp& in) {
  const ORXValue* format = PopValue(in);
  PushResult(FuncZTimeH(PopArgument(in), format));
}

}  // namespace orx::ops
