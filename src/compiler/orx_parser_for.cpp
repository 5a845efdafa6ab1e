// orx_parser_for.cpp - the FOR command, compiled whole.
//
// Code of a FOR with a control variable (postfix, operands little-endian):
//
//     control variable   local reference (1E/1F/E5 [subscripts 23 n]) or atom 20
//     DF n d             n parameters (1..255), d bytes of parameter code
//     parameter code     per parameter its one, two or three expressions and
//                        DC (value), DD (start:increment) or DE (start:increment:limit)
//     body               the rest of the line, compiled by the line compiler
//
// The argumentless FOR is DB alone. FOR has no postconditional: a ":" after
// the word is a character that is not a blank.
//
// Invariants: the header is emitted with zero operands as soon as the "="
// is read and patched once the parameter list is complete, so the count and
// the length always describe the code that follows them. The function stops
// behind the last parameter; what follows it (blank, end of line, anything
// else) is the line compiler's to judge.
//
// Caller: the line compiler, at a command word. Job thread only.
#include "compiler/orx_parser_for.h"

#include "core/orx_char_class.h"
#include "compiler/orx_opcodes.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/orx_parser_utils.h"
#include "compiler/rt_op_lenta.h"
#include "rt_error.h"

namespace orx {

namespace {

// One FOR carries at most this many parameters (the count is one byte).
constexpr int32_t kMaxForParameters = 255;
// The parameter code length must fit the 16-bit operand of the header.
constexpr uint64_t kMaxForParameterCode = 65535;

bool AtEnd(const CompileContext& ctx) { return CharsLeft(ctx) < 1; }

[[noreturn]] void RaiseForSyntax(const CompileContext& ctx, ErrorPlace where, const char* detail) {
  throw RaiseSyntaxError(ZErrorCode::Syntax, where, detail, ctx.sourceLine);
}

// One FOR parameter: start[:increment[:limit]] and its closing opcode.
// False when one of its expressions does not compile.
bool CompileForParameter(CompileContext& ctx) {
  int expressions = 0;
  for (;;) {
    if (ParseExpression(ctx) < 1) return false;
    ++expressions;
    if (expressions == 3 || !AtChar(ctx, ':')) break;
    ++ctx.sourcePosition;  // the ":"
  }
  const Op closer = expressions == 1   ? Op::ForValue
                    : expressions == 2 ? Op::ForStartStep
                                       : Op::ForStartStepLimit;
  EmitOp(ctx.lineTape, closer);
  return true;
}

}  // namespace

int64_t CompileForCommand(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  const int64_t word = MatchKeyword(ctx.sourcePosition, CharsLeft(ctx), "FOR", 3, "F", 1);
  if (word < 1) return entry.Reject(0);
  ctx.sourcePosition += word;

  if (AtEnd(ctx)) {
    EmitOp(ctx.lineTape, Op::ForNoArgument);
    return entry.Consumed();
  }
  if (!AtBlank(ctx)) RaiseForSyntax(ctx, place::SyntaxForNotBlank, "FOR");
  ++ctx.sourcePosition;  // the blank
  if (AtEnd(ctx) || AtBlank(ctx)) {
    // A second blank is left for the line compiler: a command follows it.
    EmitOp(ctx.lineTape, Op::ForNoArgument);
    return entry.Consumed();
  }
  if (AtChar(ctx, ';')) {
    // The blank stays in front of the comment for the line compiler.
    --ctx.sourcePosition;
    EmitOp(ctx.lineTape, Op::ForNoArgument);
    return entry.Consumed();
  }

  // The control variable: a local, with or without subscripts, or @atom.
  // A global is no control variable.
  if (ParseLocalOrIndirect(ctx, false) < 1 || !AtChar(ctx, '=')) {
    RaiseForSyntax(ctx, place::SyntaxForArgument, "FOR");
  }
  ++ctx.sourcePosition;  // the "="

  EmitOpU8U16(ctx.lineTape, Op::ForHeader, 0, 0);
  const uint64_t codeStart = ctx.lineTape.length;
  const uint64_t operandAt = codeStart - 3;

  int32_t parameters = 0;
  for (;;) {
    if (!CompileForParameter(ctx)) RaiseForSyntax(ctx, place::SyntaxForArgument, "FOR");
    ++parameters;
    if (!AtChar(ctx, ',')) break;
    ++ctx.sourcePosition;  // the ","
  }

  if (parameters > kMaxForParameters) {
    RaiseForSyntax(ctx, place::ForTooManyParameters, "FOR ARGUMENT LIMIT");
  }
  const uint64_t codeLength = ctx.lineTape.length - codeStart;
  if (codeLength > kMaxForParameterCode) {
    RaiseForSyntax(ctx, place::ForParameterCodeTooLong, "FOR ARGUMENT LIMIT");
  }
  ctx.lineTape.bytes[operandAt] = static_cast<uint8_t>(parameters);
  ctx.lineTape.bytes[operandAt + 1] = static_cast<uint8_t>(codeLength & 0xFF);
  ctx.lineTape.bytes[operandAt + 2] = static_cast<uint8_t>(codeLength >> 8);
  return entry.Consumed();
}

}  // namespace orx
