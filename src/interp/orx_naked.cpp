// orx_naked.cpp - the naked indicator (layout and contract in orx_naked.h).
#include "interp/orx_naked.h"

#include <cstring>

#include "core/rt_job.h"
#include "interp/orx_frame.h"
#include "interp/rt_linear.h"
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

// Bytes a part of the reference takes in the area; 0 for no part. Only
// strings and numbers are parts a reference may hold.
int64_t PartSize(const ORXValue* part) {
  if (part == nullptr) return 0;
  if (!IsStringOrNumber(part)) throw RaiseZError(ZErrorCode::Subscript, place::NakedIndicatorNoRoom);
  return ValueSize(part);
}

// Copies a part behind the bytes used so far and re-points the record's
// pointer at `offset` to the copy.
void CopyPart(uint8_t* area, int32_t offset, const ORXValue* part, int64_t& used) {
  if (part == nullptr) return;
  const int64_t size = ValueSize(part);
  std::memcpy(area + used, part, static_cast<size_t>(size));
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
  // itself): build the copy aside, then move it in.
  alignas(8) uint8_t copy[kNakedIndicatorSize];
  std::memcpy(copy, image, kReferenceImageSize);
  // Pointers past the count stay null rather than naming what the source
  // reference happened to hold.
  std::memset(copy + reference::kSubscripts + 8 * count, 0,
              static_cast<size_t>(8 * (kMaxSubscripts - count)));
  int64_t used = kReferenceImageSize;
  CopyPart(copy, reference::kNamespace, nameSpace, used);
  CopyPart(copy, reference::kName, name, used);
  for (int32_t i = 0; i < count; ++i) {
    CopyPart(copy, reference::kSubscripts + 8 * i, ReferenceSubscript(reference, i), used);
  }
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

void SetNakedAtLevel(const ORXValue* reference, int32_t mode) {
  if (gNakedValid == 0) return;
  const int64_t length = SetNakedIndicator(reference);
  JobRecord* job = CreateJobRecord();
  for (uint32_t level = job->frameLevel + 1; level-- > 0;) {
    JobFrame& frame = job->frames[level];
    if (frame.nakedCopy == nullptr && level != 0) continue;
    // The new copy first: when the heap refuses it, the old one stays.
    uint8_t* copy = HeapTextCopy(gNakedArea, static_cast<size_t>(length));
    FreeHeapText(frame.nakedCopy);
    frame.nakedCopy = copy;
    if (mode == 1) return;
  }
}

const uint8_t* NakedIndicatorArea() { return gNakedArea; }

ORXValue* ResolveNaked(const ORXValue*) { ORX_UNIMPLEMENTED(UnimplResolveNaked); }

void ClearNakedIndicator(int32_t) { ORX_UNIMPLEMENTED(UnimplClearNakedIndicator); }

}  // namespace orx
