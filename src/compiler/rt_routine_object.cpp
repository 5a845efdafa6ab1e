// rt_routine_object.cpp - the check of a RoutineObject (rt_routine_object.h).
#include "compiler/rt_routine_object.h"

#include <bitset>
#include <cstring>

#include "compiler/rt_sym_tab.h"
#include "core/rt_crc.h"
#include "db/db_struct.h"

namespace orx {

using namespace routine_object;

bool IsValidRoutineObject(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < kHeaderSize + sizeof kClosingRecord || length > kMaxSize)
    return false;
  if (LoadU32(bytes + kSignatureAt) != kSignature || LoadU32(bytes + kVersionAt) != kVersion)
    return false;
  const size_t poolSize = LoadU16(bytes + kPoolSizeAt);
  const size_t labelSize = LoadU16(bytes + kLabelSizeAt);
  const size_t codeSize = LoadU16(bytes + kCodeSizeAt);
  if (kHeaderSize + poolSize + labelSize + codeSize != length) return false;
  if (labelSize % kLabelEntrySize != 0 || codeSize < sizeof kClosingRecord) return false;
  if (Crc32(bytes + kHeaderSize, static_cast<int32_t>(length - kHeaderSize)) !=
      LoadU32(bytes + kCrcAt)) {
    return false;
  }
  const uint8_t* pool = bytes + kHeaderSize;
  const uint8_t* labels = pool + poolSize;
  const uint8_t* code = labels + labelSize;

  // The pool: string and number images back to back, nothing else.
  for (size_t p = 0; p < poolSize;) {
    if (poolSize - p < 2) return false;
    const uint16_t head = LoadU16(pool + p);
    size_t size = 0;
    if (head < 0x8000) {
      size = 2u + head;
    } else if (head == 0xFFFF) {
      size = 6;
    } else if (head == 0xFFFE || head == 0xFFFD) {
      size = 10;
    } else {
      return false;
    }
    if (size > poolSize - p) return false;
    p += size;
  }

  // The code: whole records of at least their length field and one opcode,
  // the last of them the closing record.
  std::bitset<kMaxSize + 1> recordStarts;
  size_t at = 0;
  size_t last = 0;
  while (at < codeSize) {
    if (codeSize - at < 3) return false;
    const size_t recordLength = LoadU16(code + at);
    if (recordLength < 3 || recordLength > codeSize - at) return false;
    recordStarts.set(at);
    last = at;
    at += recordLength;
  }
  if (codeSize - last != sizeof kClosingRecord ||
      std::memcmp(code + last, kClosingRecord, sizeof kClosingRecord) != 0) {
    return false;
  }

  // Labels: a name that is a whole string image inside the pool, and a line
  // offset at the start of a record other than the closing one.
  for (size_t i = 0; i < labelSize; i += kLabelEntrySize) {
    const LabelEntry entry = ReadLabelEntry(labels + i);
    if (static_cast<size_t>(entry.name) + 2 > poolSize) return false;
    const uint16_t head = LoadU16(pool + entry.name);
    if (head >= 0x8000 || static_cast<size_t>(entry.name) + 2 + head > poolSize) return false;
    if (entry.formals < -1) return false;
    if (entry.line >= last || !recordStarts.test(entry.line)) return false;
  }
  return true;
}


}  // namespace orx
