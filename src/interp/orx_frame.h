// orx_frame.h - the job's frame stack: pushing and popping levels (the
// JobFrame itself and its heap texts are in core/rt_job_frame.h), the FOR
// records, the place text of a frame and the source text it runs, $STACK.
// Job thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/rt_job_frame.h"
#include "rt_var.h"

namespace orx {

// How the outermost run was started (the text of $STACK(0)); 0 until the
// first run.
enum JobStartKind : uint32_t {
  kJobStartUnknown = 0,
  kJobStartConsole = 1,
  kJobStartTelnet = 2,
  kJobStartStd = 3,
  kJobStartJob = 4,
  kJobStartJobTcp = 5,
  kJobStartValueRun = 6,    // Eval, CallFunction
  kJobStartCommandRun = 7,  // Execute, CallProcedure
};
extern uint32_t gJobStartKind;

// The two stack tops a frame resets to after each command of its level: the
// string stack top (an address) and the operand stack depth (bytes).
struct StackMarks {
  uint64_t stringTop = 0;
  uint64_t operandDepth = 0;
};
// The tops as they stand now.
StackMarks CurrentStackMarks();

// Enters the next level and returns its frame, reset, with its marks taken
// from the stacks as they stand; the caller fills the frame type, the saved
// code position and, for calls, the place and the actual parameters. Raises
// STACKLIMIT, changing nothing, when the level is FrameCount - 1 already.
JobFrame* PushFrame();
// The same with the marks given (the stack tops the new level resets to).
JobFrame* PushFrame(const StackMarks& marks);
// Leaves the current level: the level's variables and FOR records go, and
// (while $ECODE is empty) its error information. At level 0 only the bottom
// frame's FOR records and code text go. The stacks are not reset and the
// routine is not re-selected: the caller does both from the new frame.
void PopFrame();

// Keeps the current slot's routine, namespace (the job's when the slot names
// none) and object CRC in the frame, to be re-selected on return to it.
void SaveFrameRoutine(JobFrame& frame);
// Fills the place of a frame from an entry reference: label, offset (1 when
// there is neither label nor offset), routine (else the current slot's) and
// namespace ("%SYS" for a % routine, else the reference's, else the job's).
void DescribeFrame(JobFrame& frame, const ORXValue* entryRef);

// Makes the record of a FOR on the current frame and raises the frame's
// marks to the stack tops as they stand (or as given). Raises MEMORY,
// changing nothing, when the heap has no room.
FrameRecord* PushFrameRecord(const ORXValue* controlVariable, int64_t argumentCount,
                             uint64_t bodyIp, uint64_t resumeIp);
FrameRecord* PushFrameRecord(const ORXValue* controlVariable, int64_t argumentCount,
                             uint64_t bodyIp, uint64_t resumeIp, const StackMarks& marks);
// Removes the innermost record of the current frame (one must exist) and
// puts back the marks it replaced.
void PopFrameRecord();

// The text of $STACK(0) for gJobStartKind. Pushed.
const ORXValue* JobStartText();
// $STACK(level) (code null) and $STACK(level, code). Pushed. A level below
// -1 raises FUNCTION.
const ORXValue* FuncStack(const ORXValue* level, const ORXValue* code);

// Room for any place text: three names of at most 32 bytes, an offset and
// the separators, with the NUL.
inline constexpr size_t kFramePlaceSize = 160;

// Writes the place text of a frame (label, "+offset", "^" routine with its
// namespace when that differs from the job's) as a NUL-terminated text into
// buf; returns its length (0 when the frame has no place).
int FormatFramePlace(char* buf, size_t size, const JobFrame& frame);

// The source text run at a frame: its code text, or the line of its place
// fetched with $TEXT while error recording is off; any error of the fetch is
// swallowed and gives "". Pushed on the string stack.
const ORXValue* FrameSourceText(const JobFrame& frame);

}  // namespace orx
