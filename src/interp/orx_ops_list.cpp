// orx_ops_list.cpp - the handlers of $LISTGET, $LISTLENGTH and of the
// SET $LIST targets.
//
// $LISTGET always arrives with three words: the compiler pushes a null for
// each omitted trailing argument, which the function reads as "absent". The
// SET targets push a record holding the variable (a reference, a naked one
// expanded only at the assignment) and the position arguments; SET then
// reads the variable, calls the list function and stores its result
// (orx_ops_cmd.cpp).
#include "func/rt_func_list.h"
#include "interp/orx_interp.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::ops {

namespace {

// A value argument the function cannot do without.
const ORXValue* PopListArgument(Interp& in) {
  const ORXValue* v = PopValue(in);
  if (v == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::FuncArgumentOmitted);
  return v;
}

// The target record of SET $LIST: the variable word and up to two values.
void PushListTarget(uint32_t kind, const ORXValue* first, const ORXValue* second) {
  const ORXValue* variable = PopOperand();
  if (variable == nullptr || (Head(variable) != kHeadReference && Head(variable) != kHeadNakedRef)) {
    throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetVariableNotReference);
  }
  ORXValue* record = PushSetTarget(kind);
  SetSetTargetArgument(record, 0, variable);
  SetSetTargetArgument(record, 1, first);
  SetSetTargetArgument(record, 2, second);
  PushResult(record);
}

}  // namespace

void ExecListGet(Interp& in) {
  const ORXValue* defaultValue = PopValue(in);
  const ORXValue* position = PopValue(in);
  const ORXValue* list = PopListArgument(in);
  PushResult(FuncListGet(list, position, defaultValue));
}

void ExecListLength(Interp& in) { PushResult(FuncListLength(PopListArgument(in))); }

void ExecTargetList1(Interp&) { PushListTarget(kTargetList1, nullptr, nullptr); }

void ExecTargetList2(Interp& in) {
  const ORXValue* position = PopListArgument(in);
  PushListTarget(kTargetList2, position, nullptr);
}

void ExecTargetList3(Interp& in) {
  const ORXValue* to = PopListArgument(in);
  const ORXValue* from = PopListArgument(in);
  PushListTarget(kTargetList3, from, to);
}

}  // namespace orx::ops
