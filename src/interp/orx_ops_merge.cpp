// orx_ops_merge.cpp - the handlers of MERGE and ZWRITE with an argument.
//
//   B1     MERGE target=source  pops the source, then the target reference
//   FE 2A  ZWRITE reference     pops the reference
//
// The words are variable references (a naked one is expanded from the
// indicator as it stands when the command starts); anything else is byte
// code out of step (BYTECODE, from PopReference). The work is done by
// interp/rt_merge.cpp and func/rt_zwrite.cpp; both handlers end their
// command.
//
// Job thread only, like the whole interpreter.
#include "func/rt_zwrite.h"
#include "interp/orx_interp.h"
#include "interp/rt_merge.h"

namespace orx::ops {

void ExecMerge(Interp& in) {
  ORXValue* source = PopReference(in);
  ORXValue* target = PopReference(in);
  MergeCommand(target, source);
  EndCommand(in);
}

void ExecFeZWriteRef(Interp& in) {
  ZWriteCommand(PopReference(in));
  EndCommand(in);
}

}  // namespace orx::ops
