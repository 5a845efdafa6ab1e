// orx_naked.cpp - the naked indicator (layout and contract in orx_naked.h).
#include "db/orx_naked.h"

#include <cstring>

#include "core/rt_copy.h"
#include "core/rt_job.h"
#include "core/rt_namespace.h"
#include "core/rt_job_frame.h"
#include "core/rt_linear.h"
#include "rt_error.h"

namespace orx {

uint32_t gNakedValid = 0;

namespace {

alignas(8) uint8_t gNakedArea[kNakedIndicatorSize];

const ORXValue* PointerAt(const uint8_t* image, int32_t offset) {
  const ORXValue* v;
  std::memcpy(&v, image + offset, sizeof v);
  return v;
}

void StorePointer(uint8_t* image, int32_t offset, const ORXValue* v) { std::memcpy(image + offset, &v, sizeof v); }

constexpr uint32_t kKindGlobal = 2;

uint32_t KindOf(const uint8_t* image) {
  uint32_t kind;
  std::memcpy(&kind, image + reference::kKind, sizeof kind);
  return kind;
}

bool HasName(const uint8_t* image) {
  const ORXValue* name = PointerAt(image, reference::kName);
  return name != nullptr && !(IsString(name) && StringLength(name) == 0);
}

// Bytes a part of the reference takes in the area; 0 for no part. Only
// strings and numbers are parts a reference may hold.
int64_t PartSize(const ORXValue* part) {
  if (part == nullptr) return 0;
  if (!IsStringOrNumber(part)) throw RaiseZError(ZErrorCode::Subscript, place::NakedIndicatorNoRoom);
  return ValueSize(part);
}

// Whether p points into the indicator area.
bool InArea(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return b >= gNakedArea && b < gNakedArea + kNakedIndicatorSize;
}

// Copies a part behind the bytes used so far and re-points the record's
// pointer at `offset` to the copy.
void CopyPart(uint8_t* area, int32_t offset, const ORXValue* part, int64_t& used) {
  if (part == nullptr) return;
  const int64_t size = ValueSize(part);
  CopyShortBytes(area + used, part, static_cast<size_t>(size));
  StorePointer(area, offset, AsValue(area + used));
  used += size;
}

}  // namespace

int64_t SetNakedIndicator(const ORXValue* reference) {
  const uint8_t* image = ValueBytes(reference);
  const int32_t count = ReferenceSubscriptCount(reference);
  if (count < 0 || count > kMaxSubscripts) {
    throw RaiseZError(ZErrorCode::Subscript, place::NakedIndicatorNoRoom);
  }
  const ORXValue* nameSpace = PointerAt(image, reference::kNamespace);
  const ORXValue* name = PointerAt(image, reference::kName);

  // Measure everything first, so a reference that does not fit leaves the
  // indicator as it was.
  int64_t total = kReferenceImageSize + PartSize(nameSpace) + PartSize(name);
  for (int32_t i = 0; i < count; ++i) total += PartSize(ReferenceSubscript(reference, i));
  if (total > kNakedIndicatorSize) throw RaiseZError(ZErrorCode::Subscript, place::NakedIndicatorNoRoom);

  // The reference may itself lie in the area (an indicator set again from
  // itself): the copy is then built aside and moved in. Otherwise (every
  // global operation's own reference) it is built in the area straight away.
  bool overlaps = InArea(image) || InArea(nameSpace) || InArea(name);
  for (int32_t i = 0; i < count && !overlaps; ++i) overlaps = InArea(ReferenceSubscript(reference, i));
  alignas(8) uint8_t aside[kNakedIndicatorSize];
  uint8_t* copy = overlaps ? aside : gNakedArea;
  // Pointers past the count stay null rather than naming what the source
  // reference happened to hold. The area keeps them null past its own count
  // at all times (so do the frame copies loaded into it), so building in
  // place clears only the slots the indicator held beyond the new count.
  int32_t nonNull = kMaxSubscripts;
  if (!overlaps) {
    std::memcpy(&nonNull, gNakedArea + reference::kSubscriptCount, sizeof nonNull);
    if (nonNull < 0 || nonNull > kMaxSubscripts) nonNull = kMaxSubscripts;
  }
  // The fixed head has a constant size; each subscript slot is written
  // below, null or re-pointed at its copy (a variable-size copy of the head
  // and slots together costs more than the copy itself here).
  std::memcpy(copy, image, static_cast<size_t>(reference::kSubscripts));
  if (nonNull > count) {
    std::memset(copy + reference::kSubscripts + 8 * count, 0, static_cast<size_t>(8 * (nonNull - count)));
  }
  int64_t used = kReferenceImageSize;
  CopyPart(copy, reference::kNamespace, nameSpace, used);
  CopyPart(copy, reference::kName, name, used);
  for (int32_t i = 0; i < count; ++i) {
    const ORXValue* part = ReferenceSubscript(reference, i);
    if (part == nullptr) StorePointer(copy, reference::kSubscripts + 8 * i, nullptr);
    CopyPart(copy, reference::kSubscripts + 8 * i, part, used);
  }
  if (!overlaps) return used;
  // Re-point from the scratch copy to the area.
  const auto rebase = [&](int32_t offset) {
    const ORXValue* v = PointerAt(copy, offset);
    if (v != nullptr) StorePointer(copy, offset, AsValue(gNakedArea + (ValueBytes(v) - copy)));
  };
  rebase(reference::kNamespace);
  rebase(reference::kName);
  for (int32_t i = 0; i < count; ++i) rebase(reference::kSubscripts + 8 * i);
  std::memcpy(gNakedArea, copy, static_cast<size_t>(used));
  return used;
}

namespace {

// A frame's copy is rewritten in place when its allocation holds the new
// indicator: a loop of global operations then replaces it without going
// to the heap. Its length word becomes the new length, so the allocation
// may be longer than the text it holds (the heap text is only ever read up
// to its length and freed whole). The shared empty value is never written.
bool ReuseFrameCopy(uint8_t* copy, int64_t length) {
  if (copy == nullptr || IsSharedEmpty(copy) || length <= 0) return false;
  uint16_t held;
  std::memcpy(&held, copy, sizeof held);
  if (length > held) return false;
  const uint16_t head = static_cast<uint16_t>(length);
  std::memcpy(copy, &head, sizeof head);
  return true;
}

}  // namespace

void SetNakedAtLevel(const ORXValue* reference, int32_t mode) {
  if (gNakedValid == 0) return;
  const int64_t length = SetNakedIndicator(reference);
  JobRecord* job = CreateJobRecord();
  for (uint32_t level = job->frameLevel + 1; level-- > 0;) {
    JobFrame& frame = job->frames[level];
    if (frame.nakedCopy == nullptr && level != 0) continue;
    if (ReuseFrameCopy(frame.nakedCopy, length)) {
      std::memcpy(frame.nakedCopy + 2, gNakedArea, static_cast<size_t>(length));
    } else {
      // The new copy first: when the heap refuses it, the old one stays.
      uint8_t* copy = HeapTextCopy(gNakedArea, static_cast<size_t>(length));
      FreeHeapText(frame.nakedCopy);
      frame.nakedCopy = copy;
    }
    if (mode == 1) return;
  }
}

const uint8_t* NakedIndicatorArea() { return gNakedArea; }

ORXValue* PushEmptyGlobalReference() {
  ORXValue* ref = PushEmptyReference();
  std::memcpy(ValueBytes(ref) + reference::kKind, &kKindGlobal, sizeof kKindGlobal);
  StorePointer(ValueBytes(ref), reference::kName, EmptyValue());
  return ref;
}

namespace {

// The copy the level sees: the nearest at or below `level` that keeps one,
// frame 0's at the latest (null when frame 0 keeps none either).
const uint8_t* VisibleCopy(const JobRecord& job, uint32_t level) {
  for (uint32_t at = level + 1; at-- > 0;) {
    if (job.frames[at].nakedCopy != nullptr) return job.frames[at].nakedCopy;
  }
  return nullptr;
}

// Makes the area hold `copy` (a heap text of an indicator image, whose
// pointers name the area), or the empty global reference for none; answers
// the bytes used.
int64_t LoadIntoArea(const uint8_t* copy) {
  if (copy == nullptr || StringLength(HeapTextValue(copy)) == 0) {
    StringStackGuard guard;
    return SetNakedIndicator(PushEmptyGlobalReference());
  }
  const ORXValue* text = HeapTextValue(copy);
  std::memcpy(gNakedArea, StringData(text), StringLength(text));
  return StringLength(text);
}

// The area's reference copied onto the string stack, every part with it.
ORXValue* PushAreaReference() {
  ORXValue* ref = PushEmptyReference();
  uint8_t* image = ValueBytes(ref);
  std::memcpy(image, gNakedArea, kReferenceImageSize);
  const auto copyPart = [&](int32_t offset) {
    const ORXValue* part = PointerAt(image, offset);
    if (part != nullptr) StorePointer(image, offset, PushValueCopy(part));
  };
  copyPart(reference::kNamespace);
  copyPart(reference::kName);
  const int32_t count = ReferenceSubscriptCount(ref);
  for (int32_t i = 0; i < count; ++i) copyPart(reference::kSubscripts + 8 * i);
  return ref;
}

}  // namespace

ORXValue* CurrentNakedReference() {
  const JobRecord* job = CreateJobRecord();
  LoadIntoArea(VisibleCopy(*job, job->frameLevel));
  if (KindOf(gNakedArea) != kKindGlobal) throw RaiseMError(1, ZErrorCode::Naked, place::NakedIndicatorNotGlobal);
  if (!HasName(gNakedArea)) throw RaiseMError(1, ZErrorCode::Naked, place::NakedIndicatorNoName);
  int32_t count;
  std::memcpy(&count, gNakedArea + reference::kSubscriptCount, sizeof count);
  if (count <= 0) throw RaiseMError(1, ZErrorCode::Naked, place::NakedIndicatorNoSubscripts);
  return PushAreaReference();
}

ORXValue* ResolveNaked(const ORXValue* value) {
  const uint16_t head = Head(value);
  if (head == kHeadReference) return const_cast<ORXValue*>(value);
  if (head != kHeadNakedRef) throw RaiseZError(ZErrorCode::ByteCode, place::ResolveNakedBadValue);
  ORXValue* ref = CurrentNakedReference();
  const int32_t count = ReferenceSubscriptCount(ref);
  if (count < 1) throw RaiseMError(1, ZErrorCode::Naked, place::NakedExpandNoSubscripts);
  const int32_t added = ReferenceSubscriptCount(value);
  if (added < 0 || count - 1 + added > kMaxSubscripts) {
    throw RaiseZError(ZErrorCode::Subscript, place::NakedExpandTooManySubscripts);
  }
  uint8_t* image = ValueBytes(ref);
  for (int32_t i = 0; i < added; ++i) {
    StorePointer(image, reference::kSubscripts + 8 * (count - 1 + i), ReferenceSubscript(value, i));
  }
  const int32_t total = count - 1 + added;
  std::memcpy(image + reference::kSubscriptCount, &total, sizeof total);
  return ref;
}

void ClearNakedIndicator(int32_t mode) {
  if (gNakedValid == 0) return;
  StringStackGuard guard;
  SetNakedAtLevel(PushEmptyGlobalReference(), mode);
}

void InitNakedIndicator() {
  gNakedValid = 1;
  // Any mode but 1 reaches every level that keeps a copy, and frame 0.
  ClearNakedIndicator(2);
}

ORXValue* VisibleNakedReference() {
  const JobRecord* job = CreateJobRecord();
  LoadIntoArea(VisibleCopy(*job, job->frameLevel));
  if (!HasName(gNakedArea)) return nullptr;
  return PushAreaReference();
}

void SetReference(const ORXValue* value) {
  if (IsString(value) && StringLength(value) == 0) {
    ClearNakedIndicator(1);
    return;
  }
  StringStackGuard guard;
  ORXValue* ref = ParseNameText(value);
  // The text comes from M code, not from a database operation that checked
  // it: hold it to the limits a global key has.
  CheckSubscriptLimits(ref);
  SetNakedAtLevel(ref, 1);
}

void NewReference() {
  JobRecord* job = CreateJobRecord();
  const uint32_t level = job->frameLevel;
  const int64_t length = LoadIntoArea(VisibleCopy(*job, level));
  // The new copy first: when the heap refuses it, the old one stays.
  uint8_t* copy = HeapTextCopy(gNakedArea, static_cast<size_t>(length));
  FreeHeapText(job->frames[level].nakedCopy);
  job->frames[level].nakedCopy = copy;
}

void NewReferenceWithValue(const ORXValue* value) {
  NewReference();
  SetReference(value);
}

}  // namespace orx
