// orx_parser_io.cpp - arguments of READ and WRITE.
//
// Owns the compilers of one READ or WRITE argument, of the runs of format
// items (! # ?expr) and of mnemonic controls (/name or /name(expr,...)).
//
// Code shapes (postfix; the code of a value precedes the opcode using it):
//   !  08        #  07        ?expr  value 06
//   WRITE expr   value 04     WRITE *expr  value 05
//   /name        name 24 00   /name(e1,...,en)  name e1..en 24 n+1
//   READ "text"  constant 04 (a prompt)
//   READ var#len:timeout   reference, length or 6B, timeout or 6B, E6
//   READ *var:timeout      reference, timeout or 6B, E7
//   WRITE @atom  value FE 36          READ @atom  value FE 37
//
// Invariants: an answer of 0 leaves the source position, the tape position
// and the tape length as on entry. The failures that are certain (a format
// character or "*" without its operand, a "/" without a mnemonic control, a
// WRITE argument that is no expression, a READ argument that is neither
// format, prompt nor variable) raise SYNTAX (Z error 2) with the whole source
// line; a raise restores nothing. A tab ends a run of format items.
//
// Callers: the READ and WRITE command compilers, and the interpreter when it
// compiles the text of an indirect argument (direct mode). Job thread only.
#include "compiler/orx_parser_io.h"

#include "core/orx_char_class.h"
#include "compiler/orx_opcodes.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/orx_parser_utils.h"
#include "compiler/rt_op_lenta.h"
#include "rt_error.h"

namespace orx {

namespace {

// A mnemonic control takes 1 to this many argument expressions: the count
// operand of 24 holds one more than their number.
constexpr int32_t kMaxMnemonicArguments = 254;

[[noreturn]] void RaiseArgumentSyntax(const CompileContext& ctx, ErrorPlace where,
                                      const char* construct) {
  throw RaiseSyntaxError(ZErrorCode::Syntax, where, construct, ctx.sourceLine);
}

// The "!" or "#" at the position (the caller has seen which), then the
// format items after it.
void ParseLeadingFormat(CompileContext& ctx) {
  EmitOp(ctx.lineTape, *ctx.sourcePosition == '!' ? Op::WriteNewLine : Op::WriteFormFeed);
  ++ctx.sourcePosition;
  ParseFormatItems(ctx);
}

// The character after "*" or "?" is consumed; the expression behind it
// must compile, else the error of the construct is raised.
void ParseRequiredExpression(CompileContext& ctx, ErrorPlace where, const char* construct) {
  ++ctx.sourcePosition;
  if (ParseExpression(ctx) < 1) RaiseArgumentSyntax(ctx, where, construct);
}

// "#" length and ":" timeout behind a READ variable (6B for each one absent),
// then E6. False when a length or timeout does not compile (the caller
// restores).
bool ParseReadTail(CompileContext& ctx) {
  if (TakeChar(ctx, '#')) {
    if (ParseExpression(ctx) < 1) return false;
  } else {
    EmitOp(ctx.lineTape, Op::PushNull);
  }
  if (TakeChar(ctx, ':')) {
    if (ParseExpression(ctx) < 1) return false;
  } else {
    EmitOp(ctx.lineTape, Op::PushNull);
  }
  EmitOp(ctx.lineTape, Op::ReadVariable);
  return true;
}

// The format items READ and WRITE share, when c begins one: "!" and "#"
// (with any that follow), "/" and a mnemonic, "?" and a tab column; each
// command reports a missing mnemonic or column with its own place and text.
// True when an item was compiled; false for any other c.
struct FormatItemErrors {
  ErrorPlace mnemonic;
  const char* mnemonicText;
  ErrorPlace tab;
  const char* tabText;
};
bool ParseFormatItem(CompileContext& ctx, uint8_t c, const FormatItemErrors& errors) {
  switch (c) {
    case '!':
    case '#':
      ParseLeadingFormat(ctx);
      return true;
    case '/':
      if (ParseMnemonic(ctx) < 1) RaiseArgumentSyntax(ctx, errors.mnemonic, errors.mnemonicText);
      return true;
    case '?':
      ParseRequiredExpression(ctx, errors.tab, errors.tabText);
      EmitOp(ctx.lineTape, Op::WriteTab);
      return true;
    default:
      return false;
  }
}

}  // namespace

int64_t ParseWriteArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  const uint8_t c = CharsLeft(ctx) > 0 ? *ctx.sourcePosition : 0;
  if (ParseFormatItem(ctx, c,
                      {place::SyntaxWriteMnemonic, "WRITE MNEMONIC", place::SyntaxWriteTabNoExpression,
                       "WRITE TAB"})) {
    return entry.Consumed();
  }
  switch (c) {
    case '*':
      ParseRequiredExpression(ctx, place::SyntaxWriteCharNoExpression, "WRITE CHAR");
      EmitOp(ctx.lineTape, Op::WriteChar);
      return entry.Consumed();
    case '@':
      ++ctx.sourcePosition;
      if (ParseAtom(ctx) < 1) return entry.Reject(0);
      if (AtArgumentEnd(ctx)) {
        EmitOpFe(ctx.lineTape, OpFe::WriteIndirect);
        return entry.Consumed();
      }
      // Name or subscript indirection inside a longer expression: the "@"
      // belongs to the expression.
      entry.Restore();
      if (ParseExpression(ctx) < 1) return entry.Reject(0);
      EmitOp(ctx.lineTape, Op::WriteValue);
      return entry.Consumed();
    default:
      if (ParseExpression(ctx) < 1) {
        RaiseArgumentSyntax(ctx, place::SyntaxWriteNotExpression, "WRITE");
      }
      EmitOp(ctx.lineTape, Op::WriteValue);
      return entry.Consumed();
  }
}

int64_t ParseReadArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  const uint8_t c = CharsLeft(ctx) > 0 ? *ctx.sourcePosition : 0;
  if (ParseFormatItem(ctx, c,
                      {place::SyntaxReadMnemonic, "READ MNEMONIC", place::SyntaxReadTabNoExpression,
                       "READ TAB"})) {
    return entry.Consumed();
  }
  switch (c) {
    case '*':
      ++ctx.sourcePosition;
      if (ParseVariableRef(ctx, false) < 1) {
        RaiseArgumentSyntax(ctx, place::SyntaxReadCharNoVariable, "READ CHAR");
      }
      if (TakeChar(ctx, ':')) {
        if (ParseExpression(ctx) < 1) return entry.Reject(0);
      } else {
        EmitOp(ctx.lineTape, Op::PushNull);
      }
      EmitOp(ctx.lineTape, Op::ReadChar);
      return entry.Consumed();
    case '@':
      ++ctx.sourcePosition;
      if (ParseAtom(ctx) < 1) return entry.Reject(0);
      if (AtArgumentEnd(ctx)) {
        EmitOpFe(ctx.lineTape, OpFe::ReadIndirect);
        return entry.Consumed();
      }
      // A variable named by indirection, with a length or timeout behind it.
      entry.Restore();
      if (ParseVariableRef(ctx, false) < 1) return entry.Reject(0);
      break;
    default:
      // A prompt is a string literal alone; what follows it is not its part.
      if (c == '"' && ParseStringLiteral(ctx) > 0) {
        EmitOp(ctx.lineTape, Op::WriteValue);
        return entry.Consumed();
      }
      if (ParseVariableRef(ctx, false) < 1) {
        RaiseArgumentSyntax(ctx, place::SyntaxReadNotVariable, "READ");
      }
      break;
  }
  if (!ParseReadTail(ctx)) return entry.Reject(0);
  return entry.Consumed();
}

int64_t ParseFormatItems(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  while (CharsLeft(ctx) > 0) {
    const uint8_t c = *ctx.sourcePosition;
    if (c == '!') {
      ++ctx.sourcePosition;
      EmitOp(ctx.lineTape, Op::WriteNewLine);
    } else if (c == '#') {
      ++ctx.sourcePosition;
      EmitOp(ctx.lineTape, Op::WriteFormFeed);
    } else if (c == '?') {
      ParseRequiredExpression(ctx, place::SyntaxWriteTabInFormat, "WRITE TAB");
      EmitOp(ctx.lineTape, Op::WriteTab);
      break;  // a tab ends the run
    } else {
      break;
    }
  }
  return entry.Consumed();
}

int64_t ParseMnemonic(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (!TakeChar(ctx, '/')) return 0;
  // ScanName stops at 31 characters: the rest of a longer name stays unread.
  const int64_t nameLength = ScanName(ctx.sourcePosition, CharsLeft(ctx));
  if (nameLength < 1) return entry.Reject(0);
  EmitName(ctx, ctx.sourcePosition, static_cast<size_t>(nameLength), kStringConstantOps);
  ctx.sourcePosition += nameLength;
  if (!TakeChar(ctx, '(')) {
    EmitOpU8(ctx.lineTape, Op::MnemonicControl, 0);
    return entry.Consumed();
  }
  int32_t count = 0;
  if (ParseExpressionList(ctx, &count) < 1 || count < 1 || count > kMaxMnemonicArguments ||
      !TakeChar(ctx, ')')) {
    return entry.Reject(0);
  }
  EmitOpU8(ctx.lineTape, Op::MnemonicControl, static_cast<uint8_t>(count + 1));
  return entry.Consumed();
}

}  // namespace orx
