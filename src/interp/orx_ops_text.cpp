// orx_ops_text.cpp - the handler of $TEXT: the compiler leaves the entry
// reference record (MakeEntryRefOffset, also behind $TEXT(@X)) as the one
// operand word; the line replaces it.
#include "func/rt_func_text.h"
#include "interp/orx_interp.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::ops {

void ExecText(Interp&) {
  const ORXValue* entryRef = PopOperand();
  if (entryRef == nullptr || Head(entryRef) != kHeadEntryRef) {
    throw RaiseZError(ZErrorCode::ByteCode, place::FlowNotAnEntryRef);
  }
  PushResult(FuncText(entryRef));
}

}  // namespace orx::ops
