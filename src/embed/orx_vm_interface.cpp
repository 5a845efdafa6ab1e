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

#include <cstring>

#include "compiler/orx_opcodes.h"
#include "compiler/rt_compile.h"
#include "core/rt_job.h"
#include "core/rt_stack.h"
#include "core/rt_etrap.h"
#include "dev/rt_dev_con.h"
#include "embed/orx_zerror.h"
#include "interp/orx_frame.h"
#include "interp/orx_interp.h"
#include "interp/orx_routine_slots.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

constexpr char kVersionText[] = "1.32 64";

// The status of an M error by the last error recorded: SYNTAX gives 1,
// UNDEFINED 4, anything else 5.
VMStatus StatusFromLastError() {
  const int32_t code = GetErrorState().code;
  if (code == static_cast<int32_t>(ZErrorCode::Syntax)) return VMStatusSyntax;
  if (code == static_cast<int32_t>(ZErrorCode::Undefined)) return VMStatusUndefined;
  return VMStatusError;
}

// Polls the break flag at the door of a running entry: a pending break on
// the job's thread is taken and raises INTERRUPT, which the entry reports
// at once. True when the entry must return (status 5).
bool BreakPendingOnEntry() {
  try {
    CheckBreak();
  } catch (...) {
    return true;
  }
  return false;
}

// The frame of every entry point except SetTest: the break flag set aside
// (only the job's thread may take a break; elsewhere nothing is held back)
// and the string stack top, both put back when the entry returns.
class EntryGuard {
 public:
  EntryGuard() : mark_(MarkStringStack()) {
    ThreadContext* tc = CurrentThreadContext();
    savedBreak_ = (tc != nullptr && tc->interruptible != 0) ? TakeBreakFlag() : 0;
    if (tc == nullptr || tc->interruptible == 0) RestoreBreakFlag(0);
  }
  ~EntryGuard() {
    RestoreStringStack(mark_);
    RestoreBreakFlag(savedBreak_);
  }
  EntryGuard(const EntryGuard&) = delete;
  EntryGuard& operator=(const EntryGuard&) = delete;
  StringStackMark mark() const { return mark_; }

 private:
  StringStackMark mark_;
  uint32_t savedBreak_ = 0;
};

// Puts back the fields of the current frame that a run may move but that
// belong to the caller: its place, type, code position and names, dot level,
// string-stack mark and heap-held code text. Variables, FOR records, $ECODE,
// $ETRAP and the naked copy stay as the run left them. `original` is the
// code text the frame held before the run: while the frame still holds that
// very text it stays (an outer run may be reading it) and the saved copy is
// dropped; otherwise the text the run left is freed and the copy goes back.
void RestoreJobFrame(JobFrame& current, JobFrame& saved, const uint8_t* original) {
  current.placeLabel = saved.placeLabel;
  current.placeRoutine = saved.placeRoutine;
  current.placeNamespace = saved.placeNamespace;
  current.lineCounter = saved.lineCounter;
  current.frameType = saved.frameType;
  current.resumeRoutine = saved.resumeRoutine;
  current.resumeNamespace = saved.resumeNamespace;
  current.savedLineOffset = saved.savedLineOffset;
  current.routineCrc = saved.routineCrc;
  current.dotLevel = saved.dotLevel;
  current.stringMark = saved.stringMark;
  if (current.codeText == original) {
    if (saved.codeText != nullptr) FreeHeapText(saved.codeText);
  } else {
    if (current.codeText != nullptr) FreeHeapText(current.codeText);
    current.codeText = saved.codeText;
  }
  saved.codeText = nullptr;
}

// The job state that Execute and Eval save before the run and put back
// after it.
struct RunFrame {
  JobRecord* job = nullptr;
  JobFrame savedFrame{};
  const uint8_t* originalCodeText = nullptr;
  FrameName routine;
  FrameName nameSpace;
  uint64_t lineOffset = 0;
  bool hadRoutine = false;
  CompileContext context;  // on the call stack with the code tape: no allocation
  CodeFrame code;
  uint64_t errorCount = 0;
  uint64_t operandDepth = 0;
  uint32_t level = 0;

  RunFrame() {
    job = CurrentJobRecord();
    if (job == nullptr) job = CreateJobRecord();
    savedFrame = CurrentFrame(*job);
    originalCodeText = savedFrame.codeText;
    // The copy owns its own heap copy of the frame's code text.
    savedFrame.codeText = savedFrame.codeText == nullptr
                              ? nullptr
                              : HeapValueCopy(HeapTextValue(savedFrame.codeText));
    const RoutineName r = CurrentRoutineSlotName();
    const RoutineName n = CurrentRoutineSlotNamespace();
    hadRoutine = r.length != 0;
    routine.Assign(r.bytes, r.length);
    nameSpace.Assign(n.bytes, n.length);
    lineOffset = gCurrentLineOffset;
    InitCompileContext(context);
    code.tape.position = 0;
    code.tape.length = 0;
    code.context = &context;
  }
  ~RunFrame() {
    if (savedFrame.codeText != nullptr) FreeHeapText(savedFrame.codeText);
  }
  RunFrame(const RunFrame&) = delete;
  RunFrame& operator=(const RunFrame&) = delete;

  void NoteBeforeRun() {
    errorCount = GetErrorState().count;
    operandDepth = OperandStackDepth();
    level = job->frameLevel;
  }
  // Leaves every level the run pushed and left behind.
  void PopToEntryLevel() {
    while (job->frameLevel > level) PopFrame();
  }
  // True when an error that a trap handled still stands in $ECODE.
  bool ErrorStands() const {
    return !ECodeIsEmpty() && GetErrorState().count != errorCount;
  }
  // The caller's frame fields and current routine back.
  void PutBack() {
    RestoreJobFrame(CurrentFrame(*job), savedFrame, originalCodeText);
    try {
      const RoutineName r = CurrentRoutineSlotName();
      const bool same = r.length == routine.length &&
                        (r.length == 0 || std::memcmp(r.bytes, routine.bytes, r.length) == 0);
      if (!same) {
        if (!hadRoutine) {
          ClearCurrentRoutineSlot();
        } else {
          const ORXValue* ns = MakeStringValue(nameSpace.bytes, nameSpace.length);
          const ORXValue* name = MakeStringValue(routine.bytes, routine.length);
          SelectRoutine(ns, name, 0, 0);
        }
      }
    } catch (...) {
      // The routine cannot be loaded again: the caller's next line raises.
    }
    gCurrentLineOffset = lineOffset;
  }
};

// The text of a line or expression argument: a string as it stands, a
// number's canonic text pushed on the string stack.
const ORXValue* ArgumentText(const ORXValue* v) {
  if (IsString(v)) return v;
  char buf[64];
  const TextView t = ValueText(v, buf);
  return MakeStringValue(t.bytes, static_cast<uint32_t>(t.length));
}

void CopyOut(const ORXValue* v, ORXValue* out) {
  std::memcpy(out, v, static_cast<size_t>(ValueSize(v)));
}

VMStatus Execute(const ORXValue* line) {
  if (BreakPendingOnEntry()) return StatusFromLastError();
  EntryGuard guard;
  if (line == nullptr) return VMStatusInvalidArgument;
  if (!IsStringOrNumber(line)) return VMStatusInvalidArgument;
  VMStatus status = VMStatusSuccess;
  try {
    RunFrame run;
    bool halted = false;
    try {
      const ORXValue* text = ArgumentText(line);
      run.NoteBeforeRun();
      PushOperand(text);
      EmitByte(run.context.lineTape, static_cast<uint8_t>(Op::Xecute));
      try {
        RunCode(run.code, kRunCommands);
      } catch (const orx_errcode&) {
        halted = true;
        status = VMStatusHalt;
      } catch (const mexception&) {
        status = StatusFromLastError();
      }
      if (!halted) {
        ResetOperandStack(run.operandDepth);
        run.PopToEntryLevel();
        if (run.ErrorStands()) status = StatusFromLastError();
      }
    } catch (const mexception&) {
      status = StatusFromLastError();
    }
    RestoreStringStack(guard.mark());
    run.PutBack();
  } catch (const orx_errcode&) {
    status = VMStatusHalt;
  } catch (const mexception&) {
    status = StatusFromLastError();
  } catch (...) {
    status = VMStatusError;
  }
  return status;
}

VMStatus Eval(const ORXValue* expression, ORXValue* out) {
  if (BreakPendingOnEntry()) return StatusFromLastError();
  EntryGuard guard;
  if (out == nullptr) return VMStatusInvalidArgument;
  if (expression == nullptr || !IsStringOrNumber(expression)) {
    CopyOut(EmptyValue(), out);
    return VMStatusInvalidArgument;
  }
  VMStatus status = VMStatusSuccess;
  try {
    RunFrame run;
    try {
      const ORXValue* text = ArgumentText(expression);
      const int64_t consumed = CompileExpression(run.context, text);
      if (consumed < 0) throw RaiseZError(ZErrorCode::Syntax, place::EvalExpressionSyntax, text);
      if (consumed > 0) {
        run.NoteBeforeRun();
        const ORXValue* result = EmptyValue();
        bool halted = false;
        try {
          RunCode(run.code, kRunValue);
          // The value run leaves its result in the first word above the
          // depth at entry.
          result = OperandWordAt(run.operandDepth);
          ResetOperandStack(run.operandDepth);
        } catch (const orx_errcode&) {
          halted = true;
          status = VMStatusHalt;
        } catch (const mexception&) {
          ResetOperandStack(run.operandDepth);
        }
        if (!halted) {
          run.PopToEntryLevel();
          if (run.ErrorStands()) {
            status = StatusFromLastError();
            result = EmptyValue();
          } else if (result != nullptr) {
            result = RefValue(result, nullptr);
          }
          CopyOut(result == nullptr ? EmptyValue() : result, out);
        }
      }
    } catch (const mexception&) {
      status = StatusFromLastError();
    }
    RestoreStringStack(guard.mark());
    run.PutBack();
  } catch (const orx_errcode&) {
    status = VMStatusHalt;
  } catch (const mexception&) {
    status = StatusFromLastError();
  } catch (...) {
    status = VMStatusError;
  }
  return status;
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
// The calls and the variable entries (CallFunction, CallProcedure, the
// locals' and globals' reads, writes, kills, $ORDER, $INCREMENT and $DATA)
// are not built yet. Their slots answer with an error status and leave
// UNIMPLEMENTED as the last error, so that a host calling one sees why.

VMStatus NotBuilt() {
  EntryGuard guard;
  try {
    throw RaiseZError(ZErrorCode::Unimplemented, place::UnimplHostVariableEntry);
  } catch (...) {
  }
  return VMStatusError;
}

VMStatus NotBuiltCallFunction(const char*, int32_t, const ORXValue* const*, ORXValue*) { return NotBuilt(); }
VMStatus NotBuiltCallProcedure(const char*, int32_t, const ORXValue* const*) { return NotBuilt(); }
VMStatus NotBuiltGetLocal(const char*, int32_t, const ORXValue* const*, ORXValue*) { return NotBuilt(); }
VMStatus NotBuiltSetLocal(const char*, int32_t, const ORXValue* const*, const ORXValue*) { return NotBuilt(); }
VMStatus NotBuiltGetGlobal(const char*, const char*, int32_t, const ORXValue* const*, ORXValue*) {
  return NotBuilt();
}
VMStatus NotBuiltSetGlobal(const char*, const char*, int32_t, const ORXValue* const*, const ORXValue*) {
  return NotBuilt();
}
VMStatus NotBuiltKillLocal(const char*, int32_t, const ORXValue* const*) { return NotBuilt(); }
VMStatus NotBuiltKillGlobal(const char*, const char*, int32_t, const ORXValue* const*) { return NotBuilt(); }
VMStatus NotBuiltOrderLocal(const char*, int32_t, const ORXValue* const*, int32_t, ORXValue*) { return NotBuilt(); }
VMStatus NotBuiltOrderGlobal(const char*, const char*, int32_t, const ORXValue* const*, int32_t, ORXValue*) {
  return NotBuilt();
}
VMStatus NotBuiltLocalOut(const char*, int32_t, const ORXValue* const*, ORXValue*) { return NotBuilt(); }
VMStatus NotBuiltGlobalOut(const char*, const char*, int32_t, const ORXValue* const*, ORXValue*) {
  return NotBuilt();
}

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
  t.CallFunction = &NotBuiltCallFunction;
  t.CallProcedure = &NotBuiltCallProcedure;
  t.GetLocal = &NotBuiltGetLocal;
  t.SetLocal = &NotBuiltSetLocal;
  t.GetGlobal = &NotBuiltGetGlobal;
  t.SetGlobal = &NotBuiltSetGlobal;
  t.KillLocal = &NotBuiltKillLocal;
  t.KillGlobal = &NotBuiltKillGlobal;
  t.SetTest = &SetTest;
  t.OrderLocal = &NotBuiltOrderLocal;
  t.OrderGlobal = &NotBuiltOrderGlobal;
  t.IncrementLocal = &NotBuiltLocalOut;
  t.IncrementGlobal = &NotBuiltGlobalOut;
  t.DataLocal = &NotBuiltLocalOut;
  t.DataGlobal = &NotBuiltGlobalOut;
  t.VersionText = kVersionText;
  t.LabelTable = LabelTableEntries();
  t.OperandStack = &gOperandStack;
  return t;
}

VMInterface gVMInterface = MakeTable();
}  // namespace

VMInterface* GetVMInterfaceTable() { return &gVMInterface; }

}  // namespace orx
