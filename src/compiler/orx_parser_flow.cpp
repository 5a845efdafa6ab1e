// orx_parser_flow.cpp - arguments of DO, GOTO and XECUTE, and the value of QUIT.
//
// Code shapes (postfix; the code of the operands precedes the opcode):
//   DO target(actuals)        call target (C7), actual list (C6 n), 0A
//   DO target(actuals):cond   call target, actual list, condition, 0B
//   DO entryref[:cond]        entry reference (C8), [condition], 0A or 0B
//   GOTO entryref[:cond]      entry reference (C8), [condition], E8 or E9
//   XECUTE text[:cond]        text, CF; or text, condition, D9 CF
//   QUIT value                value, E1
//   DO/GOTO/XECUTE/QUIT @atom alone: value of the atom, FE 4C / FE 39 / FE 33 / FE 68
// The postcondition of a DO is evaluated after its actual parameters have
// been pushed: the byte order is target, parameters, condition, opcode.
//
// Invariants: an answer of 0 leaves the source position, the tape position
// and the tape length as on entry. GOTO never answers 0: an argument that is
// not an entry reference raises SYNTAX "GOTO" itself. The QUIT value raises
// for every failure. Raises carry the whole source line and restore nothing
// (except GOTO's, which restores first).
//
// Callers: the DO, GOTO, XECUTE and QUIT command compilers, and the
// interpreter when it compiles the text of an indirect argument (direct
// mode). Job thread only.
#include "compiler/orx_parser_flow.h"

#include "core/orx_char_class.h"
#include "compiler/orx_opcodes.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/rt_op_lenta.h"
#include "rt_error.h"

namespace orx {

namespace {

// "@" and an atom forming the whole argument: emits the atom's value and the
// run-time compile opcode `op`. False, with the position and the tape as on
// entry, when the text is not of that form; *atomCompiled then says whether
// an atom followed the "@" at all.
bool ParseIndirectArgument(CompileContext& ctx, OpFe op, bool* atomCompiled) {
  *atomCompiled = false;
  if (!AtChar(ctx, '@')) return false;
  const ParseCheckpoint entry(ctx);
  ++ctx.sourcePosition;
  if (ParseAtom(ctx) < 1) {
    entry.Restore();
    return false;
  }
  *atomCompiled = true;
  if (!AtArgumentEnd(ctx)) {
    entry.Restore();
    return false;
  }
  EmitOpFe(ctx.lineTape, op);
  return true;
}

// ":" and a condition when a ":" follows. Answers 1 when a condition
// compiled, 0 when there is no ":", -1 when the condition does not compile
// (the position is then the caller's to restore).
int ParseArgumentCondition(CompileContext& ctx) {
  if (!TakeChar(ctx, ':')) return 0;
  return ParseExpression(ctx) > 0 ? 1 : -1;
}

}  // namespace

int64_t ParseDoArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  bool atom = false;
  if (ParseIndirectArgument(ctx, OpFe::DoIndirect, &atom)) return entry.Consumed();

  // A call target with an actual list.
  if (ParseCallTarget(ctx) > 0 && AtChar(ctx, '(')) {
    int32_t count = 0;
    if (ParseActualList(ctx, &count) > 0) {
      const int condition = ParseArgumentCondition(ctx);
      if (condition >= 0) {
        EmitOp(ctx.lineTape, condition > 0 ? Op::DoEntryRefIf : Op::DoEntryRef);
        return entry.Consumed();
      }
    }
  }
  entry.Restore();

  // An entry reference (label, offset, routine) without actual list.
  if (ParseEntryRef(ctx) < 1) return entry.Reject(0);
  const int condition = ParseArgumentCondition(ctx);
  if (condition < 0) return entry.Reject(0);
  EmitOp(ctx.lineTape, condition > 0 ? Op::DoEntryRefIf : Op::DoEntryRef);
  return entry.Consumed();
}

int64_t ParseGotoArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  bool atom = false;
  if (ParseIndirectArgument(ctx, OpFe::GotoIndirect, &atom)) return entry.Consumed();

  int condition = -1;
  if (ParseEntryRef(ctx) > 0) condition = ParseArgumentCondition(ctx);
  if (condition < 0) {
    entry.Restore();
    throw RaiseSyntaxError(ZErrorCode::Syntax, place::SyntaxGotoArgument, "GOTO", ctx.sourceLine);
  }
  EmitOp(ctx.lineTape, condition > 0 ? Op::GotoIf : Op::Goto);
  return entry.Consumed();
}

int64_t ParseXecuteArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  bool atom = false;
  if (ParseIndirectArgument(ctx, OpFe::XecuteIndirect, &atom)) return entry.Consumed();
  if (AtChar(ctx, '@') && !atom) return entry.Reject(0);

  if (ParseExpression(ctx) < 1) return entry.Reject(0);
  const int condition = ParseArgumentCondition(ctx);
  if (condition < 0) return entry.Reject(0);
  if (condition > 0) EmitOp(ctx.lineTape, Op::OnlyIfTrue);
  EmitOp(ctx.lineTape, Op::Xecute);
  return entry.Consumed();
}

int64_t ParseQuitValue(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (TakeChar(ctx, '@')) {
    if (ParseAtom(ctx) < 1) {
      throw RaiseSyntaxError(ZErrorCode::Syntax, place::SyntaxQuitIndirectionNoAtom,
                             "QUIT ARGUMENT", ctx.sourceLine);
    }
    // Whatever follows the atom, except subscript indirection, is the line
    // compiler's.
    if (!AtChar(ctx, '@')) {
      EmitOpFe(ctx.lineTape, OpFe::QuitIndirect);
      return entry.Consumed();
    }
    entry.Restore();
  }
  if (ParseExpression(ctx) < 1) {
    throw RaiseSyntaxError(ZErrorCode::Syntax, place::SyntaxQuitNotExpression, "QUIT",
                           ctx.sourceLine);
  }
  // QUIT takes one value, not a list.
  if (CharsLeft(ctx) > 0 && !AtBlank(ctx)) {
    throw RaiseSyntaxError(ZErrorCode::Syntax, place::SyntaxQuitNotAlone, "QUIT", ctx.sourceLine);
  }
  EmitOp(ctx.lineTape, Op::QuitValue);
  return entry.Consumed();
}

}  // namespace orx
