// orx_parser_break.cpp - arguments of BREAK, CLOSE, HANG, IF and JOB, and the device-parameter list shared with OPEN and USE.
//
// Grammar of this file (each rule compiles one argument, never its comma):
//   indirection  := "@" atom   (followed by end of line, "," or a blank)
//   break        := indirection | expr { ":" expr }          (1 to 64)
//   close        := indirection | expr [ ":" deviceparams ]
//   hang, if     := indirection | expr
//   job          := indirection | entryref [ ":" [jobparams] [ ":" timeout ] ]
//   deviceparams := param | "(" [param] { ":" [param] } ")"
//   param        := "/" name [ "=" expr ] | expr
//   jobparams    := expr | "(" [expr] { ":" [expr] } ")"    (1 to 255)
//
// Invariants:
//   - a device parameter always leaves exactly two pushes, keyword then
//     value, so the handlers of CLOSE, OPEN and USE pop 2n values;
//   - a negative answer restores source position, tape position and tape
//     length (ParseCheckpoint); only BREAK's 65th expression raises here,
//     everything else raised comes from the expression, reference and
//     emitter layers and restores nothing.
//
// Callers: the command compilers, and the interpreter compiling an indirect
// argument at run time (direct mode). Job thread only.
#include "compiler/orx_parser_break.h"

#include "core/orx_char_class.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/orx_parser_utils.h"
#include "rt_error.h"

namespace orx {

namespace {

// BREAK takes at most this many colon-separated expressions.
constexpr int32_t kMaxBreakExpressions = 64;
// A job parameter list has at most this many positions.
constexpr int32_t kMaxJobParameters = 255;

// One device parameter with its two pushes; -1 (restored) when there is none.
int64_t ParseDeviceParameter(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (TakeChar(ctx, '/')) {
    const int64_t nameLength = ScanName(ctx.sourcePosition, CharsLeft(ctx));
    if (nameLength < 1) return entry.Reject(-1);
    EmitName(ctx, ctx.sourcePosition, static_cast<size_t>(nameLength), kStringConstantOps);
    ctx.sourcePosition += nameLength;
    if (TakeChar(ctx, '=')) {
      if (ParseExpression(ctx) < 1) return entry.Reject(-1);
    } else {
      EmitOp(ctx.lineTape, Op::PushNull);
    }
    return entry.Consumed();
  }
  // A positional parameter: no keyword.
  EmitOp(ctx.lineTape, Op::PushNull);
  if (ParseExpression(ctx) < 1) return entry.Reject(-1);
  return entry.Consumed();
}

// Job parameters: one expression, or "(" up to 255 colon-separated
// positions ")" where an empty one is a null. Stores their number; -1
// (restored, *count 0) when there are none.
int64_t ParseJobParameters(CompileContext& ctx, int32_t* count) {
  *count = 0;
  const ParseCheckpoint entry(ctx);
  if (ParseExpression(ctx) >= 1) {
    *count = 1;
    return entry.Consumed();
  }
  if (!TakeChar(ctx, '(')) return entry.Reject(-1);
  int32_t positions = 0;
  for (;;) {
    if (ParseExpression(ctx) < 1) EmitOp(ctx.lineTape, Op::PushNull);
    ++positions;
    if (TakeChar(ctx, ')')) break;
    if (positions == kMaxJobParameters || !TakeChar(ctx, ':')) return entry.Reject(-1);
  }
  *count = positions;
  return entry.Consumed();
}

// An entry reference for JOB: a call target with its actual parameter list
// as DO reads it, else a plain entry reference; 0 (restored) when neither.
int64_t ParseJobEntryRef(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (ParseCallTarget(ctx) >= 1 && Peek(ctx) == '(') {
    int32_t actuals = 0;
    if (ParseActualList(ctx, &actuals) >= 1) return entry.Consumed();
  }
  entry.Restore();
  if (ParseEntryRef(ctx) >= 1) return entry.Consumed();
  return entry.Reject(0);
}

// The arguments that are one expression and one opcode (HANG, IF).
int64_t ParseSingleExpressionArgument(CompileContext& ctx, OpFe indirectOp, Op op) {
  const int64_t indirect = ParseArgumentIndirection(ctx, indirectOp);
  if (indirect > 0) return indirect;
  if (indirect < 0) return 0;
  const ParseCheckpoint entry(ctx);
  if (ParseExpression(ctx) < 1) return entry.Reject(0);
  EmitOp(ctx.lineTape, op);
  return entry.Consumed();
}

}  // namespace

int64_t ParseArgumentIndirection(CompileContext& ctx, OpFe indirectOp) {
  if (Peek(ctx) != '@') return 0;
  const ParseCheckpoint entry(ctx);
  ++ctx.sourcePosition;
  if (ParseAtom(ctx) < 1) return entry.Reject(-1);
  // Only an atom that ends the argument makes the whole argument indirect;
  // BREAK @a:b and IF @x>1 are name indirection inside an expression.
  if (CharsLeft(ctx) > 0) {
    const uint8_t next = ctx.sourcePosition[0];
    if (next != ',' && !HasCharClass(next, kClassBlank)) return entry.Reject(0);
  }
  EmitOpFe(ctx.lineTape, indirectOp);
  return entry.Consumed();
}

int64_t ParseDeviceParameters(CompileContext& ctx, int32_t* count) {
  *count = 0;
  const ParseCheckpoint entry(ctx);
  if (ParseDeviceParameter(ctx) >= 1) {
    *count = 1;
    return entry.Consumed();
  }
  if (!TakeChar(ctx, '(')) return entry.Reject(-1);
  int32_t positions = 0;
  for (;;) {
    // A position with no parameter, as in (:x), is a keyword-less null.
    if (ParseDeviceParameter(ctx) < 1) {
      EmitOp(ctx.lineTape, Op::PushNull);
      EmitOp(ctx.lineTape, Op::PushNull);
    }
    ++positions;
    if (TakeChar(ctx, ')')) break;
    if (!TakeChar(ctx, ':')) return entry.Reject(-1);
  }
  *count = positions;
  return entry.Consumed();
}

int64_t ParseBreakArgument(CompileContext& ctx) {
  const int64_t indirect = ParseArgumentIndirection(ctx, OpFe::BreakIndirect);
  if (indirect > 0) return indirect;
  if (indirect < 0) return 0;
  const ParseCheckpoint entry(ctx);
  int32_t expressions = 0;
  for (;;) {
    if (ParseExpression(ctx) < 1) return entry.Reject(0);
    ++expressions;
    if (Peek(ctx) != ':') break;
    if (expressions == kMaxBreakExpressions) {
      throw RaiseZError(ZErrorCode::Syntax, place::BreakTooManyExpressions);
    }
    ++ctx.sourcePosition;
  }
  EmitOpFeU8(ctx.lineTape, OpFe::BreakArgs, static_cast<uint8_t>(expressions));
  return entry.Consumed();
}

int64_t ParseCloseArgument(CompileContext& ctx) {
  const int64_t indirect = ParseArgumentIndirection(ctx, OpFe::CloseIndirect);
  if (indirect > 0) return indirect;
  if (indirect < 0) return 0;
  const ParseCheckpoint entry(ctx);
  if (ParseExpression(ctx) < 1) return entry.Reject(0);
  int32_t parameters = 0;
  if (TakeChar(ctx, ':')) {
    if (ParseDeviceParameters(ctx, &parameters) < 1 || parameters > kMaxDeviceParameters) {
      return entry.Reject(0);
    }
  }
  EmitOpU8(ctx.lineTape, Op::Close, static_cast<uint8_t>(parameters));
  return entry.Consumed();
}

int64_t ParseHangArgument(CompileContext& ctx) {
  return ParseSingleExpressionArgument(ctx, OpFe::HangIndirect, Op::Hang);
}

int64_t ParseIfArgument(CompileContext& ctx) {
  return ParseSingleExpressionArgument(ctx, OpFe::IfIndirect, Op::If);
}

int64_t ParseJobArgument(CompileContext& ctx) {
  const int64_t indirect = ParseArgumentIndirection(ctx, OpFe::JobIndirect);
  if (indirect > 0) return indirect;
  if (indirect < 0) return 0;
  const ParseCheckpoint entry(ctx);
  if (ParseJobEntryRef(ctx) < 1) return entry.Reject(0);

  int32_t parameters = 0;
  if (TakeChar(ctx, ':')) {
    const ParseCheckpoint behindColon(ctx);
    if (ParseJobParameters(ctx, &parameters) < 1) parameters = 0;
    if (TakeChar(ctx, ':')) {
      if (ParseExpression(ctx) < 1) {
        // A timeout that does not compile drops the whole parameter part:
        // the argument ends behind the first colon, without parameters.
        behindColon.Restore();
        parameters = 0;
        EmitOp(ctx.lineTape, Op::PushNull);
      }
    } else {
      EmitOp(ctx.lineTape, Op::PushNull);
    }
  } else {
    EmitOp(ctx.lineTape, Op::PushNull);
  }
  EmitOpU8(ctx.lineTape, Op::Job, static_cast<uint8_t>(parameters));
  return entry.Consumed();
}

}  // namespace orx
