// rt_compile_routine.h - compiling whole routines into routine objects, and
// the syntax check of one line of commands.
//
// A routine's source lines live in ^ROUTINE(name,1), ^ROUTINE(name,2), ...;
// CompileRoutine compiles them line by line in routine mode, reports every
// error on the current device and, when no error other than a syntax error
// occurred, packs the literal pool, the label table (sorted by name) and the
// line records into one RoutineObject stored as ^rOBJ(name).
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
//
// A syntax error in a line does not stop the object: the line's record
// raises SYNTAX when it is run. Lines that fit no line form at all get such
// a record too, so the records stay one per source line and LAB+n counts
// source lines.
//
// Job thread only; not re-entrant (the label table is process-wide).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rt_var.h"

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

// Compiles routine `name` (a string value). 0 when the object was stored;
// otherwise the number of errors that prevent the object (at least 1), and
// no object is stored. Errors raised while reading a source line (other
// than UNDEFINED) or while storing the object pass on. Leaves $ECODE, the
// place of the last error and the naked indicator as they were.
uint32_t CompileRoutine(const ORXValue* name);

// ^ROUTINE(routine) (line null) or ^ROUTINE(routine,line) of the job's
// current namespace, where the routine store keeps the source: pushed.
ORXValue* PushRoutineSourceReference(const ORXValue* routine, const ORXValue* line);

// Writes the two report lines of one error on the current device:
// " ERROR: +" offset "^" routine " " detail, then "<NAME>". `lineNumber` is
// an int32 value lowered by one in place before it is written.
void ReportCompileErrors(int32_t errorNumber, ORXValue* lineNumber, const ORXValue* detail,
                         const ORXValue* routine);

// Compiles `line` as commands in direct mode on a context of its own and
// returns "" when it compiles, else a pushed copy of the $ZERROR text of the
// error. $ZERROR, the error place, the error count and $ECODE are left as
// they were.
const ORXValue* CheckLineSyntax(const ORXValue* line);

// Checks that `bytes` is a well-formed routine object: signature, version,
// the three sizes adding up to the length, the CRC, a label table whose
// entries point into the pool and at record starts, and a code area made of
// whole line records ending with the closing record. True when it is.
bool IsValidRoutineObject(const uint8_t* bytes, size_t length);

}  // namespace orx
