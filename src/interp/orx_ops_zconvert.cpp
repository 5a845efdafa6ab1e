// orx_ops_zconvert.cpp - the $ZCONVERT opcode: b n, then n argument words
// off the operand stack (references already fetched), handed to FuncZConvert
// in source order; its result is pushed. The compiler never omits an
// argument, so a null word is byte code out of step (BYTECODE).
#include "func/rt_func_zconvert.h"
#include "interp/orx_interp.h"

namespace orx::ops {

void ExecZConvert(Interp& in) {
  const uint32_t n = ReadU8(in);
  const ORXValue* args[255];
  for (uint32_t i = n; i > 0; --i) args[i - 1] = PopArgument(in);
  PushResult(FuncZConvert(static_cast<int32_t>(n), args));
}

}  // namespace orx::ops
