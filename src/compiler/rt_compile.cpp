// rt_compile.cpp - the compile context and the compiler's entry points.
//
// Owns the preparation of a direct-mode context, the expression entry point
// used by Eval, the command-line entry point used by XECUTE (and so by
// Execute of the VM interface), the expression loop that ParseExpression
// shares, and the limits of nesting and backtracking on one line (the
// NestedOperand guard that every operand parser holds). Job thread only.
#include "compiler/rt_compile.h"

#include "compiler/orx_parser.h"
#include "compiler/orx_parser_cmd.h"
#include "rt_error.h"

namespace orx {

CompileContext& InitCompileContext(CompileContext& ctx) {
  ctx.poolFill = 0;
  ClearTape(ctx.lineTape);
  ClearTape(ctx.routineTape);
  ctx.labelCount = 0;
  ctx.mode = kDirectMode;
  ctx.nesting = 0;
  ctx.operandAttempts = 0;
  return ctx;
}

// Both limits are syntax errors of the line, not failures of the thread
// compiling it: a routine line that passes one compiles to the raise of its
// SYNTAX, and XECUTE or indirection report it as for any other bad text.
NestedOperand::NestedOperand(CompileContext& ctx) : ctx_(ctx) {
  if (ctx.nesting >= kMaxNesting) {
    throw RaiseSyntaxError(ZErrorCode::Syntax, place::SyntaxNestingTooDeep, "MAX NESTING",
                           ctx.sourceLine);
  }
  if (++ctx.operandAttempts > kMaxOperandAttempts) {
    throw RaiseSyntaxError(ZErrorCode::Syntax, place::SyntaxLineTooComplex, "TOO COMPLEX",
                           ctx.sourceLine);
  }
  ++ctx.nesting;
}

int64_t ParseExpressionLoop(CompileContext& ctx, ParseStep atom,
                            ParseStep binaryOperator) {
  const ParseCheckpoint entry(ctx);
  if (atom(ctx) < 1) return entry.Reject(-1);
  while (CharsLeft(ctx) > 0) {
    const uint8_t c = ctx.sourcePosition[0];
    // A single "|" closes the environment of an extended reference; "||" is
    // an operator, and so is a "|" that ends the text (it then fails).
    if (c == '|' && CharsLeft(ctx) >= 2 && ctx.sourcePosition[1] != '|') break;
    if (HasCharClass(c, kClassTerminator)) break;
    // A character that begins no operator ends the expression: in W 1W 2 the
    // argument is 1, and the line compiler then reports the missing blank.
    if (!IsDyadicOperatorStart(c)) break;
    if (binaryOperator(ctx) < 1) return entry.Reject(-1);
  }
  return entry.Consumed();
}

int64_t CompileExpression(CompileContext& ctx, const ORXValue* text) {
  ctx.poolFill = 0;
  ClearTape(ctx.lineTape);
  SetSourceLine(ctx, text);
  return ParseExpressionLoop(ctx, ParseAtom, ParseBinaryOperators);
}

int64_t CompileCommandLine(CompileContext& ctx, const ORXValue* text) {
  ctx.poolFill = 0;
  ClearTape(ctx.lineTape);
  SetSourceLine(ctx, text);
  const int64_t blanks = SkipBlanks(ctx);
  return blanks + CompileLineBody(ctx);
}

}  // namespace orx
