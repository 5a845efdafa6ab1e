// orx_ops_view.cpp - the $VIEW opcode: n argument values off the operand
// stack (references already fetched), handed to the dispatcher in source
// order; its result is pushed.
#include "func/orx_view.h"
#include "interp/orx_interp.h"

namespace orx::ops {

void ExecViewFunction(Interp& in) {
  const uint32_t n = ReadU8(in);
  const ORXValue* args[256];
  for (uint32_t i = n; i > 0; --i) {
    const ORXValue* value = PopValue(in);
    args[i - 1] = value != nullptr ? value : EmptyValue();
  }
  PushResult(FuncView(n, args));
}

}  // namespace orx::ops
