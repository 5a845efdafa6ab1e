// rt_routine_object.h - the RoutineObject, the compiled form of a routine as
// ^rOBJ(name) stores it, and the check every reader of one makes first.
//
// RoutineObject: one byte string of at most 32,767 bytes, little-endian,
// fields back to back:
//
//   offset      size  field
//   0           u32   signature 0x00E00DBC
//   4           u32   format version 1
//   8           u32   day of compilation ($HOROLOG day numbering)
//   12          u32   second of that day (0..86399)
//   16          u32   CRC-32 of the bytes from offset 26 to the end
//   20          u16   P: bytes of the literal pool
//   22          u16   L: bytes of the label table (6 per LabelEntry)
//   24          u16   C: bytes of the code
//   26          P     the literal pool
//   26+P        L     LabelEntry records sorted by name
//   26+P+L      C     the LineRecords in source order, then 03 00 CE
#pragma once

#include <cstddef>
#include <cstdint>

namespace orx {

namespace routine_object {
inline constexpr uint32_t kSignature = 0x00E00DBCu;
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kSignatureAt = 0;
inline constexpr size_t kVersionAt = 4;
inline constexpr size_t kDayAt = 8;
inline constexpr size_t kSecondsAt = 12;
inline constexpr size_t kCrcAt = 16;
inline constexpr size_t kPoolSizeAt = 20;
inline constexpr size_t kLabelSizeAt = 22;
inline constexpr size_t kCodeSizeAt = 24;
inline constexpr size_t kHeaderSize = 26;
inline constexpr size_t kMaxSize = 32767;
// The closing record: length 3, then the end-of-routine opcode.
inline constexpr uint8_t kClosingRecord[3] = {3, 0, 0xCE};
}  // namespace routine_object

// Checks that `bytes` is a well-formed routine object: signature, version,
// the three sizes adding up to the length, the CRC, a label table whose
// entries point into the pool and at record starts, and a code area made of
// whole line records ending with the closing record. True when it is.
bool IsValidRoutineObject(const uint8_t* bytes, size_t length);

}  // namespace orx
