// rt_job_frame.cpp - the heap texts of the job's frames (rt_job_frame.h).
#include "core/rt_job_frame.h"

#include <cstdlib>
#include <cstring>

#include "rt_error.h"

namespace orx {

// Makes and frees the length-prefixed texts that frames own. Empty text gets the shared constant
// instead of an allocation, so FreeHeapText compares addresses to tell the two apart.
uint32_t gDeepestFrameLevel = 0;

void FrameName::Assign(const void* text, size_t n) {
  // Longer names are cut, not refused: 40 bytes keep their first 32.
  if (n > kFrameNameSize) n = kFrameNameSize;
  length = static_cast<uint16_t>(n);
  if (n != 0) std::memcpy(bytes, text, n);
}

bool IsSharedEmpty(const uint8_t* text) { return text == kEmptyStringImage; }

uint8_t* HeapTextCopy(const void* bytes, size_t length) {
  if (length == 0) return const_cast<uint8_t*>(kEmptyStringImage);
  if (length > kMaxStringLength) length = kMaxStringLength;
  // Two bytes for the head: "abc" takes 5, a head of 3 and then the letters.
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
  // Nulls the caller's own pointer, so freeing the same field twice is harmless.
  text = nullptr;
}

}  // namespace orx
