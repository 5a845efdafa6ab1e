// orx_interp.cpp - RunCode with its error catch, the dispatch tables, the
// operand readers and the handlers that frame every line: line start, end
// of line, post-conditions, IF and ELSE, HALT, the end of an actual list, the
// return from code compiled at run time, the second level prefix and the
// invalid codes (contract in orx_interp.h). The end-of-line handling itself,
// the calls and the error entry live in orx_ops_flow.cpp.
#include "interp/orx_interp.h"

#include <cstring>

#include "core/rt_etrap.h"
#include "core/rt_stack.h"
#include "core/rt_dev_con.h"
#include "func/orx_f_utils.h"
#include "db/orx_naked.h"
#include "interp/orx_routine_slots.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"

namespace orx {

// ---------------------------------------------------------------------------
// Dispatch tables: one handler per row of the opcode tables, in code order.

const OpHandler kOneByteHandlers[256] = {
#define ORX_HANDLER_ENTRY(code, Name, layout, emission, text) &ops::Exec##Name,
    ORX_OPCODES(ORX_HANDLER_ENTRY)
#undef ORX_HANDLER_ENTRY
};

const OpHandler kSecondLevelHandlers[kOpcodeFeCount] = {
#define ORX_FE_HANDLER_ENTRY(code, Name, layout, emission, text) &ops::ExecFe##Name,
    ORX_OPCODES_FE(ORX_FE_HANDLER_ENTRY)
#undef ORX_FE_HANDLER_ENTRY
};

// ---------------------------------------------------------------------------
// Errors and readers.

void ThrowByteCode() { throw RaiseZError(ZErrorCode::ByteCode, place::InterpInvalidByteCode); }

namespace {

[[noreturn]] void ThrowOperandPastEnd() {
  throw RaiseZError(ZErrorCode::ByteCode, place::InterpOperandPastEnd);
}

// The operand bytes at ip, n of them, checked against the end of the code.
inline const uint8_t* TakeOperand(Interp& in, uint64_t n) {
  OpTape& tape = *in.tape;
  if (n > tape.length || tape.position > tape.length - n) ThrowOperandPastEnd();
  const uint8_t* p = tape.bytes + tape.position;
  tape.position += n;
  return p;
}

}  // namespace

uint8_t ReadU8(Interp& in) { return *TakeOperand(in, 1); }

uint16_t ReadU16(Interp& in) {
  uint16_t v;
  std::memcpy(&v, TakeOperand(in, 2), 2);
  return v;
}

int32_t ReadI32(Interp& in) {
  int32_t v;
  std::memcpy(&v, TakeOperand(in, 4), 4);
  return v;
}

const ORXValue* ReadInlineValue(Interp& in) {
  OpTape& tape = *in.tape;
  const uint64_t start = tape.position;
  uint16_t head;
  std::memcpy(&head, TakeOperand(in, 2), 2);
  int32_t size;
  if (head < 0x8000) {
    size = head + 2;
  } else if (head == kHeadInt32 || head == kHeadInt64 || head == kHeadDouble) {
    size = ValueSize(AsValue(tape.bytes + start));
  } else {
    // Only strings and numbers are ever written inline.
    ThrowByteCode();
  }
  TakeOperand(in, static_cast<uint64_t>(size) - 2);
  uint8_t* copy = StringStackAlloc(static_cast<size_t>(size));
  std::memcpy(copy, tape.bytes + start, static_cast<size_t>(size));
  return AsValue(copy);
}

const ORXValue* ReadInlineName(Interp& in) {
  const uint16_t length = ReadU16(in);
  if (length > kMaxStringLength) ThrowByteCode();
  const uint8_t* bytes = TakeOperand(in, length);
  return MakeStringValue(bytes, length);
}

// ---------------------------------------------------------------------------
// Operand stack helpers and the typed records.

const ORXValue* PopValue(Interp&) {
  const ORXValue* word = PopOperand();
  if (word == nullptr) return nullptr;
  // Plain strings and numbers are the common case and need no dispatch.
  const uint16_t head = Head(word);
  if (head < 0x8000 || head >= kHeadDouble) return word;
  // Any other record (a SET target, an entry reference) is no value: its
  // head is not a length, so it must never be read as a string.
  if (head != kHeadReference && head != kHeadNakedRef) ThrowByteCode();
  return RefValue(word, nullptr);
}

const ORXValue* PopArgument(Interp& in) {
  const ORXValue* v = PopValue(in);
  if (v == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::FuncArgumentOmitted);
  return v;
}

ORXValue* PopReference(Interp&) {
  const ORXValue* word = PopOperand();
  if (word == nullptr) ThrowByteCode();
  const uint16_t head = Head(word);
  if (head == kHeadReference) return const_cast<ORXValue*>(word);
  if (head == kHeadNakedRef) return ResolveNaked(word);
  throw RaiseZError(ZErrorCode::ByteCode, place::InterpNotAReference);
}

void RestoreStackMarks(const StackMarks& marks) {
  RestoreStringStack(reinterpret_cast<StringStackMark>(marks.stringTop));
  ResetOperandStack(marks.operandDepth);
}

void EndCommand(Interp& in) {
  const JobFrame& frame = Frame(in);
  RestoreStringStack(reinterpret_cast<StringStackMark>(frame.stringMark));
  gOperandStack.depth = frame.operandMark;
}

ORXValue* PushInt32Slot() { return PushInt32(0); }

ORXValue* PushSpecialTarget(uint32_t kind) {
  uint8_t* p = StringStackAlloc(kSpecialTargetImageSize);
  const uint16_t head = kHeadSpecialTarget;
  std::memcpy(p, &head, 2);
  std::memcpy(p + 2, &kind, 4);
  return AsValue(p);
}

ORXValue* PushSetTarget(uint32_t kind) {
  uint8_t* p = StringStackAlloc(kSetTargetImageSize);
  std::memset(p, 0, kSetTargetImageSize);
  const uint16_t head = kHeadSetTarget;
  std::memcpy(p, &head, 2);
  std::memcpy(p + 2, &kind, 4);
  return AsValue(p);
}

uint32_t TargetKind(const ORXValue* record) {
  uint32_t kind;
  std::memcpy(&kind, ValueBytes(record) + 2, 4);
  return kind;
}

const ORXValue* SetTargetArgument(const ORXValue* record, int i) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(record) + 6 + 8 * i, sizeof v);
  return v;
}

void SetSetTargetArgument(ORXValue* record, int i, const ORXValue* value) {
  std::memcpy(ValueBytes(record) + 6 + 8 * i, &value, sizeof value);
}

void PushFunctionTarget(uint32_t kind, const ORXValue* first, const ORXValue* second, const ORXValue* third) {
  const ORXValue* variable = PopOperand();
  if (variable == nullptr || (Head(variable) != kHeadReference && Head(variable) != kHeadNakedRef)) {
    throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetVariableNotReference);
  }
  ORXValue* record = PushSetTarget(kind);
  SetSetTargetArgument(record, 0, variable);
  SetSetTargetArgument(record, 1, first);
  SetSetTargetArgument(record, 2, second);
  SetSetTargetArgument(record, 3, third);
  PushResult(record);
}

int IsTrapRunningBelow(int32_t level) {
  const JobRecord* job = CurrentJobRecord();
  if (job == nullptr) return 0;
  for (int64_t l = static_cast<int64_t>(job->frameLevel) - 1; l >= level && l >= 0; --l) {
    if (job->frames[l].trapRunning != 0) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The loop.

void CountBreakEvent(Interp& in) {
  if (++in.breakCounter > 1023) {
    in.breakCounter = 0;
    CheckBreak();
  }
}

namespace {

// The fetch cycle: runs until the end of the code or until a handler ends
// the run. A resume after an error dispatches the error-entry opcode first.
void FetchAndDispatch(Interp& in) {
  if (in.opcode == static_cast<uint8_t>(Op::ErrorEntry)) kOneByteHandlers[in.opcode](in);
  OpTape& tape = *in.tape;
  while (!in.leaving && tape.position < tape.length) {
    const uint8_t op = tape.bytes[tape.position++];
    in.opcode = op;
    kOneByteHandlers[op](in);
  }
}

// The loop's catch of an error raised by a handler: true when the loop goes
// on at error entry, false when the error leaves the run.
bool CatchRunError(Interp& in) {
  if (in.throwingOut) return false;
  // A break pending at the moment of an error is consumed here; the
  // INTERRUPT it raises becomes the error being handled.
  try {
    CheckBreak();
  } catch (const mexception&) {
  }
  EndCommand(in);
  JobFrame& frame = Frame(in);
  // A break runs no trap (error entry leaves every level with it).
  if (in.job->frameLevel > in.entryLevel || (frame.trapRunning == 0 && HasETrap() && !ErrorIsBreak())) {
    in.opcode = static_cast<uint8_t>(Op::ErrorEntry);
    in.breakCounter = 0;
    in.leaving = false;
    return true;
  }
  // The error leaves the run. Its raiser counted it already: the entry
  // points see the counter changed, so the loop adds nothing to it.
  while (frame.frameRecords != nullptr) PopFrameRecord();
  gTrapChangedFlag = 0;
  EndCommand(in);
  return false;
}

}  // namespace

void LeaveRun(Interp& in) {
  RestoreStackMarks(in.runMark);
  in.leaving = true;
}

void ThrowOutOfRun(Interp& in) {
  JobFrame& frame = Frame(in);
  while (frame.frameRecords != nullptr) PopFrameRecord();
  gTrapChangedFlag = 0;
  EndCommand(in);
  in.throwingOut = true;
  throw mexception{};
}

bool RunCode(CodeFrame& codeFrame, int32_t mode) {
  Interp in;
  in.frame = &codeFrame;
  in.tape = &codeFrame.tape;
  in.mode = mode;
  in.job = CreateJobRecord();
  in.entryLevel = in.job->frameLevel;
  if (in.entryLevel == 0) {
    ClearCurrentRoutineSlot();
    gJobStartKind = mode == kRunValue ? kJobStartValueRun : kJobStartCommandRun;
  }
  in.entryStringTop = reinterpret_cast<uint64_t>(MarkStringStack());

  OpTape& tape = codeFrame.tape;
  tape.position = tape.length;
  in.codeStart = tape.length;
  AppendTape(tape, codeFrame.context->lineTape);

  // The entry frame resets to the tops as they stand now after each command
  // of the run; its own marks come back when the run ends, so that a run
  // nested in a host callback leaves the outer command's marks as they were.
  JobFrame& entry = CurrentFrame(*in.job);
  const uint64_t savedStringMark = entry.stringMark;
  const uint64_t savedOperandMark = entry.operandMark;
  // The caller's line (trap code, when a host callback runs this run) is
  // not this run's line.
  const uint32_t savedTrapLine = entry.trapLine;
  entry.trapLine = 0;
  in.runMark = CurrentStackMarks();
  entry.stringMark = in.runMark.stringTop;
  entry.operandMark = in.runMark.operandDepth;

  auto restoreEntry = [&] {
    RestoreStackMarks(in.runMark);
    RestoreStringStack(reinterpret_cast<StringStackMark>(in.entryStringTop));
    if (in.job->frameLevel >= in.entryLevel) {
      JobFrame& f = in.job->frames[in.entryLevel];
      f.stringMark = savedStringMark;
      f.operandMark = savedOperandMark;
      // Trap code run at the entry level belongs to this run.
      f.trapRunning = 0;
      f.trapLine = savedTrapLine;
    }
  };
  // An error caught by the loop resumes it at error entry; one that the
  // error entry throws out of the run, HALT and fatal conditions leave.
  for (;;) {
    try {
      FetchAndDispatch(in);
      break;
    } catch (const mexception&) {
      if (CatchRunError(in)) continue;
      restoreEntry();
      throw;
    } catch (...) {
      restoreEntry();
      throw;
    }
  }
  const bool ranOut = !in.leaving && in.job->frameLevel == in.entryLevel;
  restoreEntry();
  return ranOut;
}

// ---------------------------------------------------------------------------
// Handlers.

namespace ops {

namespace {

// Invalid codes raise BYTECODE; FF first steps over the byte behind it.
void InvalidOpcode(Interp& in) {
  if (in.opcode == 0xFF) TakeOperand(in, 1);
  ThrowByteCode();
}

[[noreturn]] void InvalidSecondLevel(Interp&) {
  throw RaiseZError(ZErrorCode::ByteCode, place::InterpInvalidSecondLevel);
}

}  // namespace

// Every row marked invalid gets the same handler body.
#define ORX_INVALID_HANDLER_Invalid(Name) \
  void Exec##Name(Interp& in) { InvalidOpcode(in); }
#define ORX_INVALID_HANDLER_Compiled(Name)
#define ORX_INVALID_HANDLER_RoutineMode(Name)
#define ORX_INVALID_HANDLER_DirectMode(Name)
#define ORX_INVALID_HANDLER_RunTime(Name)
#define ORX_INVALID_HANDLER_NotEmitted(Name)
#define ORX_INVALID_ROW(code, Name, layout, emission, text) ORX_INVALID_HANDLER_##emission(Name)
ORX_OPCODES(ORX_INVALID_ROW)
#undef ORX_INVALID_HANDLER_Invalid
#define ORX_INVALID_HANDLER_Invalid(Name) \
  void ExecFe##Name(Interp& in) { InvalidSecondLevel(in); }
ORX_OPCODES_FE(ORX_INVALID_ROW)
#undef ORX_INVALID_ROW
#undef ORX_INVALID_HANDLER_Invalid
#undef ORX_INVALID_HANDLER_Compiled
#undef ORX_INVALID_HANDLER_RoutineMode
#undef ORX_INVALID_HANDLER_DirectMode
#undef ORX_INVALID_HANDLER_RunTime
#undef ORX_INVALID_HANDLER_NotEmitted

void ExecSecondLevel(Interp& in) {
  const uint8_t code = ReadU8(in);
  if (code > kLastOpcodeFe) InvalidSecondLevel(in);
  kSecondLevelHandlers[code](in);
}

// The end marker of XECUTE code is never reached: the XECUTE line ends at
// its own end of line.
void ExecXecuteCodeEnd(Interp&) { ThrowByteCode(); }

void ExecNop(Interp&) {}
void ExecFormalListStart(Interp&) {}
void ExecSourceTrailer(Interp&) {}
// The end of an actual list: an empty list "()" added no actual, yet the
// call has a list (count 0, not -1), which DO checks against the label.
void ExecActualListEnd(Interp& in) {
  ReadU8(in);
  if (OperandStackDepth() < kOperandWordSize) return;
  const ORXValue* top = PeekOperand();
  if (top == nullptr || Head(top) != kHeadEntryRef) return;
  int32_t count;
  std::memcpy(&count, ValueBytes(top) + kEntryRefCount, 4);
  if (count >= 0) return;
  count = 0;
  std::memcpy(const_cast<uint8_t*>(ValueBytes(top)) + kEntryRefCount, &count, 4);
}

// Line start: a line of another dot level belongs to another block.
void ExecLineLevel(Interp& in) {
  const uint8_t level = ReadU8(in);
  if (level != Frame(in).dotLevel) NextLine(in);
}

void ExecEndOfLine(Interp& in) { EndOfLine(in); }

// Command post-condition: the distance counts from its own first byte.
void ExecPostCondition(Interp& in) {
  const uint16_t distance = ReadU16(in);
  const ORXValue* condition = PopValue(in);
  const bool run = condition != nullptr && ValueIsTrue(condition);
  EndCommand(in);
  if (run) return;
  const uint64_t skip = distance < 2 ? UINT64_MAX : distance - 2u;
  if (skip > in.tape->length - in.tape->position) ThrowOperandPastEnd();
  in.tape->position += skip;
}

// The next instruction runs only when the popped condition is true;
// otherwise its operand (pushed below the condition) is dropped and the
// instruction is stepped over.
void ExecOnlyIfTrue(Interp& in) {
  const uint8_t op = ReadU8(in);
  const ORXValue* condition = PopValue(in);
  if (condition != nullptr && ValueIsTrue(condition)) {
    in.opcode = op;
    kOneByteHandlers[op](in);
    return;
  }
  const int size = OperandSize(kOpcodeInfo[op].layout);
  if (size < 0 || kOpcodeInfo[op].layout == OperandLayout::SecondLevelPrefix ||
      kOpcodeInfo[op].layout == OperandLayout::ConditionalPrefix || !IsValidOpcode(op)) {
    ThrowByteCode();
  }
  TakeOperand(in, static_cast<uint64_t>(size));
  PopOperand();
  EndCommand(in);
}

// IF with an argument sets $TEST; IF without one reads it; ELSE runs the
// rest of the line only when $TEST is false.
void ExecIf(Interp& in) {
  const ORXValue* v = PopValue(in);
  const int truth = v != nullptr && ValueIsTrue(v) ? 1 : 0;
  WriteTest(truth);
  EndCommand(in);
  if (truth == 0) EndOfLine(in);
}

void ExecIfNoArgument(Interp& in) {
  EndCommand(in);
  if (ReadTest() == 0) EndOfLine(in);
}

void ExecElse(Interp& in) {
  EndCommand(in);
  if (ReadTest() != 0) EndOfLine(in);
}

// HALT ends the whole run; the frames above the caller's level stay for the
// caller to pop.
void ExecHalt(Interp& in) {
  EndCommand(in);
  gBreakFlag.store(0);
  throw orx_halt;
}

// Return from code compiled at run time: the ip and end it was appended at.
void ExecReturnFromIndirect(Interp& in) {
  const int32_t ip = ReadI32(in);
  const int32_t end = ReadI32(in);
  if (ip < 0 || end < 0 || static_cast<uint64_t>(end) > kTapeSize || ip > end) ThrowByteCode();
  in.tape->position = static_cast<uint64_t>(ip);
  in.tape->length = static_cast<uint64_t>(end);
}

}  // namespace ops

}  // namespace orx
