// orx_vm_entry.h - the frame shared by the entry points of the VMInterface
// table (internal to the embedding layer): the status of the last M error,
// the break flag at the door, EntryGuard (break set aside, string stack put
// back), RunFrame (the job put back after a run of M code) and the copy of a
// result into the host's buffer.
#pragma once

#include <cstring>

#include "compiler/rt_compile.h"
#include "core/rt_job.h"
#include "core/rt_stack.h"
#include "core/rt_etrap.h"
#include "core/rt_dev_con.h"
#include "interp/orx_frame.h"
#include "interp/orx_interp.h"
#include "interp/orx_routine_slots.h"
#include "interp/orx_runtime_util.h"
#include "orvexlet.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {
namespace vmentry {

// The status of an M error by the last error recorded: SYNTAX gives 1,
// UNDEFINED 4, anything else 5.
inline VMStatus StatusFromLastError() {
  const int32_t code = GetErrorState().code;
  if (code == static_cast<int32_t>(ZErrorCode::Syntax)) return VMStatusSyntax;
  if (code == static_cast<int32_t>(ZErrorCode::Undefined)) return VMStatusUndefined;
  return VMStatusError;
}

// Polls the break flag at the door of a running entry: a pending break on
// the job's thread is taken and raises INTERRUPT, which the entry reports
// at once. True when the entry must return (status 5).
inline bool BreakPendingOnEntry() {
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
inline void RestoreJobFrame(JobFrame& current, JobFrame& saved, const uint8_t* original) {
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
//
// The frame of the level the run enters at belongs to the caller: when the
// entry is called from a host callback, it is the frame of the line that
// made the callback, with that line's running FOR loops and, when the line
// is trap code, its trap-running mark. Neither belongs to the run: its FOR
// records are set aside for the length of the run (the error processing of
// a run ends every FOR of a level it reaches, and trap code the run starts
// at that level has FOR loops of its own) and come back afterwards, and the
// trap-running mark is put back as it was (the run clears it for trap code
// of its own that it ran there). An error in the nested run thus unwinds
// only the run's own frames, and the caller's line goes on as it was.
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
  uint32_t entryLevel = 0;
  FrameRecord* callerLoops = nullptr;
  uint32_t callerTrapRunning = 0;
  bool callerStateAside = false;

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
    // Last, so that nothing after it can throw past the destructor.
    SetCallerStateAside();
  }
  ~RunFrame() {
    GiveBackCallerState();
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
  void SetCallerStateAside() {
    entryLevel = job->frameLevel;
    JobFrame& frame = job->frames[entryLevel];
    callerLoops = frame.frameRecords;
    callerTrapRunning = frame.trapRunning;
    frame.frameRecords = nullptr;
    callerStateAside = true;
  }
  // The caller's FOR records and trap-running mark back on the entry
  // level's frame. FOR records the run left there are its own: they go,
  // without the mark changes of a pop (the run has put the frame's marks
  // back already).
  void GiveBackCallerState() noexcept {
    if (!callerStateAside) return;
    callerStateAside = false;
    JobFrame& frame = job->frames[entryLevel];
    while (frame.frameRecords != nullptr) {
      FrameRecord* record = frame.frameRecords;
      frame.frameRecords = record->next;
      delete record;
    }
    frame.frameRecords = callerLoops;
    frame.trapRunning = callerTrapRunning;
  }
  // True when an error that a trap handled still stands in $ECODE.
  bool ErrorStands() const {
    return !ECodeIsEmpty() && GetErrorState().count != errorCount;
  }
  // The caller's frame fields, FOR loops and current routine back.
  void PutBack() {
    GiveBackCallerState();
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
inline const ORXValue* ArgumentText(const ORXValue* v) {
  if (IsString(v)) return v;
  char buf[64];
  const TextView t = ValueText(v, buf);
  return MakeStringValue(t.bytes, static_cast<uint32_t>(t.length));
}

inline void CopyOut(const ORXValue* v, ORXValue* out) {
  std::memcpy(out, v, static_cast<size_t>(ValueSize(v)));
}

// How a running entry runs its code and what it gives back.
struct EntryRunKind {
  uint8_t mode;                // kRunCommands, or kRunValue for a run that leaves a value
  bool caughtErrorSetsStatus;  // Eval: only an error still standing afterwards counts
  bool fetchResult;            // Eval: a reference left as the value is fetched
};

inline constexpr EntryRunKind kRunLine{kRunCommands, true, false};
inline constexpr EntryRunKind kRunExpression{kRunValue, false, true};
inline constexpr EntryRunKind kRunCall{kRunCommands, true, false};
inline constexpr EntryRunKind kRunFunctionCall{kRunValue, true, false};

// What the preparation of a run decided: run the code, or return the
// status at once without running (nothing is then written to out).
struct RunDecision {
  bool run;
  VMStatus status;
};
inline constexpr RunDecision kRunIt{true, VMStatusSuccess};
inline RunDecision ReturnAtOnce(VMStatus status) { return {false, status}; }

// The body shared by the entries that run M code. `prepare(run)` compiles
// or pushes what the run needs onto the run's line tape (after
// run.NoteBeforeRun()) and decides whether it runs. The run
// happens inside a RunFrame, so the job is put back afterwards. HALT gives
// status 6 and skips the pops, as the halted job is about to be freed. A
// value run copies its result into out (the empty string after an error).
// A value run that did not run to the end of its code (trap code at its own
// level took over and ended it, having cleared $ECODE) pushed no result:
// the word above the depth at entry is not looked at, out gets the empty
// string and the status is that of no value (undefined).
template <typename Prepare>
VMStatus RunEntry(const EntryGuard& guard, const EntryRunKind& kind, ORXValue* out, Prepare prepare) {
  VMStatus status = VMStatusSuccess;
  try {
    RunFrame run;
    try {
      const RunDecision decision = prepare(run);
      if (!decision.run) {
        status = decision.status;
      } else {
        const bool value = kind.mode == kRunValue;
        const ORXValue* result = EmptyValue();
        bool noValue = false;
        bool halted = false;
        try {
          const bool ranToEnd = RunCode(run.code, kind.mode);
          // A value run that ran to the end of its code leaves its result
          // in the first word above the depth at entry.
          if (value) {
            if (ranToEnd) {
              result = OperandWordAt(run.operandDepth);
            } else {
              noValue = true;
            }
          }
          ResetOperandStack(run.operandDepth);
        } catch (const orx_errcode&) {
          halted = true;
          status = VMStatusHalt;
        } catch (const mexception&) {
          if (kind.caughtErrorSetsStatus) status = StatusFromLastError();
          result = EmptyValue();
          noValue = value;
          ResetOperandStack(run.operandDepth);
        }
        if (!halted) {
          run.PopToEntryLevel();
          if (run.ErrorStands()) {
            status = StatusFromLastError();
            result = EmptyValue();
          } else if (noValue) {
            if (status == VMStatusSuccess) status = VMStatusUndefined;
            result = EmptyValue();
          } else if (kind.fetchResult && result != nullptr) {
            result = RefValue(result, nullptr);
          }
          if (value) CopyOut(result == nullptr ? EmptyValue() : result, out);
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

}  // namespace vmentry
}  // namespace orx
