// orx_ops_flow.cpp - control flow and error handling in the loop: entry
// references and actual lists, DO, extrinsic calls, formal binding, QUIT,
// the end of a routine, GOTO, XECUTE, FOR, the end-of-line handling with
// the next line of a routine, and the error entry with its trap code.
//
// The code tape is a stack of code regions. A frame's own code always lives
// behind the end that was current when the frame was pushed (savedEnd):
// running the next routine line of a frame means cutting the tape back to
// that end and appending the line; leaving a frame means going back to the
// saved ip and end, which drops whatever the frame appended. Trap code
// replaces the line that failed in the same way. XECUTE takes the code of a
// text it ran before from the job's cache (orx_xecute_cache.h) and copies it
// onto the tape like freshly compiled code.
//
// Stack marks: a frame is pushed with the tops as they stand, so an entry
// reference and its actual values (below the new marks) live as long as the
// frame, and an extrinsic call leaves the operands of the caller's
// expression in place. A FOR raises the marks of its frame for its life, so
// its control variable reference stays valid.
//
// Job thread only, like the loop.
#include <cstring>
#include <string>

#include "compiler/orx_opcodes.h"
#include "compiler/orx_parser_utils.h"
#include "compiler/rt_compile.h"
#include "core/rt_binary_oper.h"
#include "core/rt_collate.h"
#include "core/rt_etrap.h"
#include "core/rt_stack.h"
#include "core/rt_dev_con.h"
#include "func/orx_f_utils.h"
#include "func/rt_func_ref.h"
#include "interp/orx_interp.h"
#include "interp/orx_local.h"
#include "interp/orx_new.h"
#include "interp/orx_routine_slots.h"
#include "interp/orx_xecute_cache.h"
#include "compiler/rt_entry_ref.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

constexpr uint8_t kActualOmitted = 0xC3;
constexpr uint8_t kActualByValue = 0xC4;
constexpr uint8_t kActualByReference = 0xC5;

constexpr uint8_t kMarkFormal = 0xD2;
constexpr uint8_t kMarkFormalEmpty = 0xD3;
constexpr uint8_t kMarkFormalDefault = 0xD4;
constexpr uint8_t kMarkFormalVariadic = 0xD5;

constexpr uint8_t kOpEndOfLine = 0xCD;
constexpr uint8_t kOpFormalListStart = 0xEC;
constexpr uint8_t kOpTrapCodeEnd = 0x4E;

constexpr int32_t kLocalKind = 1;

// ---------------------------------------------------------------------------
// Small helpers.

bool AtEntryLevel(const Interp& in) { return in.job->frameLevel == in.entryLevel; }

// Sets ip and end (ip at the end: the next append runs first).
void CutTape(Interp& in, uint64_t ip, uint64_t end) {
  if (end > kTapeSize || ip > end) ThrowByteCode();
  in.tape->position = ip;
  in.tape->length = end;
}

// Moves ip to a code position inside the current code.
void JumpTo(Interp& in, uint64_t ip) {
  if (ip > in.tape->length) ThrowByteCode();
  in.tape->position = ip;
}

int32_t EntryActualCount(const ORXValue* entry) {
  int32_t count;
  std::memcpy(&count, ValueBytes(entry) + kEntryRefCount, 4);
  return count;
}

void SetEntryActualCount(ORXValue* entry, int32_t count) {
  std::memcpy(ValueBytes(entry) + kEntryRefCount, &count, 4);
}

uint8_t EntryActualKind(const ORXValue* entry, int32_t i) { return ValueBytes(entry)[kEntryRefKinds + i]; }

const ORXValue* EntryActualValue(const ORXValue* entry, int32_t i) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(entry) + kEntryRefActuals + 8 * i, sizeof v);
  return v;
}

// A new entry reference: the four parts, no actual list (-1) and every
// actual kind "omitted".
ORXValue* NewEntryRef(const ORXValue* label, const ORXValue* offset, const ORXValue* nameSpace,
                      const ORXValue* routine) {
  ORXValue* entry = PushEntryRef();
  EntryRefSet(entry, EntryRefPart::Label, label);
  EntryRefSet(entry, EntryRefPart::Offset, offset);
  EntryRefSet(entry, EntryRefPart::Environment, nameSpace);
  EntryRefSet(entry, EntryRefPart::Routine, routine);
  SetEntryActualCount(entry, -1);
  std::memset(ValueBytes(entry) + kEntryRefKinds, kActualOmitted, kMaxSubscripts);
  return entry;
}

// Adds one actual to the entry reference on top of the operand stack; the
// first one opens the list.
void AddActual(uint8_t kind, const ORXValue* value) {
  const ORXValue* top = PeekOperand();
  if (top == nullptr || Head(top) != kHeadEntryRef) {
    throw RaiseZError(ZErrorCode::ByteCode, place::FlowNotAnEntryRef);
  }
  ORXValue* entry = const_cast<ORXValue*>(top);
  int32_t count = EntryActualCount(entry);
  if (count < 0) count = 0;
  if (count >= kMaxSubscripts) throw RaiseZError(ZErrorCode::ParamLimit, place::FlowTooManyActualValues);
  std::memcpy(ValueBytes(entry) + kEntryRefActuals + 8 * count, &value, sizeof value);
  ValueBytes(entry)[kEntryRefKinds + count] = kind;
  SetEntryActualCount(entry, count + 1);
}

ORXValue* PopEntryRef() {
  const ORXValue* word = PopOperand();
  if (word == nullptr || Head(word) != kHeadEntryRef) {
    throw RaiseZError(ZErrorCode::ByteCode, place::FlowNotAnEntryRef);
  }
  return const_cast<ORXValue*>(word);
}

// A local reference to an unsubscripted name, pushed.
ORXValue* LocalNameReference(const ORXValue* name) {
  ORXValue* ref = PushEmptyReference();
  std::memcpy(ValueBytes(ref) + reference::kKind, &kLocalKind, 4);
  std::memcpy(ValueBytes(ref) + reference::kName, &name, sizeof name);
  return ref;
}

// The caller's routine becomes current again (its name, namespace and the
// CRC of the object it ran, checked: a recompiled routine raises EDITED).
void SelectCallerRoutine(Interp& in) {
  const JobFrame& caller = Frame(in);
  StringStackGuard guard;
  const ORXValue* nameSpace = MakeStringValue(caller.resumeNamespace.bytes, caller.resumeNamespace.length);
  const ORXValue* routine = MakeStringValue(caller.resumeRoutine.bytes, caller.resumeRoutine.length);
  SelectRoutine(nameSpace, routine, 1, caller.routineCrc);
}

// What is left of a frame once it is popped: where its caller goes on.
struct FrameExit {
  uint32_t type;
  uint32_t dotLevel;
  uint32_t valueExpected;
  uint64_t ip;
  uint64_t end;
  StackMarks marks;  // the tops the frame was pushed at
};

// Pops the current frame (its FOR records first, so the marks read are the
// ones it was pushed with) and puts ip and end back to its caller's.
FrameExit PopCurrentFrame(Interp& in) {
  JobFrame& frame = Frame(in);
  while (frame.frameRecords != nullptr) PopFrameRecord();
  const FrameExit exit{frame.frameType, frame.dotLevel, frame.valueExpected, frame.savedIp,
                       frame.savedEnd, StackMarks{frame.stringMark, frame.operandMark}};
  PopFrame();
  CutTape(in, exit.ip, exit.end);
  return exit;
}

// Hands a value to the caller's expression: the stacks go back to the tops
// the callee was pushed at and a copy of the value is pushed there.
void ReturnValue(const FrameExit& exit, const ORXValue* value) {
  const int32_t size = ValueSize(value);
  if (size <= 0) ThrowByteCode();
  const std::string copy(reinterpret_cast<const char*>(ValueBytes(value)), static_cast<size_t>(size));
  RestoreStackMarks(exit.marks);
  uint8_t* p = StringStackAlloc(static_cast<size_t>(size));
  std::memcpy(p, copy.data(), copy.size());
  PushResult(AsValue(p));
}

// Appends a routine line record behind the current end and runs it next.
void AppendRoutineLine(Interp& in, const uint8_t* record) {
  if (record == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::FlowRoutineCodeEnd);
  uint16_t length;
  std::memcpy(&length, record, 2);
  if (length < 3 || gCurrentLineOffset + length > RoutineCodeSize()) {
    throw RaiseZError(ZErrorCode::ByteCode, place::FlowRoutineCodeEnd);
  }
  in.tape->position = in.tape->length;
  AppendLineCode(*in.tape, record);
  gCurrentLineOffset += length;
}

// The first opcode of the line record at the current line offset.
uint8_t CurrentRecordOpcode() {
  const uint8_t* record = RoutineLineAt(gCurrentLineOffset);
  if (record == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::FlowRoutineCodeEnd);
  uint16_t length;
  std::memcpy(&length, record, 2);
  if (length < 3) throw RaiseZError(ZErrorCode::ByteCode, place::FlowRoutineCodeEnd);
  return record[2];
}

// True when an error at the current level is an error inside trap code:
// the level runs its trap code, or it was entered (by XECUTE, DO or an
// extrinsic call) from a level of the run that does, and no level in
// between has a $ETRAP of its own, so the trap it would run is the very
// trap in progress.
bool InsideTrapCode(const Interp& in) {
  for (uint32_t level = in.job->frameLevel;; --level) {
    const JobFrame& frame = in.job->frames[level];
    if (frame.trapRunning != 0) return true;
    if (frame.eTrap != nullptr || level <= in.entryLevel) return false;
  }
}

// The frame went on from its trap code to a routine line (its code is on
// the tape). Once the error is handled ($ECODE empty) the level is an
// ordinary one again, and the next error runs its trap afresh.
void LeaveTrapLine(JobFrame& frame) {
  if (frame.trapLine == 0) return;
  frame.trapLine = 0;
  if (ECodeIsEmpty()) frame.trapRunning = 0;
}

void ContinueEndOfLine(Interp& in);
void QuitFrame(Interp& in);
void TrapEnd(Interp& in, bool continueFor);

// ---------------------------------------------------------------------------
// Leaving frames with an error pending.

// Leaves the current frame: at the entry level the run ends; otherwise the
// frame is popped, the caller's routine selected, ip, end and marks put
// back, "" handed to a caller that expected a value, and with $ECODE not
// empty the error is signalled again at the caller.
void LeaveFrame(Interp& in) {
  if (AtEntryLevel(in)) {
    LeaveRun(in);
    return;
  }
  Frame(in).trapRunning = 0;
  const bool pending = !ECodeIsEmpty();
  const FrameExit exit = PopCurrentFrame(in);
  SelectCallerRoutine(in);
  if (exit.valueExpected != 0) {
    ReturnValue(exit, EmptyValue());
  } else {
    EndCommand(in);
  }
  if (pending) ErrorEntry(in);
}

// An error inside trap code: the stack goes back to below the outermost
// level (from the entry level up) that runs trap code, and the error is
// signalled there; at the entry level it leaves the run.
void UnwindToTrap(Interp& in) {
  const uint32_t current = in.job->frameLevel;
  uint32_t k = current;
  for (uint32_t level = in.entryLevel; level < current; ++level) {
    if (in.job->frames[level].trapRunning != 0) {
      k = level;
      break;
    }
  }
  while (in.job->frameLevel > k) PopCurrentFrame(in);
  if (k == in.entryLevel) {
    ErrorEntry(in);  // its trap is in progress: the error leaves the run
    return;
  }
  PopCurrentFrame(in);
  SelectCallerRoutine(in);
  ErrorEntry(in);
}

// The end of trap code (and a QUIT or end of routine while the frame runs
// trap code with the error still pending).
void TrapEnd(Interp& in, bool continueFor) {
  EndCommand(in);
  JobFrame& frame = Frame(in);
  if (frame.trapRunning != 0 && !ECodeIsEmpty() && IsTrapRunningBelow(static_cast<int32_t>(in.entryLevel))) {
    UnwindToTrap(in);
    return;
  }
  if (continueFor && frame.frameRecords != nullptr) {
    // A FOR the trap code started goes on; its last iteration ends here.
    ContinueEndOfLine(in);
    return;
  }
  LeaveFrame(in);
}

// Compiles the visible $ETRAP in place of the line that failed and goes on
// with it as code of the current frame.
void RunTrap(Interp& in) {
  JobFrame& frame = Frame(in);
  const StringStackMark mark = MarkStringStack();
  const ORXValue* text = GetETrap();
  SaveFrameRoutine(frame);
  frame.trapRunning = 1;
  frame.trapLine = 1;
  SetFrameCodeText(text);
  CompileContext& context = *in.frame->context;
  InitCompileContext(context);
  const int64_t consumed = CompileCommandLine(context, text);
  if (StringLength(text) > 0 && consumed < StringLength(text)) {
    throw RaiseSyntaxError(ZErrorCode::Syntax, place::FlowTrapSyntax, "XECUTE", text);
  }
  OpTape& code = context.lineTape;
  if (code.length == 0 || code.bytes[code.length - 1] != kOpEndOfLine) ThrowByteCode();
  code.bytes[code.length - 1] = kOpTrapCodeEnd;
  const uint64_t base = AtEntryLevel(in) ? in.codeStart : frame.savedEnd;
  CutTape(in, base, base);
  AppendTape(*in.tape, code);
  CheckBreak();
  RestoreStringStack(mark);
}

// ---------------------------------------------------------------------------
// FOR.

FrameRecord& InnermostRecord(Interp& in) {
  FrameRecord* record = Frame(in).frameRecords;
  if (record == nullptr) ThrowByteCode();
  return *record;
}

void StoreNumber(uint8_t (&field)[10], const ORXValue* number) {
  const int32_t size = ValueSize(number);
  if (!IsNumber(number) || size <= 0 || size > 10) ThrowByteCode();
  std::memcpy(field, ValueBytes(number), static_cast<size_t>(size));
}

// The argument being started uses up one of the record's arguments; the
// next argument's code follows this opcode.
void StartForArgument(Interp& in, FrameRecord& record, uint64_t kind) {
  if (record.argumentsLeft <= 0) ThrowByteCode();
  record.kind = kind;
  record.resumeIp = in.tape->position;
  --record.argumentsLeft;
}

// The loop goes on at ip, a position in its line: the tape is cut back to
// the line's end, dropping code the body appended and never returned from
// (an indirection that IF or ELSE left early), so every iteration runs on
// a tape of the same length.
void ResumeFor(Interp& in, const FrameRecord& record, uint64_t ip) {
  if (record.codeEnd > in.tape->length || ip > record.codeEnd) ThrowByteCode();
  in.tape->length = record.codeEnd;
  in.tape->position = ip;
}

// One step of the innermost FOR at the end of its body: true when the loop
// goes on (ip moved), false when the record is done.
bool StepFor(Interp& in, FrameRecord& record) {
  switch (record.kind) {
    case kForArgumentless:
      ResumeFor(in, record, record.bodyIp);
      EndCommand(in);
      return true;
    case kForValue:
      if (record.argumentsLeft == 0) return false;
      ResumeFor(in, record, record.resumeIp);
      EndCommand(in);
      return true;
    case kForStartIncrement:
    case kForStartIncrementLimit: {
      uint8_t* node = nullptr;
      ORXValue* current = LocalFindInScope(record.controlVariable, &node);
      if (current == nullptr) {
        throw RaiseMError(15, ZErrorCode::Undefined, place::FlowForVariableUndefined, record.controlVariable);
      }
      const ORXValue* increment = AsValue(record.increment);
      const ORXValue* limit = AsValue(record.limit);
      if (Head(current) == kHeadInt32 && Head(increment) == kHeadInt32 &&
          (record.kind == kForStartIncrement || Head(limit) == kHeadInt32)) {
        // The common loop, all int32: the exact sum, compared as a number
        // with the limit, written over the variable's own int32 image as
        // the general path below writes a sum of the variable's own type.
        // A sum beyond int32 takes the general path (it widens).
        const int64_t next = static_cast<int64_t>(Int32Of(current)) + Int32Of(increment);
        if (next >= INT32_MIN && next <= INT32_MAX) {
          if (record.kind == kForStartIncrementLimit) {
            const int64_t last = Int32Of(limit);
            const bool goOn = record.incrementNotNegative != 0 ? next <= last : next >= last;
            if (!goOn) {
              EndCommand(in);
              if (record.argumentsLeft == 0) return false;
              ResumeFor(in, record, record.resumeIp);
              return true;
            }
          }
          const int32_t value = static_cast<int32_t>(next);
          std::memcpy(ValueBytes(current) + 2, &value, 4);
          ResumeFor(in, record, record.bodyIp);
          EndCommand(in);
          return true;
        }
      }
      const ORXValue* sum = OpAdd(current, increment);
      if (record.kind == kForStartIncrementLimit) {
        const int32_t order = CollateCompareTyped(sum, limit);
        const bool goOn = record.incrementNotNegative != 0 ? order <= 0 : order >= 0;
        if (!goOn) {
          EndCommand(in);
          if (record.argumentsLeft == 0) return false;
          ResumeFor(in, record, record.resumeIp);
          return true;
        }
      }
      if (Head(current) == Head(sum)) {
        std::memcpy(ValueBytes(current), ValueBytes(sum), static_cast<size_t>(ValueSize(sum)));
      } else {
        StoreIntoNode(node, sum);
      }
      ResumeFor(in, record, record.bodyIp);
      EndCommand(in);
      return true;
    }
    default:
      ThrowByteCode();
  }
}

// The end-of-line handling after the break count: the FOR records of the
// frame (an inner FOR that is done lets the outer one go on, in trap code as
// in any line), then the end of trap code, the end of the run or the next
// line.
void ContinueEndOfLine(Interp& in) {
  while (Frame(in).frameRecords != nullptr) {
    if (StepFor(in, *Frame(in).frameRecords)) return;
    PopFrameRecord();
  }
  JobFrame& frame = Frame(in);
  if (frame.trapLine != 0) {
    // However the trap code's line ends (at its end, or cut short by IF or
    // ELSE, also inside an indirection), it ends as finished trap code does.
    TrapEnd(in, false);
    return;
  }
  if (AtEntryLevel(in)) {
    FreeHeapText(frame.codeText);
    LeaveRun(in);
    return;
  }
  NextLine(in);
}

// ---------------------------------------------------------------------------
// QUIT and calls.

// Ends the current frame as QUIT without a value does.
// How a level ends without a value: by QUIT, or by running off the end of
// its routine.
enum class LevelEnd { Quit, OffTheEnd };

void EndLevel(Interp& in, LevelEnd how) {
  if (AtEntryLevel(in)) {
    // The level the run was entered at: the run ends.
    LeaveRun(in);
    return;
  }
  const bool quit = how == LevelEnd::Quit;
  const uint32_t type = Frame(in).frameType;
  if (quit && type != kFrameDo && type != kFrameExtrinsic && type != kFrameXecute) ThrowByteCode();
  const FrameExit exit = PopCurrentFrame(in);
  switch (type) {
    case kFrameDo:
      EndCommand(in);
      // A dotted block runs in its caller's routine: nothing to select.
      if (exit.dotLevel == 0) SelectCallerRoutine(in);
      return;
    case kFrameExtrinsic:
      SelectCallerRoutine(in);
      if (!quit) {
        // Running off the end of the routine gives the empty string.
        ReturnValue(exit, EmptyValue());
        return;
      }
      EndCommand(in);
      throw RaiseZError(ZErrorCode::Command, place::FlowQuitWithoutValue);
    case kFrameXecute:
      if (!quit) ThrowByteCode();
      SelectCallerRoutine(in);
      EndCommand(in);
      return;
    default:
      ThrowByteCode();
  }
}

void QuitFrame(Interp& in) {
  if (Frame(in).trapRunning != 0 && !ECodeIsEmpty()) {
    TrapEnd(in, false);
    return;
  }
  EndLevel(in, LevelEnd::Quit);
}

enum class CallKind { Do, Extrinsic, ExtrinsicWithList };

// DO or extrinsic call of an entry reference: a new frame runs the line the
// entry names.
void CallEntry(Interp& in, ORXValue* entry, CallKind kind) {
  const ORXValue* offset = EntryRefGet(entry, EntryRefPart::Offset);
  if (offset != nullptr && ValueToInt32(offset) < 0) {
    throw RaiseMError(12, ZErrorCode::NoLine, place::FlowNegativeOffset, offset);
  }
  const int32_t count = EntryActualCount(entry);
  if (count > kMaxSubscripts) ThrowByteCode();
  JobFrame& caller = Frame(in);
  SaveFrameRoutine(caller);
  const uint32_t crc = SelectEntryRoutine(entry);
  const LabelEntry* label = nullptr;
  const int16_t formals = FindLabel(EntryRefGet(entry, EntryRefPart::Label), &label);
  if (formals < 0) {
    if (kind == CallKind::Do && count >= 0) {
      throw RaiseZError(ZErrorCode::Parameter, place::FlowLabelRequiresParameter,
                        PushCString("LABEL REQUIRES PARAMETER"));
    }
    if (kind == CallKind::ExtrinsicWithList && count >= 1) {
      throw RaiseZError(ZErrorCode::Parameter, place::FlowLabelHasNoParameters,
                        PushCString("LABEL HAS NOT PARAMETERS"));
    }
  }
  const uint64_t ip = in.tape->position;
  const uint64_t end = in.tape->length;
  JobFrame& frame = *PushFrame();
  frame.actualParams = entry;
  frame.frameType = kind == CallKind::Do ? kFrameDo : kFrameExtrinsic;
  frame.valueExpected = kind == CallKind::Do ? 0 : 1;
  DescribeFrame(frame, entry);
  frame.routineCrc = crc;
  frame.savedIp = ip;
  frame.savedEnd = end;
  GotoEntryLine(frame, entry, nullptr, label);
  frame.routineCrc = CurrentRoutineSlotCrc();
  AppendRoutineLine(in, RoutineLineAt(gCurrentLineOffset));
  // An entry with an offset binds no formals.
  if (offset != nullptr) frame.actualParams = nullptr;
  EndCommand(in);
}

// A routine name found for a user $Z function or Z command, as the routine
// of a new entry reference whose label is the upper-cased name.
void PushUserZEntry(Interp& in, const char* prefix, ErrorPlace notFound) {
  const ORXValue* name = PopValue(in);
  if (name == nullptr) ThrowByteCode();
  const ORXValue* text;
  ToStringValue(name, &text);
  const ORXValue* label = UpperCaseValue(text);
  const ORXValue* routine = LoadRoutineByName(label, PushCString(prefix));
  if (routine == nullptr) throw RaiseZError(ZErrorCode::NoZRoutine, notFound, label);
  PushOperand(NewEntryRef(label, nullptr, nullptr, routine));
}

// Binds one formal by the actual at its position.
void BindOneFormal(const ORXValue* name, uint8_t kind, const ORXValue* actual) {
  switch (kind) {
    case kActualOmitted:
      NewName(LocalNameReference(name), nullptr, -1, 1);
      return;
    case kActualByValue:
      NewFormalByValue(name, actual, nullptr);
      return;
    case kActualByReference:
      BindFormals(actual, name);
      return;
    default:
      ThrowByteCode();
  }
}

// The variadic formal: the count of the actuals from its position on, and
// name(i) for each of them that has a value.
void BindVariadic(const ORXValue* name, const ORXValue* entry, int32_t position, int32_t count) {
  const int32_t n = count > position ? count - position : 0;
  NewFormalByValue(name, PushInt32(n), nullptr);
  const int32_t callerLevel = static_cast<int32_t>(CurrentJobRecord()->frameLevel) - 1;
  for (int32_t i = n; i >= 1; --i) {
    const int32_t at = position + i - 1;
    const uint8_t kind = EntryActualKind(entry, at);
    const ORXValue* actual = EntryActualValue(entry, at);
    const ORXValue* value = nullptr;
    if (kind == kActualByValue) {
      value = actual;
    } else if (kind == kActualByReference) {
      LocalData(LocalNameReference(actual), callerLevel, &value);
    } else if (kind != kActualOmitted) {
      ThrowByteCode();
    }
    if (value == nullptr) continue;
    ORXValue* node = LocalNameReference(name);
    const ORXValue* subscript = PushInt32(i);
    const int32_t one = 1;
    std::memcpy(ValueBytes(node) + reference::kSubscriptCount, &one, 4);
    std::memcpy(ValueBytes(node) + reference::kSubscripts, &subscript, sizeof subscript);
    LocalSet(node, value);
  }
}

}  // namespace

bool ECodeIsEmpty() {
  const ORXValue* ecode = AsValue(GetErrorState().ecode);
  return IsString(ecode) && StringLength(ecode) == 0;
}

void EndOfLine(Interp& in) {
  CountBreakEvent(in);
  ContinueEndOfLine(in);
}

void NextLine(Interp& in) {
  EndCommand(in);
  JobFrame& frame = Frame(in);
  if (frame.frameType == kFrameXecute) {
    PopCurrentFrame(in);
    SelectCallerRoutine(in);
    EndCommand(in);
    return;
  }
  CutTape(in, frame.savedEnd, frame.savedEnd);
  if (RoutineLineAt(gCurrentLineOffset) == nullptr) {
    throw RaiseZError(ZErrorCode::ByteCode, place::FlowRoutineCodeEnd);
  }
  if (frame.frameType == kFrameDo && frame.dotLevel > 0 && CheckDotLevel(frame) == 0) {
    QuitFrame(in);
    return;
  }
  if (CurrentRoutineSlotName().length == 0) {
    throw RaiseZError(ZErrorCode::Edited, place::FlowRoutineEdited);
  }
  if (CurrentRecordOpcode() == kOpFormalListStart) {
    // Falling into a label with a formal list ends the frame.
    QuitFrame(in);
    return;
  }
  AppendRoutineLine(in, RoutineLineAt(gCurrentLineOffset));
  LeaveTrapLine(frame);
  ++frame.lineCounter;
  EndCommand(in);
}

void ErrorEntry(Interp& in) {
  in.opcode = 0;
  EndCommand(in);
  JobFrame& frame = Frame(in);
  while (frame.frameRecords != nullptr) PopFrameRecord();
  const bool atEntry = AtEntryLevel(in);
  if (InsideTrapCode(in) && !ECodeIsEmpty()) {
    // An error inside trap code never runs the same trap again, even when
    // the trap code cleared $ECODE before it failed.
    if (atEntry) ThrowOutOfRun(in);
    UnwindToTrap(in);
    return;
  }
  // A break is taken by no trap: it leaves every level as an error without
  // a trap does, and so ends the run.
  if (!HasETrap() || ErrorIsBreak()) {
    LeaveFrame(in);
    return;
  }
  // At a run's own level a trap runs only when $ETRAP was set or NEWed
  // since the last error that left a run.
  if (atEntry && gTrapChangedFlag == 0) ThrowOutOfRun(in);
  RunTrap(in);
}

namespace ops {

// ---- Entry references and actual lists.

void ExecMakeEntryRef(Interp& in) {
  const ORXValue* routine = PopValue(in);
  const ORXValue* nameSpace = PopValue(in);
  const ORXValue* label = PopValue(in);
  PushOperand(NewEntryRef(label, nullptr, nameSpace, routine));
}

void ExecMakeEntryRefOffset(Interp& in) {
  const ORXValue* routine = PopValue(in);
  const ORXValue* nameSpace = PopValue(in);
  const ORXValue* offset = PopValue(in);
  const ORXValue* label = PopValue(in);
  PushOperand(NewEntryRef(label, offset, nameSpace, routine));
}

void ExecActualOmitted(Interp&) { AddActual(kActualOmitted, nullptr); }

void ExecActualByValue(Interp& in) {
  const ORXValue* value = PopValue(in);
  if (value == nullptr) ThrowByteCode();
  AddActual(kActualByValue, value);
}

void ExecActualByReference(Interp& in) {
  const ORXValue* name = PopValue(in);
  if (name == nullptr || !IsString(name) || StringLength(name) == 0 || !IsValidName(name)) {
    throw RaiseSyntaxError(ZErrorCode::Syntax, place::FlowActualNotName, "NAME REQUIRED", nullptr);
  }
  AddActual(kActualByReference, name);
}

// ---- DO and extrinsic calls.

void ExecDoEntryRef(Interp& in) { CallEntry(in, PopEntryRef(), CallKind::Do); }

void ExecDoEntryRefIf(Interp& in) {
  const ORXValue* condition = PopValue(in);
  ORXValue* entry = PopEntryRef();
  if (condition == nullptr || !ValueIsTrue(condition)) {
    EndCommand(in);
    return;
  }
  CallEntry(in, entry, CallKind::Do);
}

void ExecExtrinsicCall(Interp& in) { CallEntry(in, PopEntryRef(), CallKind::Extrinsic); }

void ExecExtrinsicCallArgs(Interp& in) { CallEntry(in, PopEntryRef(), CallKind::ExtrinsicWithList); }

// Argumentless DO: a frame of the same place one dot level deeper runs the
// block of lines below the current one.
void ExecDoDottedBlock(Interp& in) {
  JobFrame& caller = Frame(in);
  SaveFrameRoutine(caller);
  const uint64_t ip = in.tape->position;
  const uint64_t end = in.tape->length;
  JobFrame& frame = *PushFrame();
  frame.placeLabel = caller.placeLabel;
  frame.placeRoutine = caller.placeRoutine;
  frame.placeNamespace = caller.placeNamespace;
  frame.lineCounter = caller.lineCounter + 1;
  frame.frameType = kFrameDo;
  frame.valueExpected = 0;
  frame.actualParams = nullptr;
  frame.savedIp = ip;
  frame.savedEnd = end;
  frame.dotLevel = caller.dotLevel + 1;
  frame.routineCrc = caller.routineCrc;
  if (CheckDotLevel(frame) == 0) {
    QuitFrame(in);
    return;
  }
  AppendRoutineLine(in, RoutineLineAt(gCurrentLineOffset));
  EndCommand(in);
}

// ---- User $Z functions, $Z variables and Z commands.

void ExecFeUserZVariable(Interp& in) {
  PushUserZEntry(in, "%ZFUNC", place::UserZFunctionRoutineNotFound);
}
void ExecFeUserZFunction(Interp& in) {
  PushUserZEntry(in, "%ZFUNC", place::UserZFunctionRoutineNotFound);
}
void ExecFeUserZCommand(Interp& in) { PushUserZEntry(in, "%ZCMD", place::UserZCommandRoutineNotFound); }

// ---- Formal lists.

void ExecFormal(Interp&) { PushListMarker(kMarkFormal); }
void ExecFormalEmpty(Interp&) { PushListMarker(kMarkFormalEmpty); }
void ExecFormalDefault(Interp&) { PushListMarker(kMarkFormalDefault); }
void ExecFormalVariadic(Interp&) { PushListMarker(kMarkFormalVariadic); }

void ExecFormalListEnd(Interp& in) {
  const int32_t k = ReadU8(in);
  JobFrame& frame = Frame(in);
  const ORXValue* entry = frame.actualParams;
  if (entry == nullptr) {
    if (k == 0) return;
    // Entered without a call (an offset of 0): the line does not run.
    EndOfLine(in);
    return;
  }
  const int32_t count = EntryActualCount(entry);
  if (count > kMaxSubscripts) ThrowByteCode();
  if (k < count) {
    const uint64_t depth = OperandStackDepth();
    if (depth < 1 || gOperandStack.area[depth - 1] != kMarkFormalVariadic) {
      throw RaiseZError(ZErrorCode::Parameter, place::FlowTooManyActuals);
    }
  }
  for (int32_t position = k; position >= 1; --position) {
    const int32_t at = position - 1;
    const bool present = at < count;
    const uint8_t kind = present ? EntryActualKind(entry, at) : kActualOmitted;
    const ORXValue* actual = present ? EntryActualValue(entry, at) : nullptr;
    const uint8_t marker = PopListMarker();
    switch (marker) {
      case kMarkFormal: {
        const ORXValue* name = PopValue(in);
        if (name == nullptr) ThrowByteCode();
        BindOneFormal(name, kind, actual);
        break;
      }
      case kMarkFormalEmpty:
        if (kind != kActualOmitted && kind != kActualByValue && kind != kActualByReference) ThrowByteCode();
        break;
      case kMarkFormalDefault: {
        const ORXValue* fallback = PopValue(in);
        PopListMarker();
        const ORXValue* name = PopValue(in);
        if (name == nullptr || fallback == nullptr) ThrowByteCode();
        if (kind == kActualOmitted) {
          NewFormalByValue(name, fallback, nullptr);
        } else {
          // An actual passed by reference binds by reference, default or not.
          BindOneFormal(name, kind, actual);
        }
        break;
      }
      case kMarkFormalVariadic: {
        const ORXValue* name = PopValue(in);
        if (name == nullptr) ThrowByteCode();
        BindVariadic(name, entry, at, count);
        break;
      }
      default:
        ThrowByteCode();
    }
  }
  frame.actualParams = nullptr;
  EndCommand(in);
}

// ---- QUIT and the end of a routine.

void ExecQuit(Interp& in) {
  JobFrame& frame = Frame(in);
  if (frame.frameRecords != nullptr) {
    const uint64_t kind = frame.frameRecords->kind;
    if (kind < kForArgumentless || kind > kForStartIncrementLimit) ThrowByteCode();
    // QUIT ends the innermost FOR of the line; an outer one goes on.
    PopFrameRecord();
    EndCommand(in);
    EndOfLine(in);
    return;
  }
  QuitFrame(in);
}

void ExecQuitValue(Interp& in) {
  const ORXValue* value = PopValue(in);
  if (value == nullptr) ThrowByteCode();
  JobFrame& frame = Frame(in);
  if (frame.trapRunning != 0 && !ECodeIsEmpty()) {
    TrapEnd(in, false);
    return;
  }
  if (frame.frameRecords != nullptr) throw RaiseZError(ZErrorCode::Command, place::FlowQuitValueInFor);
  if (AtEntryLevel(in)) throw RaiseZError(ZErrorCode::Command, place::FlowQuitValueAtEntry);
  switch (frame.frameType) {
    case kFrameExtrinsic: {
      const FrameExit exit = PopCurrentFrame(in);
      SelectCallerRoutine(in);
      ReturnValue(exit, value);
      return;
    }
    case kFrameDo: {
      const FrameExit exit = PopCurrentFrame(in);
      EndCommand(in);
      if (exit.dotLevel == 0) SelectCallerRoutine(in);
      throw RaiseZError(ZErrorCode::Command, place::FlowQuitValueFromDo);
    }
    case kFrameXecute:
      throw RaiseZError(ZErrorCode::Command, place::FlowQuitValueFromXecute);
    default:
      ThrowByteCode();
  }
}

void ExecEndOfRoutine(Interp& in) {
  if (Frame(in).trapRunning != 0) {
    ExecQuit(in);
    return;
  }
  EndLevel(in, LevelEnd::OffTheEnd);
}

// ---- GOTO.

namespace {

void GotoEntry(Interp& in, ORXValue* entry) {
  if (AtEntryLevel(in)) throw RaiseZError(ZErrorCode::Command, place::FlowGotoAtEntryLevel);
  JobFrame& frame = Frame(in);
  // Every FOR of the level ends. The stacks are reset only once the target
  // is reached: the entry reference lies above the frame's marks.
  while (frame.frameRecords != nullptr) PopFrameRecord();
  frame.actualParams = nullptr;
  frame.routineCrc = SelectEntryRoutine(entry);
  GotoEntryLine(frame, entry, nullptr, nullptr);
  DescribeFrame(frame, entry);
  if (CurrentRecordOpcode() == kOpFormalListStart) {
    QuitFrame(in);
    return;
  }
  if (frame.frameType == kFrameDo && frame.dotLevel > 0 && CheckDotLevel(frame) == 0) {
    QuitFrame(in);
    return;
  }
  CutTape(in, frame.savedEnd, frame.savedEnd);
  AppendRoutineLine(in, RoutineLineAt(gCurrentLineOffset));
  // Only a GOTO that reached its line has left the trap code: one that
  // fails is an error of the trap code itself.
  LeaveTrapLine(frame);
  EndCommand(in);
}

}  // namespace

void ExecGoto(Interp& in) {
  CountBreakEvent(in);
  GotoEntry(in, PopEntryRef());
}

void ExecGotoIf(Interp& in) {
  const ORXValue* condition = PopValue(in);
  ORXValue* entry = PopEntryRef();
  if (condition == nullptr || !ValueIsTrue(condition)) {
    EndCommand(in);
    return;
  }
  CountBreakEvent(in);
  GotoEntry(in, entry);
}

// ---- XECUTE.

void ExecXecute(Interp& in) {
  const ORXValue* argument = PopValue(in);
  if (argument == nullptr) ThrowByteCode();
  JobFrame& caller = Frame(in);
  SaveFrameRoutine(caller);
  const uint64_t ip = in.tape->position;
  const uint64_t end = in.tape->length;
  JobFrame& frame = *PushFrame();
  frame.frameType = kFrameXecute;
  frame.savedIp = ip;
  frame.savedEnd = end;
  SetFrameCodeText(argument);
  const ORXValue* text;
  ToStringValue(argument, &text);
  CompileContext& context = *in.frame->context;
  InitCompileContext(context);
  const uint8_t* source = StringData(text);
  const size_t sourceLength = static_cast<size_t>(StringLength(text));
  const XecuteCode cached = FindXecuteCode(source, sourceLength);
  if (cached.bytes != nullptr) {
    // The text compiled before: its code, end marker included, is the same.
    SetSourceLine(context, text);
    std::memcpy(context.lineTape.bytes, cached.bytes, cached.length);
    context.lineTape.length = cached.length;
  } else {
    int64_t consumed;
    try {
      consumed = CompileCommandLine(context, text);
    } catch (const mexception&) {
      EndCommand(in);
      throw;
    }
    if (StringLength(text) > 0 && consumed < StringLength(text)) {
      throw RaiseSyntaxError(ZErrorCode::Syntax, place::FlowXecuteSyntax, "XECUTE", text);
    }
    EmitOp(context.lineTape, Op::XecuteCodeEnd);
    StoreXecuteCode(source, sourceLength, context.lineTape.bytes, context.lineTape.length);
  }
  in.tape->position = in.tape->length;
  AppendTape(*in.tape, context.lineTape);
  CheckBreak();
  EndCommand(in);
}

// ---- FOR.

void ExecForNoArgument(Interp& in) {
  EndCommand(in);
  FrameRecord* record = PushFrameRecord(nullptr, 0, in.tape->position, 0);
  record->kind = kForArgumentless;
  record->codeEnd = in.tape->length;
}

void ExecForHeader(Interp& in) {
  const uint8_t count = ReadU8(in);
  const uint16_t distance = ReadU16(in);
  const ORXValue* variable = PopOperand();
  int32_t kind = 0;
  if (variable != nullptr && Head(variable) == kHeadReference) {
    std::memcpy(&kind, ValueBytes(variable) + reference::kKind, 4);
  }
  if (kind != kLocalKind) {
    throw RaiseSyntaxError(ZErrorCode::Syntax, place::FlowForNotLocal, "FOR REQUIRES LOCAL NAME ONLY", nullptr);
  }
  const uint64_t body = in.tape->position + distance;
  if (count == 0 || body > in.tape->length) ThrowByteCode();
  PushFrameRecord(variable, count, body, 0)->codeEnd = in.tape->length;
}

void ExecForValue(Interp& in) {
  const ORXValue* value = PopValue(in);
  if (value == nullptr) ThrowByteCode();
  FrameRecord& record = InnermostRecord(in);
  StartForArgument(in, record, kForValue);
  LocalSet(record.controlVariable, value);
  JumpTo(in, record.bodyIp);
  EndCommand(in);
}

void ExecForStartStep(Interp& in) {
  const ORXValue* increment = PopValue(in);
  const ORXValue* start = PopValue(in);
  if (increment == nullptr || start == nullptr) ThrowByteCode();
  FrameRecord& record = InnermostRecord(in);
  StartForArgument(in, record, kForStartIncrement);
  StoreNumber(record.increment, NumericValueOf(increment));
  LocalSet(record.controlVariable, NumericValueOf(start));
  JumpTo(in, record.bodyIp);
  EndCommand(in);
}

void ExecForStartStepLimit(Interp& in) {
  const ORXValue* limit = PopValue(in);
  const ORXValue* increment = PopValue(in);
  const ORXValue* start = PopValue(in);
  if (limit == nullptr || increment == nullptr || start == nullptr) ThrowByteCode();
  FrameRecord& record = InnermostRecord(in);
  StartForArgument(in, record, kForStartIncrementLimit);
  const ORXValue* step = NumericValueOf(increment);
  const ORXValue* first = NumericValueOf(start);
  const ORXValue* last = NumericValueOf(limit);
  StoreNumber(record.increment, step);
  StoreNumber(record.limit, last);
  record.incrementNotNegative = CollateCompareTyped(step, ZeroValue()) >= 0 ? 1 : 0;
  LocalSet(record.controlVariable, first);
  const int32_t order = CollateCompareTyped(first, last);
  const bool beyond = record.incrementNotNegative != 0 ? order > 0 : order < 0;
  EndCommand(in);
  if (!beyond) {
    JumpTo(in, record.bodyIp);
    return;
  }
  // The body does not run for this argument.
  if (record.argumentsLeft != 0) {
    JumpTo(in, record.resumeIp);
    return;
  }
  PopFrameRecord();
  EndCommand(in);
  ContinueEndOfLine(in);
}

// ---- Error entry and the end of trap code.

void ExecErrorEntry(Interp& in) { ErrorEntry(in); }

// The end of trap code is its line's end: it counts for the break poll, so
// a FOR in trap code that never ends can be broken.
void ExecETrapCodeEnd(Interp& in) {
  CountBreakEvent(in);
  TrapEnd(in, true);
}

}  // namespace ops

}  // namespace orx
