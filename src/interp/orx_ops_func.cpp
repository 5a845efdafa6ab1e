// orx_ops_func.cpp - the handlers of the intrinsic functions over variables
// and reference texts ($GET, $NAME, $ORDER, $ZPREVIOUS, $DATA, $QUERY,
// $INCREMENT, $QLENGTH, $QSUBSCRIPT, $ZQUOTE, $ZUCASE, $ZLCASE, $STACK,
// $ZCRC, $ZVERSION(n)) and of the special variables that need neither a
// device nor the database ($HOROLOG ... $ZCHILD).
//
// Every handler here is an expression step: it pops its arguments (in
// reverse source order) and pushes one result word; none ends a command,
// so temporaries stay on the string stack until the command's end resets it.
//
// Arguments that name a variable are popped with PopReference: the word
// must be a ReferenceValue or a naked reference, which is expanded from the
// naked indicator at that moment (after every argument to its right has
// been evaluated, as the byte code pushes them). All other arguments are
// values (PopValue). An omitted word (null) is accepted only where the
// function has a meaning for it; a null word for an argument the function
// cannot do without means the byte code is out of step and raises BYTECODE.
//
// The variable operations go through the reference dispatchers
// (orx_runtime_util.h), which canonicalise numeric subscripts and route by
// kind; the interpreter keeps no saved string-stack mark of its own for
// them, so their context argument is null.
//
// Job thread only, like the whole interpreter.
#include <cstdint>

#include "core/rt_crc.h"
#include "core/rt_etrap.h"
#include "core/rt_job_table.h"
#include "core/rt_namespace.h"
#include "core/orx_zerror.h"
#include "func/orx_f_utils.h"
#include "func/rt_func_ref.h"
#include "interp/orx_frame.h"
#include "interp/orx_interp.h"
#include "db/orx_naked.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::ops {

namespace {

// The int32 -1 as a constant image: the direction of $ZPREVIOUS.
constexpr uint8_t kInt32MinusOneImage[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A popped word that is to become a SET target: a ReferenceValue or a naked
// reference, left as it is (a naked one is expanded only when it is used).
inline ORXValue* TakeTargetWord(const ORXValue* word) {
  if (word == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::FuncArgumentOmitted);
  const uint16_t head = Head(word);
  if (head != kHeadReference && head != kHeadNakedRef) {
    throw RaiseZError(ZErrorCode::ByteCode, place::InterpNotAReference);
  }
  return const_cast<ORXValue*>(word);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reference texts and case.

void ExecQLength(Interp& in) {
  const ORXValue* text = PopArgument(in);
  PushResult(PushInt32(FuncQLength(text)));
}

void ExecQSubscript(Interp& in) {
  const ORXValue* n = PopArgument(in);
  const ORXValue* text = PopArgument(in);
  PushResult(FuncQSubscript(text, n));
}

// The case maps apply to strings only; a number keeps its own image.
void ExecZUCase(Interp& in) {
  const ORXValue* v = PopArgument(in);
  PushResult(IsString(v) ? UpperCaseValue(v) : v);
}

void ExecZLCase(Interp& in) {
  const ORXValue* v = PopArgument(in);
  PushResult(IsString(v) ? LowerCaseValue(v) : v);
}

void ExecFeZQuote(Interp& in) { PushResult(ValueToLiteral(PopArgument(in))); }

void ExecName1(Interp& in) { PushResult(ReferenceToText(PopReference(in), nullptr)); }

// $NAME(ref, n): an omitted n writes every subscript.
void ExecName2(Interp& in) {
  const ORXValue* level = PopValue(in);
  ORXValue* ref = PopReference(in);
  PushResult(ReferenceToText(ref, level));
}

// ---------------------------------------------------------------------------
// Functions over variables.

void ExecGet1(Interp& in) { PushResult(RefGet(PopReference(in), nullptr, 0)); }

// $GET(ref, default): the default stands for a node without a value; an
// omitted default is the empty string, as $GET(ref).
void ExecGet2(Interp& in) {
  const ORXValue* fallback = PopValue(in);
  ORXValue* ref = PopReference(in);
  const ORXValue* v = RefGet(ref, nullptr, 1);
  if (v == nullptr) v = fallback != nullptr ? fallback : EmptyValue();
  PushResult(v);
}

void ExecOrder1(Interp& in) { PushResult(RefOrder(PopReference(in), nullptr, nullptr)); }

// $ORDER(ref, direction): the layers accept only 1 and -1 (FUNCTION
// otherwise); an omitted direction goes forwards.
void ExecOrder2(Interp& in) {
  const ORXValue* direction = PopValue(in);
  ORXValue* ref = PopReference(in);
  PushResult(RefOrder(ref, direction, nullptr));
}

void ExecFeZPrevious(Interp& in) {
  PushResult(RefOrder(PopReference(in), AsValue(kInt32MinusOneImage), nullptr));
}

void ExecData(Interp& in) { PushResult(RefData(PopReference(in), nullptr, nullptr)); }

// $DATA(ref, target): when ref has a value, the value is also stored into
// target. The target is checked before anything happens, but a naked target
// is expanded only after the $DATA, which may have moved the naked
// indicator: naked references read left to right.
void ExecFeDataTarget(Interp& in) {
  ORXValue* target = TakeTargetWord(PopOperand());
  ORXValue* ref = PopReference(in);
  const ORXValue* value = nullptr;
  const ORXValue* data = RefData(ref, nullptr, &value);
  if (value != nullptr) {
    if (Head(target) == kHeadNakedRef) target = ResolveNaked(target);
    RefSet(target, value);
  }
  PushResult(data);
}

void ExecQuery1(Interp& in) { PushResult(RefQuery(PopReference(in), nullptr, nullptr)); }

void ExecQuery2(Interp& in) {
  const ORXValue* direction = PopValue(in);
  ORXValue* ref = PopReference(in);
  PushResult(RefQuery(ref, direction, nullptr));
}

void ExecIncrement1(Interp& in) { PushResult(RefIncrement(PopReference(in), nullptr, nullptr)); }

// $INCREMENT(ref, n): an omitted n adds 1.
void ExecIncrement2(Interp& in) {
  const ORXValue* increment = PopValue(in);
  ORXValue* ref = PopReference(in);
  PushResult(RefIncrement(ref, increment, nullptr));
}

// ---------------------------------------------------------------------------
// Other functions.

void ExecStack1(Interp& in) { PushResult(FuncStack(PopArgument(in), nullptr)); }

void ExecStack2(Interp& in) {
  const ORXValue* code = PopArgument(in);
  const ORXValue* level = PopArgument(in);
  PushResult(FuncStack(level, code));
}

void ExecFeZCrc2(Interp& in) {
  const ORXValue* mode = PopArgument(in);
  const ORXValue* data = PopArgument(in);
  PushResult(FuncZCrc(data, mode, nullptr));
}

void ExecFeZCrc3(Interp& in) {
  const ORXValue* seed = PopArgument(in);
  const ORXValue* mode = PopArgument(in);
  const ORXValue* data = PopArgument(in);
  PushResult(FuncZCrc(data, mode, seed));
}

void ExecFeZVersionPart(Interp& in) { PushResult(FuncZVersion(PopArgument(in))); }

// ---------------------------------------------------------------------------
// Special variables: each pushes its getter's value and pops nothing.

void ExecFePushZNspace(Interp&) { PushResult(GetZNSpace()); }
void ExecFePushReference(Interp&) { PushResult(GetReference()); }
void ExecFePushQuit(Interp&) { PushResult(GetQuit()); }
void ExecFePushHorolog(Interp&) { PushResult(GetHorolog()); }
void ExecFePushZTimestamp(Interp&) { PushResult(GetZTimestamp()); }
void ExecFePushZVersion(Interp&) { PushResult(GetZVersion()); }
void ExecFePushZTimezone(Interp&) { PushResult(GetZTimezone()); }
void ExecFePushJob(Interp&) { PushResult(GetJob()); }
void ExecFePushSystem(Interp&) { PushResult(GetSystem()); }
void ExecFePushTest(Interp&) { PushResult(GetTest()); }
void ExecFePushStack(Interp&) { PushResult(GetStackLevel()); }
void ExecFePushStorage(Interp&) { PushResult(GetStorage()); }
void ExecFePushTLevel(Interp&) { PushResult(GetTLevel()); }
void ExecFePushZName(Interp&) { PushResult(GetZName()); }
void ExecFePushETrap(Interp&) { PushResult(GetETrap()); }
void ExecFePushECode(Interp&) { PushResult(GetECode()); }
void ExecFePushZError(Interp&) { PushResult(GetZError()); }
void ExecFePushZParent(Interp&) { PushResult(GetZParent()); }
void ExecFePushZChild(Interp&) { PushResult(GetZChild()); }

// $ESTACK is kept per frame as a u64 and read as an int32.
void ExecFePushEStack(Interp& in) { PushResult(PushInt32(static_cast<int32_t>(Frame(in).eStack))); }

// Transaction restarts are not supported, so there is no restart count to
// read.
void ExecFePushTRestart(Interp&) {
  throw RaiseZError(ZErrorCode::Unimplemented, place::TRestartUnimplemented);
}

}  // namespace orx::ops
