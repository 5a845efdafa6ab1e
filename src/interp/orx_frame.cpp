// orx_frame.cpp - frame fields shared with the error recorder: heap texts,
// the place text of a frame and the source text it runs.
#include "interp/orx_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/rt_collate.h"
#include "core/rt_job.h"
#include "func/rt_func_text.h"
#include "interp/rt_entry_ref.h"

namespace orx {

uint32_t gDeepestFrameLevel = 0;

void FrameName::Assign(const void* text, size_t n) {
  if (n > kFrameNameSize) n = kFrameNameSize;
  length = static_cast<uint16_t>(n);
  if (n != 0) std::memcpy(bytes, text, n);
}

bool IsSharedEmpty(const uint8_t* text) { return text == kEmptyStringImage; }

uint8_t* HeapTextCopy(const void* bytes, size_t length) {
  if (length == 0) return const_cast<uint8_t*>(kEmptyStringImage);
  if (length > kMaxStringLength) length = kMaxStringLength;
  auto* p = static_cast<uint8_t*>(std::malloc(2 + length));
  if (p == nullptr) throw RaiseZError(ZErrorCode::Memory, place::FrameTextNoMemory);
  const uint16_t head = static_cast<uint16_t>(length);
  std::memcpy(p, &head, 2);
  std::memcpy(p + 2, bytes, length);
  return p;
}

uint8_t* HeapValueCopy(const ORXValue* v) {
  if (IsString(v)) return HeapTextCopy(StringData(v), StringLength(v));
  const size_t size = static_cast<size_t>(ValueSize(v));
  auto* p = static_cast<uint8_t*>(std::malloc(size));
  if (p == nullptr) throw RaiseZError(ZErrorCode::Memory, place::FrameTextNoMemory);
  std::memcpy(p, v, size);
  return p;
}

void FreeHeapText(uint8_t*& text) {
  if (text != nullptr && !IsSharedEmpty(text)) std::free(text);
  text = nullptr;
}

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
    if (!frame.placeRoutine.empty()) {
      EntryRefSet(ref, EntryRefPart::Routine,
                  MakeStringValue(frame.placeRoutine.bytes, frame.placeRoutine.length));
    }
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

}  // namespace orx
