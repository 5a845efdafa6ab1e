// orx_ops_list.cpp - the handlers of the $LIST functions and of the SET
// $LIST targets.
//
// The functions with optional arguments ($LIST, $LISTGET, $LISTDATA,
// $LISTFIND) always arrive with all their words: the compiler pushes a null
// for each omitted trailing argument, which the function reads as "absent".
// $LISTBUILD arrives with its element count; each element is a null (an
// omitted argument), a value, or a variable reference, so that an undefined
// variable gives an undefined element rather than an error. The SET targets
// push a record holding the variable (a reference, a naked one expanded only
// at the assignment) and the position arguments; SET then reads the
// variable, calls the list function and stores its result (orx_ops_cmd.cpp).
#include "func/rt_func_list.h"
#include "interp/orx_interp.h"
#include "db/orx_naked.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::ops {

// $LISTBUILD(e1,...,en): the words in source order; references are read in
// that order too (a naked one expanded from the indicator as it stands then).
void ExecListBuild(Interp& in) {
  const uint8_t count = ReadU8(in);
  const ORXValue* words[255];
  PopOperands(words, count);
  for (uint32_t i = 0; i < count; ++i) {
    const ORXValue* word = words[i];
    if (word == nullptr) continue;
    const uint16_t head = Head(word);
    if (head == kHeadReference || head == kHeadNakedRef) {
      ORXValue* variable = head == kHeadNakedRef ? ResolveNaked(word) : const_cast<ORXValue*>(word);
      words[i] = RefGet(variable, nullptr, 1);  // null: undefined
    } else if (head >= 0x8000 && head < kHeadDouble) {
      ThrowByteCode();  // another record is no value
    }
  }
  PushResult(FuncListBuild(count, words));
}

void ExecList3(Interp& in) {
  const ORXValue* to = PopValue(in);
  const ORXValue* from = PopValue(in);
  const ORXValue* list = PopArgument(in);
  PushResult(FuncList(list, from, to));
}

void ExecListData(Interp& in) {
  const ORXValue* position = PopValue(in);
  const ORXValue* list = PopArgument(in);
  PushResult(FuncListData(list, position));
}

void ExecListFind(Interp& in) {
  const ORXValue* after = PopValue(in);
  const ORXValue* value = PopArgument(in);
  const ORXValue* list = PopArgument(in);
  PushResult(FuncListFind(list, value, after));
}

void ExecListSame(Interp& in) {
  const ORXValue* second = PopArgument(in);
  const ORXValue* first = PopArgument(in);
  PushResult(FuncListSame(first, second));
}

void ExecFeListValid(Interp& in) { PushResult(FuncListValid(PopArgument(in))); }

void ExecFeListToString1(Interp& in) { PushResult(FuncListToString(PopArgument(in), nullptr)); }

void ExecFeListToString2(Interp& in) {
  const ORXValue* delimiter = PopValue(in);
  const ORXValue* list = PopArgument(in);
  PushResult(FuncListToString(list, delimiter));
}

void ExecFeListFromString1(Interp& in) { PushResult(FuncListFromString(PopArgument(in), nullptr)); }

void ExecFeListFromString2(Interp& in) {
  const ORXValue* delimiter = PopValue(in);
  const ORXValue* string = PopArgument(in);
  PushResult(FuncListFromString(string, delimiter));
}

void ExecListGet(Interp& in) {
  const ORXValue* defaultValue = PopValue(in);
  const ORXValue* position = PopValue(in);
  const ORXValue* list = PopArgument(in);
  PushResult(FuncListGet(list, position, defaultValue));
}

void ExecListLength(Interp& in) { PushResult(FuncListLength(PopArgument(in))); }

void ExecTargetList1(Interp&) { PushFunctionTarget(kTargetList1, nullptr, nullptr); }

void ExecTargetList2(Interp& in) {
  const ORXValue* position = PopArgument(in);
  PushFunctionTarget(kTargetList2, position, nullptr);
}

void ExecTargetList3(Interp& in) {
  const ORXValue* to = PopArgument(in);
  const ORXValue* from = PopArgument(in);
  PushFunctionTarget(kTargetList3, from, to);
}

}  // namespace orx::ops
