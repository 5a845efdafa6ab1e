// orx_indirect.h - run-time indirection: the text of an argument, a name or
// a reference given by "@" is compiled while the code runs and appended
// behind the end of the running code.
//
// When the compiler meets "@" and an atom where a whole argument stands, it
// emits the atom's code and one indirection opcode of the command. At run
// time the opcode's handler calls CompileIndirectArgument, which
//   1. pops the operand, takes its value (RefValue) and its string form;
//   2. compiles that text with the very argument parser the compiler uses
//      for the command, in direct mode, into the line tape of the running
//      CodeFrame's CompileContext: arguments separated by commas, each one
//      consumed whole;
//   3. ends the compiled code with the return opcode 6D, whose operands are
//      the CodeFrame's ip (already behind the indirection opcode) and end;
//   4. appends the line tape behind the CodeFrame's end and moves ip to the
//      first appended byte.
// The appended code runs like any other; its 6D puts ip and end back, which
// resumes the interrupted code and drops the appended bytes. Nested
// indirection appends further blocks behind the first and unwinds in the
// reverse order.
//
// Return opcode in the tape (little-endian, unaligned):
//   offset  size  field
//   0       1     0x6D
//   1       4     ip to resume at
//   5       4     end of the code to restore
//
// A text that does not compile raises SYNTAX (through RaiseSyntaxError,
// with the member's text and the compiled text as the source) and leaves
// the CodeFrame unchanged: nothing is appended before the whole text has
// compiled. A compile that overflows the line tape, or code that does not
// fit behind the CodeFrame's end, raises MAXOBJCODE. Errors of evaluating
// the operand (UNDEFINED and others) come from RefValue.
//
// Only the run-time parts of the CompileContext are used: the source line
// and position, the line tape and the mode. The source line, the position
// and the mode are put back on every way out, so the caller's compile state
// never points at a text on the string stack; the line tape is the shared
// scratch of every compile at run time and is left overwritten. The
// routine-mode parts (pool, routine tape, labels) are never touched.
//
// Job thread only, like the whole interpreter.
#pragma once

#include <cstdint>

#include "interp/orx_interp.h"
#include "rt_var.h"

namespace orx {

// The commands whose whole argument may be given by indirection, one member
// of the family each.
enum class IndirectCommand : uint8_t {
  Xecute,
  If,
  Write,
  Read,
  Set,
  Goto,
  Do,
  Merge,
  Kill,
  New,
  Job,
  Open,
  Use,
  Close,
  View,
  Break,
  Hang,
  Quit,
  KValue,
  KSubscripts,
  ZzDump,
  ZNspace,
  ZWrite,
  ZTrap,
  ZNew,
  ZPrint,
  Lock,
};
inline constexpr int kIndirectCommandCount = static_cast<int>(IndirectCommand::Lock) + 1;

// The member of the command: takes the argument text from the operand stack
// (an empty stack raises COMMAND), compiles it and sets the CodeFrame to
// continue in the appended code. `context` is handed on to RefValue.
void CompileIndirectArgument(IndirectCommand command, CodeFrame& frame, StringStackMark* context);

// A local name given by indirection whose text begins with "@" again: the
// whole text is compiled as a local name (which evaluates its atom and asks
// for a name once more); anything left over is SYNTAX "NAME REQUIRED".
void CompileIndirectLocalName(CodeFrame& frame, const ORXValue* text);

// A name given by indirection whose text begins with "@" again: the text
// behind the first "@" is compiled as an atom followed by the same name
// indirection opcode, so each pass removes one "@". SYNTAX "NAME
// INDIRECTION REQUIRED" when no atom compiles or text is left over.
void CompileIndirectNameIndirection(CodeFrame& frame, const ORXValue* text);

// Name indirection in a reference position: the text is compiled as one
// variable reference (local, global, naked or structured system variable,
// subscripts and further indirection included), which the appended code
// pushes. SYNTAX "NAME REQUIRED" when the text is not one whole reference.
void CompileIndirectReference(CodeFrame& frame, const ORXValue* text);

// The string form of the operand on top of the operand stack, popped: a
// variable reference gives its variable's value (UNDEFINED when it has
// none), a number its canonic text. A word that holds no value (an omitted
// argument, another record) is byte code out of step: BYTECODE.
const ORXValue* PopIndirectText(StringStackMark* context);

}  // namespace orx
