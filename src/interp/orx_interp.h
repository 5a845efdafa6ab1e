// orx_interp.h - the byte-code interpreter: RunCode, its code frame and the
// state that every opcode handler works on.
//
// RunCode runs the byte code of a caller-owned CodeFrame on the job's thread.
// The frame's tape is a stack of code regions: the entry level's code starts
// where the caller's previous content ended, every JobFrame keeps the ip and
// end it was pushed at, and code compiled at run time is appended behind the
// current end. One dispatch loop fetches an opcode, looks its handler up in
// one of two tables (one-byte codes and the FE second level) and calls it.
// Both tables are derived from the one opcode table (compiler/orx_opcodes.h):
// every row has exactly one handler, named Exec<Name> for a one-byte code and
// ExecFe<Name> for a second-level code, declared below from the same rows.
//
// Handlers follow one convention. Operands are read from the tape behind the
// opcode with the readers below, which refuse to read past the end of the
// code. Arguments come off the operand stack in reverse source order; a value
// operand goes through RefValue (PopValue), so references are replaced by the
// value of their variable. A result is pushed as a pointer to a value on the
// string stack. A handler that completes a command ends with EndCommand,
// which resets both stacks to the marks of the current frame: temporaries
// are never freed one by one.
//
// Errors are C++ exceptions (mexception, raised through the raisers of
// rt_error.h); HALT throws orx_errcode. Arithmetic faults are detected by the
// operators themselves from the floating-point flags, so no signal handler
// is involved.
//
// Job thread only; one interpreter at a time (the operand stack, the string
// stack and the frames are process-wide).
#pragma once

#include <cstdint>

#include "compiler/orx_opcodes.h"
#include "compiler/rt_compile.h"
#include "compiler/rt_op_lenta.h"
#include "core/rt_job.h"
#include "interp/orx_frame.h"
#include "compiler/rt_entry_ref.h"
#include "core/rt_stack.h"
#include "rt_var.h"

namespace orx {

// The code that RunCode runs: a tape whose position is the instruction
// pointer (ip) and whose length is the end of the code, and the compile
// context used for everything compiled at run time (its line tape is where
// the caller leaves the code to run).
struct CodeFrame {
  OpTape tape;
  CompileContext* context = nullptr;
};

// Run modes: a command run (Execute, CallProcedure) and a value run (Eval,
// CallFunction), which leaves its result in the first operand-stack word
// above the depth at entry.
inline constexpr int32_t kRunCommands = 2;
inline constexpr int32_t kRunValue = 3;

// Appends the context's line tape to the frame's tape and runs it until the
// code of the entry level is exhausted or the entry level is left. Errors
// leave as thrown mexception (after the stacks are put back to the run's
// marks); HALT leaves as a thrown orx_errcode with the frames above the entry
// level still in place. True when the run ended by running out of the entry
// level's code (a value run has then left its value); false when a handler
// left the entry level (QUIT, the end of a line or of trap code run there),
// which leaves no value.
bool RunCode(CodeFrame& frame, int32_t mode);

// The state of one RunCode activation.
struct Interp {
  CodeFrame* frame = nullptr;
  JobRecord* job = nullptr;       // the job's record (frames, level)
  OpTape* tape = nullptr;         // &frame->tape: position = ip, length = end
  int32_t mode = kRunCommands;
  uint32_t entryLevel = 0;        // frame level the run was entered at
  StackMarks runMark;             // stack tops when the run started
  uint64_t entryStringTop = 0;    // string stack top at entry
  int32_t breakCounter = 0;       // ends of line and GOTOs since the last poll
  uint8_t opcode = 0;             // the opcode being run (0xFD: resume at error entry)
  bool leaving = false;           // a handler ended the run
  bool throwingOut = false;       // the error being thrown leaves the run untrapped
  uint64_t codeStart = 0;         // tape length where the entry level's code begins
};

using OpHandler = void (*)(Interp&);

// Handlers, one per row of the opcode tables.
namespace ops {
#define ORX_DECLARE_HANDLER(code, Name, layout, emission, text) void Exec##Name(Interp& in);
ORX_OPCODES(ORX_DECLARE_HANDLER)
#undef ORX_DECLARE_HANDLER
#define ORX_DECLARE_FE_HANDLER(code, Name, layout, emission, text) void ExecFe##Name(Interp& in);
ORX_OPCODES_FE(ORX_DECLARE_FE_HANDLER)
#undef ORX_DECLARE_FE_HANDLER
}  // namespace ops

// The two dispatch tables.
extern const OpHandler kOneByteHandlers[256];
extern const OpHandler kSecondLevelHandlers[kOpcodeFeCount];

// ---- Operand readers: each advances ip past the operand and raises
// BYTECODE when the operand would run past the end of the code.
uint8_t ReadU8(Interp& in);
uint16_t ReadU16(Interp& in);
int32_t ReadI32(Interp& in);
// An inline value image (u16 head and payload): a copy is pushed on the
// string stack and returned.
const ORXValue* ReadInlineValue(Interp& in);
// An inline name (u16 length, then the bytes): a string value pushed on the
// string stack.
const ORXValue* ReadInlineName(Interp& in);

// ---- Operand stack helpers.
// Pops one word and turns it into a value (RefValue): a reference gives the
// value of its variable (UNDEFINED when it has none), a plain value passes,
// any other record (a SET target, an entry reference) raises BYTECODE.
// An omitted argument (null word) stays null.
const ORXValue* PopValue(Interp& in);
// PopValue for a function argument the byte code never omits: a null word
// is byte code out of step (BYTECODE).
const ORXValue* PopArgument(Interp& in);
// Pops one word that must be a variable reference (a ReferenceValue; a naked
// reference is expanded from the naked indicator). Anything else is byte
// code out of step: BYTECODE.
ORXValue* PopReference(Interp& in);
// Pushes a result word.
inline void PushResult(const ORXValue* value) { PushOperand(value); }

// Resets the string stack top and the operand stack depth to the marks of
// the current frame: the end of every command.
void EndCommand(Interp& in);
// The current frame of the run.
inline JobFrame& Frame(Interp& in) { return CurrentFrame(*in.job); }
// Counts an end of line or a GOTO for the Ctrl-Break poll: every 1,024th
// such event since the run was (re)entered calls CheckBreak.
void CountBreakEvent(Interp& in);
// The end-of-line handling (also reached by IF and ELSE that skip the rest
// of a line): runs the FOR records of the frame, ends the run at its entry
// level, or goes on with the next line of the frame's routine.
void EndOfLine(Interp& in);
// Goes on with the next line of the current frame (the line start of a line
// that belongs to another block, the end of a line without FOR records): an
// XECUTE frame returns to its caller; a routine frame appends its routine's
// next line, or ends as by QUIT at the end of its dotted block or at a label
// with a formal list.
void NextLine(Interp& in);
// Leaves the run at once: both stacks back to the run mark.
void LeaveRun(Interp& in);
// Sets both stack tops from a mark pair.
void RestoreStackMarks(const StackMarks& marks);

// ---- Error handling in the loop (orx_ops_flow.cpp).
// Error entry at the current frame (the handler of the error-entry opcode):
// runs the visible $ETRAP as trap code of the frame, unwinds an error raised
// inside trap code, leaves the frame with the error pending, or throws the
// error out of the run.
void ErrorEntry(Interp& in);
// Throws the error out of the run, past the loop's own catch: the FOR
// records of the frame end and the trap-changed flag is cleared.
[[noreturn]] void ThrowOutOfRun(Interp& in);
// True when $ECODE is the empty string.
bool ECodeIsEmpty();

// Raises BYTECODE (the byte code cannot be run).
[[noreturn]] void ThrowByteCode();

// ---- Typed records that handlers build on the string stack.
// An int32 slot whose value the caller writes after the push.
ORXValue* PushInt32Slot();
// A SET target naming a special variable (kinds of SpecialTargetKind).
ORXValue* PushSpecialTarget(uint32_t kind);
// A SET target naming a function over a variable (kinds of SetTargetKind):
// the kind, then four value pointers, all null as pushed.
ORXValue* PushSetTarget(uint32_t kind);
// The handler side of a function SET target: pops the variable word (a
// ReferenceValue, or a naked reference left unexpanded until SET assigns
// it; anything else raises BYTECODE), then pushes a SetTargetValue of the
// kind holding it and the function's further arguments in source order,
// and pushes that record's word.
void PushFunctionTarget(uint32_t kind, const ORXValue* first, const ORXValue* second = nullptr,
                        const ORXValue* third = nullptr);
// (Entry references: PushEntryRef of interp/rt_entry_ref.h.)

// 1 when any frame from the one below the current frame down to `level` is
// running its error trap.
int IsTrapRunningBelow(int32_t level);

// Special variables that SET can name.
enum SpecialTargetKind : uint32_t {
  kTargetETrap = 1,
  kTargetECode = 2,
  kTargetZError = 3,
  kTargetX = 4,
  kTargetY = 5,
  kTargetZReference = 6,
  kTargetKey = 7,
  kTargetDevice = 8,
  kTargetZTrap = 9,
};
// Functions that SET can have as its target.
enum SetTargetKind : uint32_t {
  kTargetQSubscript = 1,
  kTargetExtract1 = 2,
  kTargetExtract2 = 3,
  kTargetExtract3 = 4,
  kTargetPiece2 = 5,
  kTargetPiece3 = 6,
  kTargetPiece4 = 7,
  kTargetList1 = 8,
  kTargetList2 = 9,
  kTargetList3 = 10,
  kTargetBit = 11,
};

// Layout of the target records (heads kHeadSpecialTarget and kHeadSetTarget
// of rt_var.h): head, u32 kind, and for a SetTargetValue four pointers.
inline constexpr int32_t kSpecialTargetImageSize = 6;
inline constexpr int32_t kSetTargetImageSize = 38;

// Field readers of the records (unaligned images: memcpy).
uint32_t TargetKind(const ORXValue* record);
// Pointer i (0..3) of a SetTargetValue.
const ORXValue* SetTargetArgument(const ORXValue* record, int i);
void SetSetTargetArgument(ORXValue* record, int i, const ORXValue* value);

}  // namespace orx
