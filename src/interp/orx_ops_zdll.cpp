// orx_ops_zdll.cpp - the $ZDLL opcode: n argument values off the operand
// stack (references already fetched), handed to ZdllCommand in source order;
// its result is pushed.
//
// A function of an extension library may run M code through the VMInterface.
// An error that such code met is recorded but does not reach the library as
// an exception; when one is still standing after the call ($ECODE not empty
// and the error counter moved), it is raised again here, at the $ZDLL call,
// where the M code's error traps see it.
#include "dev/rt_zdll.h"
#include "interp/orx_interp.h"
#include "rt_error.h"

namespace orx::ops {

void ExecZDll(Interp& in) {
  const uint32_t n = ReadU8(in);
  const ORXValue* args[256];
  for (uint32_t i = n; i > 0; --i) args[i - 1] = PopArgument(in);
  ErrorState& errors = GetErrorState();
  const uint64_t countBefore = errors.count;
  const ORXValue* result = ZdllCommand(n, args);
  if (errors.count != countBefore && !ECodeIsEmpty()) {
    errors.count += 1;
    throw mexception{};
  }
  PushResult(result);
}

}  // namespace orx::ops
