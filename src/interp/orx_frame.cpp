// orx_frame.cpp - the frame stack: pushing and popping levels with their
// stack marks, the FOR records, the place text of a frame and the source
// text it runs, and $STACK.
#include "interp/orx_frame.h"
#include "core/rt_upcalls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <new>

#include "core/rt_collate.h"
#include "core/rt_etrap.h"
#include "core/rt_job.h"
#include "core/rt_name_tree.h"
#include "core/rt_stack.h"
#include "func/rt_func_ref.h"
#include "func/rt_func_text.h"
#include "interp/orx_routine_slots.h"
#include "compiler/rt_entry_ref.h"

namespace orx {

uint32_t gJobStartKind = kJobStartUnknown;

int FormatFramePlace(char* buf, size_t size, const JobFrame& frame) {
  int n = 0;
  auto append = [&](const char* format, auto... args) {
    if (static_cast<size_t>(n) >= size) return;
    const int w = std::snprintf(buf + n, size - static_cast<size_t>(n), format, args...);
    if (w > 0) n = std::min(n + w, static_cast<int>(size) - 1);
  };
  buf[0] = '\0';
  if (!frame.placeLabel.empty()) append("%.*s", frame.placeLabel.length, frame.placeLabel.bytes);
  if (frame.lineCounter != 0) append("+%d", static_cast<int32_t>(frame.lineCounter & 0xFFFFFFFFu));
  if (!frame.placeRoutine.empty()) {
    append("^");
    if (!frame.placeNamespace.empty()) {
      StringStackGuard guard;
      const ORXValue* frameNamespace =
          MakeStringValue(frame.placeNamespace.bytes, frame.placeNamespace.length);
      const JobRecord* job = CurrentJobRecord();
      const ORXValue* current =
          job ? MakeStringValue(job->namespaceName, job->namespaceLength) : EmptyValue();
      if (CollateCompare(frameNamespace, current) != 0) {
        append("|\"%.*s\"|", frame.placeNamespace.length, frame.placeNamespace.bytes);
      }
    }
    append("%.*s", frame.placeRoutine.length, frame.placeRoutine.bytes);
  }
  return n;
}

const ORXValue* FrameSourceText(const JobFrame& frame) {
  if (frame.codeText != nullptr) return PushValueCopy(HeapTextValue(frame.codeText));
  const StringStackMark mark = MarkStringStack();
  ErrorState& errors = GetErrorState();
  // The fetch runs with error recording off and leaves the error being
  // raised as it was: a failing fetch must not overwrite it.
  const ErrorSnapshot saved = SaveErrorSnapshot();
  const uint32_t savedPlace = errors.recordPlace;
  const uint32_t savedECode = errors.recordECode;
  errors.recordPlace = 0;
  errors.recordECode = 0;
  const ORXValue* line = nullptr;
  try {
    ORXValue* ref = PushEntryRef();
    if (!frame.placeLabel.empty()) {
      EntryRefSet(ref, EntryRefPart::Label,
                  MakeStringValue(frame.placeLabel.bytes, frame.placeLabel.length));
    }
    if (frame.lineCounter != 0) {
      EntryRefSet(ref, EntryRefPart::Offset,
                  PushInt32(static_cast<int32_t>(frame.lineCounter & 0xFFFFFFFFu)));
    }
    // Always a routine: a level that runs none (direct mode) has no source
    // line, where a missing routine would read the current one.
    EntryRefSet(ref, EntryRefPart::Routine,
                MakeStringValue(frame.placeRoutine.bytes, frame.placeRoutine.length));
    if (!frame.placeNamespace.empty()) {
      EntryRefSet(ref, EntryRefPart::Environment,
                  MakeStringValue(frame.placeNamespace.bytes, frame.placeNamespace.length));
    }
    line = FuncText(ref);
  } catch (...) {
    line = nullptr;
  }
  errors.recordPlace = savedPlace;
  errors.recordECode = savedECode;
  RestoreErrorSnapshot(saved);
  if (line == nullptr) {
    RestoreStringStack(mark);
    return EmptyValue();
  }
  return line;
}

namespace {

// $ECODE is the empty string: the frames' error information may go.
bool ECodeIsEmpty() {
  const ORXValue* ecode = AsValue(GetErrorState().ecode);
  return IsString(ecode) && StringLength(ecode) == 0;
}

// A name field from a value's text (a number by its canonic text).
void AssignValueText(FrameName& name, const ORXValue* v) {
  char buf[64];
  const TextView text = ValueText(v, buf);
  name.Assign(text.bytes, static_cast<size_t>(text.length));
}

void AssignJobNamespace(FrameName& name) {
  const JobRecord* job = CurrentJobRecord();
  if (job == nullptr) {
    name.Clear();
    return;
  }
  name.Assign(job->namespaceName, job->namespaceLength);
}

void CheckFrameRoom(const JobRecord& job) {
  // FrameCount is fixed when the job record is built, so the highest
  // usable level never changes for the life of the record.
  if (job.frameLevel + 1 >= job.frameCount) {
    throw RaiseZError(ZErrorCode::StackLimit, place::FrameStackFull);
  }
}

// Unlinks the innermost record of a frame and puts back the marks it
// replaced.
void PopRecordOf(JobFrame& frame) {
  FrameRecord* record = frame.frameRecords;
  frame.frameRecords = record->next;
  frame.stringMark = record->savedStringMark;
  frame.operandMark = record->savedOperandMark;
  delete record;
}

void PopAllRecordsOf(JobFrame& frame) {
  while (frame.frameRecords != nullptr) PopRecordOf(frame);
}

// Frees a level's tree. Bindings decided at a level left go with its serial;
// a caller that frees the trees of a level that stays raises the epoch.
bool FreeTree(SharedDynMem* heap, uint64_t& root) {
  const bool had = root != kNullOffset;
  if (had) NameTreeFree(heap, &root);
  root = kNullOffset;
  return had;
}

uint64_t gFrameSerial = 0;

const ORXValue* PushText(const char* text) {
  return MakeStringValue(text, static_cast<uint32_t>(std::strlen(text)));
}

const ORXValue* PushHeapText(const uint8_t* text) {
  return text == nullptr ? EmptyValue() : PushValueCopy(HeapTextValue(text));
}

const ORXValue* PushFramePlace(const JobFrame& frame) {
  char place[kFramePlaceSize];
  const int n = FormatFramePlace(place, sizeof place, frame);
  return MakeStringValue(place, static_cast<uint32_t>(n));
}

enum class StackCode { None, MCode, ZMCode, Place, ZPlace, ECode };

// The $STACK code named by a value, in any letter case.
StackCode StackCodeOf(const ORXValue* code) {
  static constexpr struct {
    const char* text;
    StackCode code;
  } kCodes[] = {{"MCODE", StackCode::MCode},
                {"ZMCODE", StackCode::ZMCode},
                {"PLACE", StackCode::Place},
                {"ZPLACE", StackCode::ZPlace},
                {"ECODE", StackCode::ECode}};
  StringStackGuard guard;
  const ORXValue* text;
  ToStringValue(code, &text);
  const ORXValue* upper = UpperCaseValue(text);
  for (const auto& row : kCodes) {
    if (CollateCompare(upper, PushText(row.text)) == 0) return row.code;
  }
  return StackCode::None;
}

}  // namespace

StackMarks CurrentStackMarks() {
  StackMarks marks;
  marks.operandDepth = OperandStackDepth();
  marks.stringTop = reinterpret_cast<uint64_t>(MarkStringStack());
  return marks;
}

JobFrame* PushFrame() {
  // The room is checked before the marks are taken, so that a full stack
  // reports STACKLIMIT whatever the marks would have needed.
  CheckFrameRoom(*CreateJobRecord());
  return PushFrame(CurrentStackMarks());
}

JobFrame* PushFrame(const StackMarks& marks) {
  JobRecord& job = *CreateJobRecord();
  CheckFrameRoom(job);
  const JobFrame& below = job.frames[job.frameLevel];
  const uint32_t level = job.frameLevel + 1;
  JobFrame& frame = job.frames[level];

  // A frame left by PopFrame holds no trees and no FOR records; one left
  // otherwise (levels dropped by hand) must not leak them into the new level.
  if (job.storageReady) {
    bool freed = FreeTree(&job.heap, frame.variables);
    freed = FreeTree(&job.heap, frame.declaredNames) || freed;
    freed = FreeTree(&job.heap, frame.keptNames) || freed;
    freed = FreeTree(&job.heap, frame.aliases) || freed;
    if (freed) InvalidateLocalBindings();
  }
  frame.serial = ++gFrameSerial;
  frame.declaredNames = kNullOffset;
  frame.keptNames = kNullOffset;
  frame.aliases = kNullOffset;
  frame.variables = kNullOffset;
  PopAllRecordsOf(frame);
  frame.newAll = 0;
  frame.lineCounter = 0;
  frame.savedIp = 0;
  frame.savedEnd = 0;
  frame.actualParams = nullptr;
  frame.valueExpected = 0;
  frame.testState = 0;
  frame.frameType = kFrameBottom;
  frame.dotLevel = 0;
  frame.routineCrc = 0;
  frame.trapRunning = 0;
  frame.trapLine = 0;
  frame.placeLabel.Clear();
  frame.placeRoutine.Clear();
  frame.placeNamespace.Clear();
  frame.resumeRoutine.Clear();
  frame.resumeNamespace.Clear();

  frame.savedLineOffset = gCurrentLineOffset;
  frame.stringMark = marks.stringTop;
  frame.operandMark = marks.operandDepth;
  frame.eStack = below.eStack + 1;

  FreeHeapText(frame.codeText);
  // While $ECODE is not empty the error information of this level stays for
  // $STACK, even though the level is entered again.
  if (ECodeIsEmpty()) {
    FreeHeapText(frame.errorECode);
    FreeHeapText(frame.errorPlace);
    FreeHeapText(frame.errorMCode);
  }
  FreeHeapText(frame.eTrap);

  job.frameLevel = level;
  if (level > gDeepestFrameLevel) gDeepestFrameLevel = level;
  return &frame;
}

void PopFrame() {
  JobRecord* job = CurrentJobRecord();
  if (job == nullptr || job->frames == nullptr) return;
  JobFrame& frame = job->frames[job->frameLevel];
  if (job->frameLevel == 0) {
    PopAllRecordsOf(frame);
    FreeHeapText(frame.codeText);
    return;
  }
  gCurrentLineOffset = frame.savedLineOffset;
  if (job->storageReady) {
    FreeTree(&job->heap, frame.variables);
    FreeTree(&job->heap, frame.declaredNames);
    FreeTree(&job->heap, frame.keptNames);
    FreeTree(&job->heap, frame.aliases);
  }
  PopAllRecordsOf(frame);
  --job->frameLevel;
  frame.trapRunning = 0;
  frame.trapLine = 0;
  if (ECodeIsEmpty()) {
    frame.errorFrameType = 0;
    FreeHeapText(frame.errorMCode);
    FreeHeapText(frame.errorECode);
    FreeHeapText(frame.codeText);
    FreeHeapText(frame.errorPlace);
    FreeHeapText(frame.nakedCopy);
    gDeepestFrameLevel = job->frameLevel;
  }
  // The popped frame's $ETRAP is freed by the next push at this level; no
  // lookup of $ETRAP reads above the current level meanwhile.
}

void SaveFrameRoutine(JobFrame& frame) {
  const RoutineName routine = CurrentRoutineSlotName();
  const RoutineName nameSpace = CurrentRoutineSlotNamespace();
  const uint32_t crc = CurrentRoutineSlotCrc();
  frame.resumeRoutine.Assign(routine.bytes, routine.length);
  if (nameSpace.length != 0) {
    frame.resumeNamespace.Assign(nameSpace.bytes, nameSpace.length);
  } else {
    AssignJobNamespace(frame.resumeNamespace);
  }
  frame.routineCrc = crc;
}

void DescribeFrame(JobFrame& frame, const ORXValue* entryRef) {
  const ORXValue* label = EntryRefGet(entryRef, EntryRefPart::Label);
  const ORXValue* offset = EntryRefGet(entryRef, EntryRefPart::Offset);
  const ORXValue* routine = EntryRefGet(entryRef, EntryRefPart::Routine);
  const ORXValue* nameSpace = EntryRefGet(entryRef, EntryRefPart::Environment);

  if (label != nullptr) {
    AssignValueText(frame.placeLabel, label);
  } else {
    frame.placeLabel.Clear();
  }
  if (offset != nullptr) {
    StringStackGuard guard;
    frame.lineCounter = static_cast<uint64_t>(static_cast<int64_t>(Int32Of(ToInt32(offset))));
  } else {
    frame.lineCounter = frame.placeLabel.empty() ? 1 : 0;
  }
  if (routine != nullptr) {
    AssignValueText(frame.placeRoutine, routine);
  }
  if (routine == nullptr || frame.placeRoutine.empty()) {
    const RoutineName current = CurrentRoutineSlotName();
    frame.placeRoutine.Assign(current.bytes, current.length);
  }
  if (!frame.placeRoutine.empty() && frame.placeRoutine.bytes[0] == '%') {
    frame.placeNamespace.Assign("%SYS", 4);
  } else if (nameSpace != nullptr) {
    AssignValueText(frame.placeNamespace, nameSpace);
    if (frame.placeNamespace.empty()) AssignJobNamespace(frame.placeNamespace);
  } else {
    AssignJobNamespace(frame.placeNamespace);
  }
}

FrameRecord* PushFrameRecord(const ORXValue* controlVariable, int64_t argumentCount,
                             uint64_t bodyIp, uint64_t resumeIp) {
  return PushFrameRecord(controlVariable, argumentCount, bodyIp, resumeIp, CurrentStackMarks());
}

FrameRecord* PushFrameRecord(const ORXValue* controlVariable, int64_t argumentCount,
                             uint64_t bodyIp, uint64_t resumeIp, const StackMarks& marks) {
  JobFrame& frame = CurrentFrame(*CreateJobRecord());
  auto* record = new (std::nothrow) FrameRecord{};
  if (record == nullptr) throw RaiseZError(ZErrorCode::Memory, place::FrameRecordNoMemory);
  record->kind = 0;
  record->argumentsLeft = argumentCount;
  record->bodyIp = bodyIp;
  record->resumeIp = resumeIp;
  record->controlVariable = controlVariable;
  record->savedStringMark = frame.stringMark;
  record->savedOperandMark = frame.operandMark;
  record->next = frame.frameRecords;
  frame.frameRecords = record;
  frame.stringMark = marks.stringTop;
  frame.operandMark = marks.operandDepth;
  return record;
}

void PopFrameRecord() {
  JobRecord* job = CurrentJobRecord();
  // The interpreter pops only a record it made; a pop without one means its
  // stacks are out of step.
  if (job == nullptr || job->frames == nullptr || CurrentFrame(*job).frameRecords == nullptr) {
    RaiseFrameError();
  }
  PopRecordOf(CurrentFrame(*job));
}

const ORXValue* JobStartText() {
  switch (gJobStartKind) {
    case kJobStartConsole: return PushText("XECUTE,CONSOLE");
    case kJobStartTelnet: return PushText("XECUTE,TELNET");
    case kJobStartStd: return PushText("XECUTE,STD");
    case kJobStartJob: return PushText("XECUTE,JOB");
    case kJobStartJobTcp: return PushText("XECUTE,JOBTCP");
    case kJobStartValueRun: return PushText("QUIT,OVLT");
    case kJobStartCommandRun: return PushText("XECUTE,OVLT");
    default: return PushText("XECUTE,UNKNOWN");
  }
}

const ORXValue* FuncStack(const ORXValue* levelValue, const ORXValue* code) {
  int32_t level;
  {
    StringStackGuard guard;
    const ORXValue* number;
    ToNumberValue(levelValue, &number, kInterpret);
    level = Int32Of(ToInt32(number));
  }
  if (level < -1) throw RaiseZError(ZErrorCode::Function, place::StackLevelTooSmall);

  const JobRecord* job = CurrentJobRecord();
  const bool haveFrames = job != nullptr && job->frames != nullptr;
  // Only levels that exist can have been reached.
  const uint32_t deepest = !haveFrames ? 0
                           : gDeepestFrameLevel < job->frameCount ? gDeepestFrameLevel
                                                                  : job->frameCount - 1;
  if (code == nullptr) {
    if (level == -1) return PushInt32(static_cast<int32_t>(deepest));
    if (static_cast<uint32_t>(level) > deepest) return EmptyValue();
    if (level == 0) return JobStartText();
    const JobFrame& frame = job->frames[level];
    const uint32_t type = frame.errorFrameType != 0 ? frame.errorFrameType : frame.frameType;
    switch (type) {
      case kFrameDo: return PushText("DO");
      case kFrameExtrinsic: return PushText("$$");
      case kFrameXecute: return PushText("XECUTE");
      default: return EmptyValue();
    }
  }

  if (level < 0 || static_cast<uint32_t>(level) > deepest || !haveFrames) return EmptyValue();
  const JobFrame& frame = job->frames[level];
  switch (StackCodeOf(code)) {
    case StackCode::MCode:
      if (frame.errorFrameType == 0) return FrameSourceText(frame);
      return PushHeapText(frame.errorMCode);
    case StackCode::ZMCode:
      return FrameSourceText(frame);
    case StackCode::Place:
      if (frame.errorFrameType != 0) {
        return frame.errorPlace != nullptr ? PushHeapText(frame.errorPlace) : PushText("@");
      }
      [[fallthrough]];
    case StackCode::ZPlace:
      if (frame.frameType == kFrameXecute) return PushText("@");
      return PushFramePlace(frame);
    case StackCode::ECode:
      if (frame.errorFrameType != 0) return PushHeapText(frame.errorECode);
      return EmptyValue();
    case StackCode::None:
      break;
  }
  return EmptyValue();
}

namespace {
// The error path records a frame's place and source text through these.
[[maybe_unused]] const bool kLent = [] {
  gCoreUpcalls.framePlace = &FormatFramePlace;
  gCoreUpcalls.frameSource = &FrameSourceText;
  return true;
}();
}  // namespace

}  // namespace orx
