// rt_etrap.cpp - error records of the frames, $ECODE and $ETRAP.
//
// Texts held by the frames are C-heap value images; the library's constant
// empty value stands for "" and is never freed. Without a job record (no VM)
// there are no frames: only the global $ECODE is kept.
#include "core/rt_etrap.h"

#include <cstring>

#include "core/rt_collate.h"
#include "core/rt_job.h"
#include "core/rt_job_frame.h"
#include "core/rt_upcalls.h"

namespace orx {

uint32_t gTrapChangedFlag = 0;

namespace {

JobFrame* CurrentFrameOrNull(uint32_t* level) {
  JobRecord* job = CurrentJobRecord();
  if (job == nullptr || job->frames == nullptr) return nullptr;
  *level = job->frameLevel;
  return &job->frames[job->frameLevel];
}

// The frame whose $ETRAP is visible: the nearest at or below the current
// level that holds one; null when none does.
JobFrame* VisibleETrapFrame() {
  JobRecord* job = CurrentJobRecord();
  if (job == nullptr || job->frames == nullptr) return nullptr;
  for (uint32_t level = job->frameLevel + 1; level-- > 0;) {
    if (job->frames[level].eTrap != nullptr) return &job->frames[level];
  }
  return nullptr;
}

}  // namespace

void RecordFrameErrorInfo(JobFrame& frame, uint32_t /*level*/) {
  StringStackGuard guard;
  frame.errorFrameType = frame.frameType;
  FreeHeapText(frame.errorPlace);
  FreeHeapText(frame.errorMCode);
  if (frame.frameType == kFrameXecute) {
    frame.errorPlace = HeapTextCopy("@", 1);
    frame.errorMCode = frame.codeText ? HeapValueCopy(HeapTextValue(frame.codeText))
                                      : HeapTextCopy("", 0);
    return;
  }
  char place[512];
  place[0] = '\0';
  const int n = gCoreUpcalls.framePlace != nullptr ? gCoreUpcalls.framePlace(place, sizeof place, frame) : 0;
  frame.errorPlace = HeapTextCopy(place, static_cast<size_t>(n));
  const ORXValue* line = gCoreUpcalls.frameSource != nullptr ? gCoreUpcalls.frameSource(frame) : EmptyValue();
  frame.errorMCode = HeapValueCopy(line);
}

void RecordLiveFrames() {
  JobRecord* job = CurrentJobRecord();
  if (job == nullptr || job->frames == nullptr) return;
  for (uint32_t level = 0; level <= job->frameLevel; ++level) {
    JobFrame& frame = job->frames[level];
    if (frame.errorFrameType == 0) RecordFrameErrorInfo(frame, level);
  }
}

void SetECodeText(const char* text, size_t length) {
  uint32_t level;
  if (JobFrame* frame = CurrentFrameOrNull(&level)) {
    FreeHeapText(frame->errorECode);
    frame->errorECode = HeapTextCopy(text, length);
  }
  RecordLiveFrames();
}

void SetECodeValue(const ORXValue* value) {
  uint32_t level;
  if (JobFrame* frame = CurrentFrameOrNull(&level)) {
    FreeHeapText(frame->errorECode);
    frame->errorECode = HeapValueCopy(value);
  }
  RecordLiveFrames();
}

void ClearECode() {
  std::memset(GetErrorState().ecode, 0, 2);
  JobRecord* job = CurrentJobRecord();
  if (job == nullptr || job->frames == nullptr) return;
  const uint32_t deepest = gDeepestFrameLevel < job->frameCount ? gDeepestFrameLevel
                                                                 : job->frameCount - 1;
  for (uint32_t level = 0; level <= deepest; ++level) {
    JobFrame& frame = job->frames[level];
    frame.errorFrameType = 0;
    FreeHeapText(frame.errorECode);
    FreeHeapText(frame.errorPlace);
    FreeHeapText(frame.errorMCode);
    if (level > job->frameLevel) FreeHeapText(frame.codeText);
  }
  gDeepestFrameLevel = job->frameLevel;
  // The error is handled: levels that left their trap code for ordinary
  // code (a GOTO to a handler label) run their trap afresh for the next
  // error. Trap code that is still running stays trap code, and so does
  // every level below it: an error later in it must not run the same trap
  // again.
  for (uint32_t level = job->frameLevel + 1; level-- > 0;) {
    JobFrame& frame = job->frames[level];
    if (frame.trapLine != 0) break;
    frame.trapRunning = 0;
  }
}

bool ErrorIsBreak() { return GetErrorState().code == static_cast<int32_t>(ZErrorCode::Interrupt); }

const ORXValue* GetECode() {
  const ORXValue* stored = AsValue(GetErrorState().ecode);
  if (IsString(stored)) return MakeStringValue(StringData(stored), StringLength(stored));
  const ORXValue* text;
  ToStringValue(stored, &text);
  return text;
}

void SetFrameETrap(const ORXValue* value) {
  uint32_t level;
  if (JobFrame* frame = CurrentFrameOrNull(&level)) {
    FreeHeapText(frame->eTrap);
    frame->eTrap = HeapValueCopy(value);
  }
  gTrapChangedFlag = 1;
}

void NewETrap() {
  StringStackGuard guard;
  const ORXValue* visible = GetETrap();
  SetFrameETrap(visible);
}

void SetETrap(const ORXValue* value) {
  JobRecord* job = CurrentJobRecord();
  if (job != nullptr && job->frames != nullptr) {
    // The frame that holds the visible one; level 0 when none above it does.
    uint32_t level = job->frameLevel;
    while (level > 0 && job->frames[level].eTrap == nullptr) --level;
    JobFrame& frame = job->frames[level];
    FreeHeapText(frame.eTrap);
    frame.eTrap = HeapValueCopy(value);
  }
  gTrapChangedFlag = 1;
}

bool HasETrap() {
  const JobFrame* frame = VisibleETrapFrame();
  if (frame == nullptr) return false;
  const ORXValue* v = HeapTextValue(frame->eTrap);
  return !(IsString(v) && StringLength(v) == 0);
}

const ORXValue* GetETrap() {
  const JobFrame* frame = VisibleETrapFrame();
  if (frame == nullptr) return PushStringSpace(0);
  const ORXValue* v = HeapTextValue(frame->eTrap);
  if (IsString(v)) return MakeStringValue(StringData(v), StringLength(v));
  const ORXValue* text;
  ToStringValue(v, &text);
  return text;
}

void RaiseFrameError() { throw RaiseZError(ZErrorCode::Command, place::OperandStackUnderflow); }

int32_t CompareLabelEntries(const uint8_t* pool, const uint8_t* a, const uint8_t* b) {
  uint16_t offsetA;
  uint16_t offsetB;
  std::memcpy(&offsetA, a, 2);
  std::memcpy(&offsetB, b, 2);
  return CollateCompareStrings(AsValue(pool + offsetA), AsValue(pool + offsetB));
}

}  // namespace orx
