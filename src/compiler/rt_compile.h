// rt_compile.h - the compile context and the compiler's entry points.
//
// The compiler turns M source text into byte code by recursive descent with
// backtracking. Every parse function works on one CompileContext: the source
// line and the position in it, the line tape on which it emits, the literal
// pool and the label count of the routine being compiled, and the mode.
//
// Modes: routine mode (0) interns names and constants in the pool and emits
// pool offsets; direct mode (1) writes them inline (XECUTE, indirection,
// $ETRAP code, Execute and Eval of the VM interface, the syntax check). The
// emitters write nothing for any other mode value.
//
// Conventions of every parse function:
//   - it takes the context, reads at the source position, emits on the line
//     tape and returns the number of source characters it consumed;
//   - a result below 1 (0 or -1, as each function states) means "not this
//     construct", and then the source position, the tape position and the
//     tape length are exactly as on entry (note them with a ParseCheckpoint
//     and Reject through it);
//   - alternatives are tried in a fixed order and the first success wins;
//   - SYNTAX and other errors are raised, never returned; a raise does not
//     restore anything, the caller that catches it decides.
//
// A context is about 96 KB and owns no heap memory: values built while
// compiling are pushed on the string stack and dropped by the caller's mark.
// The source line must stay alive and unmoved while it is compiled.
//
// Limits of one source line. Operands nest (parentheses, unary operators,
// function arguments, subscripts, indirection, actual parameters), and each
// nested operand is a level of recursion on the machine stack of whichever
// thread compiles: a host's own thread, or run-time indirection deep inside
// the interpreter. So a line may open at most kMaxNesting operands inside
// one another; the next raises SYNTAX "MAX NESTING" with the whole line,
// which a routine line keeps and raises when it runs, as any syntax error.
// A level costs well under 1 KB of stack (no parser keeps large arrays on
// it), so the deepest line stays far below even a small thread stack.
// Backtracking may read the same text more than once; a line that would
// make the parsers try more than kMaxOperandAttempts operands, which only
// operands nested in the same ambiguous form many times can do, raises
// SYNTAX "TOO COMPLEX" instead of compiling for hours.
// Job thread only.
#pragma once

#include <cstdint>

#include "core/orx_char_class.h"
#include "compiler/rt_op_lenta.h"
#include "compiler/rt_sym_tab.h"
#include "rt_var.h"

namespace orx {

inline constexpr int64_t kRoutineMode = 0;
inline constexpr int64_t kDirectMode = 1;

// Operands open inside one another, at most (see the head comment).
inline constexpr uint32_t kMaxNesting = 256;
// Operands tried while one source line compiles, at most.
inline constexpr uint64_t kMaxOperandAttempts = 1'000'000;

struct CompileContext {
  LiteralPool pool;                    // interned constants and names
  int32_t poolFill;                    // pool bytes in use
  OpTape lineTape;                     // every parse function emits here
  const uint8_t* sourcePosition;       // next unread character of the source line
  const ORXValue* sourceLine;          // the string image being compiled
  uint32_t keepSource;                 // the line's comment began with ";;"
  OpTape routineTape;                  // the line records of a routine
  uint32_t labelCount;                 // entries of the LabelTable in use
  int64_t mode;                        // kRoutineMode or kDirectMode
  uint32_t nesting;                    // operands open around the position
  uint64_t operandAttempts;            // operands tried on this source line
};

// The first byte past the source line.
inline const uint8_t* SourceEnd(const CompileContext& ctx) {
  return StringData(ctx.sourceLine) + StringLength(ctx.sourceLine);
}
// Characters left from the position to the end of the line.
inline int64_t CharsLeft(const CompileContext& ctx) {
  return SourceEnd(ctx) - ctx.sourcePosition;
}
// The character `ahead` places after the position, or 0 past the end.
inline uint8_t Peek(const CompileContext& ctx, int64_t ahead = 0) {
  return ahead < CharsLeft(ctx) ? ctx.sourcePosition[ahead] : 0;
}
// True when the next character is c.
inline bool AtChar(const CompileContext& ctx, uint8_t c) {
  return CharsLeft(ctx) > 0 && *ctx.sourcePosition == c;
}
// Consumes c when it is the next character.
inline bool TakeChar(CompileContext& ctx, uint8_t c) {
  if (!AtChar(ctx, c)) return false;
  ++ctx.sourcePosition;
  return true;
}
// True when the next character is a blank.
inline bool AtBlank(const CompileContext& ctx) {
  return CharsLeft(ctx) > 0 && HasCharClass(*ctx.sourcePosition, kClassBlank);
}
// True at the end of the line, a "," or a blank: where an argument given
// whole by indirection stands alone.
inline bool AtArgumentEnd(const CompileContext& ctx) {
  return CharsLeft(ctx) < 1 || AtChar(ctx, ',') || AtBlank(ctx);
}

// Makes `line` (a string image) the source line and puts the position at its
// start; the line's operand attempts start from 0.
inline void SetSourceLine(CompileContext& ctx, const ORXValue* line) {
  ctx.sourceLine = line;
  ctx.sourcePosition = StringData(line);
  ctx.operandAttempts = 0;
}

// One operand opened inside the operands already open, for the scope of the
// parse function that reads it: raises SYNTAX "MAX NESTING" when kMaxNesting
// are open already, and SYNTAX "TOO COMPLEX" past kMaxOperandAttempts on the
// line. The level closes on every way out, a raise included.
class NestedOperand {
 public:
  explicit NestedOperand(CompileContext& ctx);
  ~NestedOperand() { --ctx_.nesting; }
  NestedOperand(const NestedOperand&) = delete;
  NestedOperand& operator=(const NestedOperand&) = delete;

 private:
  CompileContext& ctx_;
};

// The backtracking convention: notes the source position, the tape position
// and the tape length on entry to a parse function. Reject puts all three
// back and returns the negative answer. It deliberately does not restore on
// scope exit: when an error is raised, the state stays as the raise left it
// for the catching caller to decide.
class ParseCheckpoint {
 public:
  explicit ParseCheckpoint(CompileContext& ctx)
      : ctx_(ctx),
        position_(ctx.sourcePosition),
        tapePosition_(ctx.lineTape.position),
        tapeLength_(ctx.lineTape.length) {}

  void Restore() const {
    ctx_.sourcePosition = position_;
    ctx_.lineTape.position = tapePosition_;
    ctx_.lineTape.length = tapeLength_;
  }
  // Restores and returns `result` (0 or -1, the function's "not this construct").
  int64_t Reject(int64_t result = -1) const {
    Restore();
    return result;
  }
  // Source characters consumed since the checkpoint.
  int64_t Consumed() const { return ctx_.sourcePosition - position_; }
  const uint8_t* position() const { return position_; }
  uint64_t tapeLength() const { return tapeLength_; }

 private:
  CompileContext& ctx_;
  const uint8_t* position_;
  uint64_t tapePosition_;
  uint64_t tapeLength_;
};

// Prepares a context for direct mode: pool fill 0, both tapes empty, label
// count 0, mode 1. The keep-source flag is not touched. The character class
// table is built at compile time, so there is nothing to build here.
CompileContext& InitCompileContext(CompileContext& ctx);

// Compiles one expression from the start of `text` (a string image) into the
// line tape, which it empties first (with the pool fill). Returns the
// characters compiled, or -1 when no expression could be read; then the
// position and the tape are as at entry. Raises what the parsers raise.
int64_t CompileExpression(CompileContext& ctx, const ORXValue* text);

// Empties the line tape and the pool fill, skips leading blanks and compiles
// the rest as a line of commands ending in CD; returns the characters
// compiled including the blanks. Syntax errors are raised.
int64_t CompileCommandLine(CompileContext& ctx, const ORXValue* text);

// The expression loop shared by CompileExpression and ParseExpression: an
// atom, then, while characters remain and the next one is neither a single
// "|" (one not followed by a second "|") nor an expression terminator, one
// dyadic operator with its right operand. Any failure restores the position
// and the tape and gives -1; else the characters consumed.
using ParseStep = int64_t (*)(CompileContext&);
int64_t ParseExpressionLoop(CompileContext& ctx, ParseStep atom, ParseStep binaryOperator);

}  // namespace orx
