// orx_vm_interface.cpp - the VMInterface table and the entry points that run
// M code for a host: Execute (a line of commands) and Eval (an expression),
// with GetError and SetTest, and the value conversions a host uses on what
// it gets and gives.
//
// Every entry point runs in the same frame (EntryGuard): a break requested
// before the call is set aside for the length of the call and put back
// afterwards, the string stack is put back to the top it had at entry, and
// every exception raised inside becomes the entry's status; nothing thrown
// ever reaches the host.
//
// Execute and Eval also put the job back as they found it (RunFrame): the
// current frame's place fields, the current routine, the frame level and the
// operand stack depth, so that a call made from a host callback in the middle
// of a run lets the outer run go on undisturbed.
#include "embed/orx_vm_interface.h"

#include "embed/orx_vm_entry.h"

#include <cstring>

#include "compiler/orx_opcodes.h"
#include "compiler/rt_compile.h"
#include "core/rt_job.h"
#include "core/rt_stack.h"
#include "core/rt_etrap.h"
#include "core/rt_dev_con.h"
#include "core/orx_zerror.h"
#include "interp/orx_frame.h"
#include "interp/orx_interp.h"
#include "interp/orx_routine_slots.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

using namespace vmentry;

constexpr char kVersionText[] = "1.32 64";

VMStatus Execute(const ORXValue* line) {
  if (BreakPendingOnEntry()) return StatusFromLastError();
  EntryGuard guard;
  if (line == nullptr) return VMStatusInvalidArgument;
  if (!IsStringOrNumber(line)) return VMStatusInvalidArgument;
  return RunEntry(guard, kRunLine, nullptr, [line](RunFrame& run) {
    const ORXValue* text = ArgumentText(line);
    run.NoteBeforeRun();
    PushOperand(text);
    EmitByte(run.context.lineTape, static_cast<uint8_t>(Op::Xecute));
    return kRunIt;
  });
}

VMStatus Eval(const ORXValue* expression, ORXValue* out) {
  if (BreakPendingOnEntry()) return StatusFromLastError();
  EntryGuard guard;
  if (out == nullptr) return VMStatusInvalidArgument;
  if (expression == nullptr || !IsStringOrNumber(expression)) {
    CopyOut(EmptyValue(), out);
    return VMStatusInvalidArgument;
  }
  return RunEntry(guard, kRunExpression, out, [expression](RunFrame& run) {
    const ORXValue* text = ArgumentText(expression);
    const int64_t consumed = CompileExpression(run.context, text);
    if (consumed < 0) throw RaiseZError(ZErrorCode::Syntax, place::EvalExpressionSyntax, text);
    // An empty expression runs nothing and leaves out as it was.
    if (consumed == 0) return ReturnAtOnce(VMStatusSuccess);
    run.NoteBeforeRun();
    return kRunIt;
  });
}

void GetError(ORXValue* out) {
  if (out == nullptr) return;
  EntryGuard guard;
  try {
    const ORXValue* z = GetZError();
    CopyOut(z == nullptr ? EmptyValue() : z, out);
  } catch (...) {
    CopyOut(EmptyValue(), out);
  }
}

// $TEST lives in the frames as 0 (inherited), 1 (false) or 2 (true): the
// first frame from the current level down that holds one is read and set;
// when none does, level 0 is set.
int32_t SetTest(int32_t value) {
  JobRecord* job = CurrentJobRecord();
  if (job == nullptr) return 0;
  int64_t level = job->frameLevel;
  while (level > 0 && job->frames[level].testState == 0) --level;
  JobFrame& frame = job->frames[level];
  const int32_t previous = frame.testState == 2 ? 1 : 0;
  frame.testState = value != 0 ? 2 : 1;
  return previous;
}

// ---------------------------------------------------------------------------
// Value conversions. They never return a status: a null input gives 0, 0.0
// or the empty string, and an error inside gives 0 (numbers) or leaves the
// output as it was; the error state keeps the error.

template <typename T, T (*Convert)(const ORXValue*)>
T NumberOf(const ORXValue* value) {
  if (value == nullptr) return T{};
  EntryGuard guard;
  try {
    return Convert(value);
  } catch (...) {
    return T{};
  }
}

double HostValueToDouble(const ORXValue* value) { return NumberOf<double, &ValueToDouble>(value); }
int32_t HostValueToInt32(const ORXValue* value) { return NumberOf<int32_t, &ValueToInt32>(value); }
int64_t HostValueToInt64(const ORXValue* value) { return NumberOf<int64_t, &ValueToInt64>(value); }

void HostValueToString(const ORXValue* value, ORXString* out) {
  if (out == nullptr) return;
  if (value == nullptr) {
    out->Length = 0;
    return;
  }
  if (!IsStringOrNumber(value)) return;  // no text to give
  EntryGuard guard;
  try {
    char buf[64];
    const TextView text = ValueText(value, buf);
    out->Length = static_cast<uint16_t>(text.length);
    std::memcpy(out->Data, text.bytes, static_cast<size_t>(text.length));
  } catch (...) {
    // The output stays as it was.
  }
}

// Writes the typed image built by make, with no canonicalisation (a double
// holding 3.0 stays a double).
template <typename T, ORXValue* (*Make)(T)>
void ImageOf(T n, ORXValue* out) {
  if (out == nullptr) return;
  EntryGuard guard;
  try {
    CopyOut(Make(n), out);
  } catch (...) {
    // A full string stack leaves the output as it was.
  }
}

void HostDoubleToValue(double d, ORXValue* out) { ImageOf<double, &MakeDoubleValue>(d, out); }
void HostInt32ToValue(int32_t n, ORXValue* out) { ImageOf<int32_t, &PushInt32>(n, out); }
void HostInt64ToValue(int64_t n, ORXValue* out) { ImageOf<int64_t, &PushInt64>(n, out); }

// ---------------------------------------------------------------------------
VMInterface MakeTable() {
  VMInterface t{};
  t.GetError = &GetError;
  t.Execute = &Execute;
  t.Eval = &Eval;
  t.ValueToDouble = &HostValueToDouble;
  t.ValueToInt32 = &HostValueToInt32;
  t.ValueToInt64 = &HostValueToInt64;
  t.ValueToString = &HostValueToString;
  t.DoubleToValue = &HostDoubleToValue;
  t.Int32ToValue = &HostInt32ToValue;
  t.Int64ToValue = &HostInt64ToValue;
  t.CallFunction = &HostCallFunction;
  t.CallProcedure = &HostCallProcedure;
  t.GetLocal = &HostGetLocal;
  t.SetLocal = &HostSetLocal;
  t.GetGlobal = &HostGetGlobal;
  t.SetGlobal = &HostSetGlobal;
  t.KillLocal = &HostKillLocal;
  t.KillGlobal = &HostKillGlobal;
  t.SetTest = &SetTest;
  t.OrderLocal = &HostOrderLocal;
  t.OrderGlobal = &HostOrderGlobal;
  t.IncrementLocal = &HostIncrementLocal;
  t.IncrementGlobal = &HostIncrementGlobal;
  t.DataLocal = &HostDataLocal;
  t.DataGlobal = &HostDataGlobal;
  t.VersionText = kVersionText;
  t.LabelTable = LabelTableEntries();
  t.OperandStack = &gOperandStack;
  return t;
}

VMInterface gVMInterface = MakeTable();
}  // namespace

VMInterface* GetVMInterfaceTable() { return &gVMInterface; }

}  // namespace orx
