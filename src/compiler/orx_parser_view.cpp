// orx_parser_view.cpp - arguments of the Z commands and VIEW, and
// user-defined Z commands.
//
// Owns one argument parser per built-in Z command (ZPRINT, ZNEW, ZWRITE,
// ZNSPACE, ZZDUMP, ZTRAP) and VIEW, called by the command compilers once per
// argument and by the interpreter for the text of an indirect argument; and
// the compiler of Z commands that programs define themselves, which become
// calls of the label of the command's name in the routine %ZCMD.
//
// Code shapes (postfix; FE xx are second-level opcodes):
//   any argument @atom   atom, then the command's indirection opcode, when the
//                        atom ends the line or is followed by "," or a blank
//   ZPRINT from[:to]     entry reference, entry reference, FE 92 (an absent
//                        "to" is 6B 6B 6B 6B C8)
//   ZNEW name / (a,...)  local name FE 87 / local names FE 89 n
//   ZWRITE reference     variable reference FE 2A
//   ZNSPACE, ZZDUMP,
//   ZTRAP expression     value FE 18 / FE 40 / FE 83
//   VIEW a:b:...         up to 64 values, FE 62 n
//   Zxyz [arg,...]       per argument: name constant, FE 7C, value, C4 C6 01, 0A;
//                        without arguments: name constant, FE 7C, 0A
//
// Invariants: an argument parser either compiles its whole argument or
// answers 0 with the source position, the tape position and the tape length
// as on entry; the only error one raises of its own is the VIEW value limit
// (what it calls may raise: malformed globals, a full tape). The command
// compilers raise SYNTAX for a failing argument with their own detail.
// CompileUserZCommand raises its own SYNTAX "ZCOMMAND".
//
// Job thread only.
#include "compiler/orx_parser_view.h"

#include "core/orx_char_class.h"
#include "compiler/orx_opcodes.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_kill.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/orx_parser_utils.h"
#include "compiler/rt_op_lenta.h"
#include "rt_error.h"

namespace orx {

namespace {

// A parenthesised ZNEW list holds at most this many names (one count byte).
constexpr int32_t kMaxZnewNames = 255;
// One VIEW argument holds at most this many ":"-separated values.
constexpr int32_t kMaxViewValues = 64;

bool AtEnd(const CompileContext& ctx) { return CharsLeft(ctx) < 1; }

enum class Indirection {
  Compiled,     // "@" atom and the indirection opcode are emitted
  NotIndirect,  // no "@", or the atom is followed by more of the argument: nothing emitted
  AtomFailed,   // "@" without an atom behind it: nothing emitted
};

// Argument indirection: "@" and an atom that ends the line or is followed by
// "," or a blank is compiled to the atom's code and `op`, which at run time
// compiles the atom's value as the command's arguments. In every other case
// the position and the tape are as on entry, and "@" is left to the
// argument's own rules (name, label or value indirection).
Indirection CompileArgumentIndirection(CompileContext& ctx, OpFe op) {
  if (!AtChar(ctx, '@')) return Indirection::NotIndirect;
  const ParseCheckpoint entry(ctx);
  ++ctx.sourcePosition;
  if (ParseAtom(ctx) < 1) {
    entry.Restore();
    return Indirection::AtomFailed;
  }
  if (AtEnd(ctx) || AtChar(ctx, ',') || AtBlank(ctx)) {
    EmitOpFe(ctx.lineTape, op);
    return Indirection::Compiled;
  }
  entry.Restore();
  return Indirection::NotIndirect;
}

// The omitted environment and routine of an entry reference, and its closer.
void EmitEntryRefTail(CompileContext& ctx) {
  EmitOp(ctx.lineTape, Op::PushNull);  // no environment
  EmitOp(ctx.lineTape, Op::PushNull);  // no routine
  EmitOp(ctx.lineTape, Op::MakeEntryRefOffset);
}

// The second line reference of ZPRINT after its ":": "+" offset, or a label
// (name, digits or @atom) with an optional "+" offset; it names no routine.
// False when a part does not compile (the caller restores).
bool CompileZprintEnd(CompileContext& ctx) {
  if (TakeChar(ctx, '+')) {
    EmitOp(ctx.lineTape, Op::PushNull);  // no label
    if (ParseExpression(ctx) < 1) return false;
  } else {
    if (ParseLabelRef(ctx) < 1) return false;
    if (TakeChar(ctx, '+')) {
      if (ParseExpression(ctx) < 1) return false;
    } else {
      EmitOp(ctx.lineTape, Op::PushNull);  // no offset
    }
  }
  EmitEntryRefTail(ctx);
  return true;
}

// The shared shape of ZNSPACE, ZZDUMP and ZTRAP: indirection, else one
// expression and the command's opcode.
int64_t ParseValueArgument(CompileContext& ctx, OpFe indirect, OpFe direct) {
  const ParseCheckpoint entry(ctx);
  switch (CompileArgumentIndirection(ctx, indirect)) {
    case Indirection::Compiled: return entry.Consumed();
    case Indirection::AtomFailed: return entry.Reject(0);
    case Indirection::NotIndirect: break;
  }
  if (ParseExpression(ctx) < 1) return entry.Reject(0);
  EmitOpFe(ctx.lineTape, direct);
  return entry.Consumed();
}

// The call of a user-defined Z command: its name, FE 7C (entry reference
// into %ZCMD). The caller adds the actual list, if any, and the DO.
void EmitUserZCall(CompileContext& ctx, const uint8_t* name, int64_t length) {
  EmitName(ctx, name, static_cast<size_t>(length), kStringConstantOps);
  EmitOpFe(ctx.lineTape, OpFe::UserZCommand);
}

[[noreturn]] void RaiseZCommandSyntax(const CompileContext& ctx, ErrorPlace where) {
  throw RaiseSyntaxError(ZErrorCode::Syntax, where, "ZCOMMAND", ctx.sourceLine);
}

}  // namespace

int64_t ParseZprintArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (AtEnd(ctx)) return entry.Reject(0);
  switch (CompileArgumentIndirection(ctx, OpFe::ZPrintIndirect)) {
    case Indirection::Compiled: return entry.Consumed();
    case Indirection::AtomFailed: return entry.Reject(0);
    case Indirection::NotIndirect: break;
  }
  // The first line reference: +offset[^routine], @atom, or an entry reference.
  if (ParseTextArgument(ctx) < 1) return entry.Reject(0);
  if (TakeChar(ctx, ':')) {
    if (!CompileZprintEnd(ctx)) return entry.Reject(0);
  } else {
    // No end line: an empty entry reference.
    EmitOp(ctx.lineTape, Op::PushNull);  // no label
    EmitOp(ctx.lineTape, Op::PushNull);  // no offset
    EmitEntryRefTail(ctx);
  }
  EmitOpFe(ctx.lineTape, OpFe::ZPrintRange);
  return entry.Consumed();
}

int64_t ParseZnewArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  switch (CompileArgumentIndirection(ctx, OpFe::ZNewIndirect)) {
    case Indirection::Compiled: return entry.Consumed();
    case Indirection::AtomFailed: return entry.Reject(0);
    case Indirection::NotIndirect: break;
  }
  if (CharsLeft(ctx) >= 3 && AtChar(ctx, '(')) {
    ++ctx.sourcePosition;
    int32_t names = 0;
    for (;;) {
      if (ParseLocalName(ctx) < 1) return entry.Reject(0);
      if (++names > kMaxZnewNames) return entry.Reject(0);
      if (TakeChar(ctx, ',')) continue;
      if (TakeChar(ctx, ')')) break;
      return entry.Reject(0);
    }
    EmitOpFeU8(ctx.lineTape, OpFe::ZNewList, static_cast<uint8_t>(names));
    return entry.Consumed();
  }
  if (ParseLocalName(ctx) < 1) return entry.Reject(0);
  EmitOpFe(ctx.lineTape, OpFe::ZNew);
  return entry.Consumed();
}

int64_t ParseZwriteArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  switch (CompileArgumentIndirection(ctx, OpFe::ZWriteIndirect)) {
    case Indirection::Compiled: return entry.Consumed();
    case Indirection::AtomFailed: return entry.Reject(0);
    case Indirection::NotIndirect: break;
  }
  // A local (or name indirection), else a global, else a structured system
  // variable, each in reference form.
  if (ParseVariableRef(ctx, false) < 1) return entry.Reject(0);
  EmitOpFe(ctx.lineTape, OpFe::ZWriteRef);
  return entry.Consumed();
}

int64_t ParseZnspaceArgument(CompileContext& ctx) {
  return ParseValueArgument(ctx, OpFe::ZNspaceIndirect, OpFe::ZNspace);
}

int64_t ParseZzdumpArgument(CompileContext& ctx) {
  return ParseValueArgument(ctx, OpFe::ZzDumpIndirect, OpFe::ZzDump);
}

int64_t ParseZtrapArgument(CompileContext& ctx) {
  return ParseValueArgument(ctx, OpFe::ZTrapIndirect, OpFe::ZTrap);
}

int64_t ParseViewArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  // An "@" without an atom is not refused here: the values' own rules decide.
  if (CompileArgumentIndirection(ctx, OpFe::ViewIndirect) == Indirection::Compiled) {
    return entry.Consumed();
  }
  int32_t values = 0;
  for (;;) {
    if (ParseExpression(ctx) < 1) return entry.Reject(0);
    ++values;
    if (!AtChar(ctx, ':')) break;
    if (values == kMaxViewValues) {
      throw RaiseZError(ZErrorCode::Syntax, place::ViewTooManyExpressions);
    }
    ++ctx.sourcePosition;  // the ":"
  }
  EmitOpFeU8(ctx.lineTape, OpFe::ViewCommand, static_cast<uint8_t>(values));
  return entry.Consumed();
}

int64_t CompileUserZCommand(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  const uint8_t* name = ctx.sourcePosition;
  const int64_t nameLength = ScanName(name, CharsLeft(ctx));
  if (nameLength < 1 || (name[0] != 'Z' && name[0] != 'z')) return entry.Reject(0);
  ctx.sourcePosition += nameLength;

  // The postconditional: its condition, then 42 and the distance to the end
  // of the command, written when the command is complete. A ":" without a
  // condition stays and is refused below as a character that is not a blank.
  uint64_t conditionOperand = 0;
  const bool conditional = ParsePostcondition(ctx) > 0;
  if (conditional) {
    EmitOpU16(ctx.lineTape, Op::PostCondition, 0);
    conditionOperand = ctx.lineTape.length - 2;
  }

  const bool argumentless =
      AtEnd(ctx) ||
      (AtBlank(ctx) && (CharsLeft(ctx) == 1 ||
                        HasCharClass(ctx.sourcePosition[1], kClassBlank) ||
                        ctx.sourcePosition[1] == ';'));
  if (argumentless) {
    // A blank behind the word stays for the line compiler.
    EmitUserZCall(ctx, name, nameLength);
    EmitOp(ctx.lineTape, Op::DoEntryRef);
  } else {
    if (!AtBlank(ctx)) RaiseZCommandSyntax(ctx, place::SyntaxUserZCommandNotBlank);
    ++ctx.sourcePosition;  // the blank
    // Each argument is a call of its own with that one value.
    do {
      EmitUserZCall(ctx, name, nameLength);
      if (ParseExpression(ctx) < 1) {
        ctx.sourcePosition = name;
        RaiseZCommandSyntax(ctx, place::SyntaxUserZCommandArgument);
      }
      EmitOp(ctx.lineTape, Op::ActualByValue);
      EmitOpU8(ctx.lineTape, Op::ActualListEnd, 1);
      EmitOp(ctx.lineTape, Op::DoEntryRef);
    } while (TakeChar(ctx, ','));
  }

  if (conditional) {
    const uint64_t distance = ctx.lineTape.length - conditionOperand;
    ctx.lineTape.bytes[conditionOperand] = static_cast<uint8_t>(distance & 0xFF);
    ctx.lineTape.bytes[conditionOperand + 1] = static_cast<uint8_t>(distance >> 8);
  }
  return entry.Consumed();
}

}  // namespace orx
