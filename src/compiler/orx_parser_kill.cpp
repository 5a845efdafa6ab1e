// orx_parser_kill.cpp - arguments of KILL, KVALUE, KSUBSCRIPTS, LOCK, MERGE
// and NEW, the unsubscripted local name of their name lists, and the whole
// KVALUE and KSUBSCRIPTS commands.
//
// Code shapes (postfix; [x] is the code of x):
//   KILL / KVALUE / KSUBSCRIPTS   [atom] FE 4E|FE 6C|FE 70     argument indirection
//                                 [names] 90 n|FE 6B n|FE 6F n (a,b,...), 1..255 names
//                                 [reference] 93|FE 6A|FE 6E   one variable reference
//   LOCK      [atom] FE 9A, or 69 ([lock reference] 6F)... [timeout or 6B] 66|67|68
//   MERGE     [atom] FE 4D, or [target] [source] B1
//   NEW       [atom] FE 4F; [names] 98 n; [name] 9B; [name] [value] 9C;
//             FE 9F / [value] FE A0 ($TEST), FE A7 / [value] FE A8 ($REFERENCE),
//             FE 50 ($ESTACK), FE 53 / [value] FE 54 ($ETRAP)
//   KVALUE, KSUBSCRIPTS commands: [condition] 42 d, then FE 69|FE 6D or the arguments
//
// Invariants: an argument parser compiles exactly one argument and returns
// the characters it consumed, or a value below 1 with the source position,
// the tape position and the tape length as on entry; it consumes neither the
// comma between arguments nor the blank after the list. The parsers are the
// same at compile time and when an argument given by indirection is compiled
// at run time, in both modes. The two command compilers return 0 (restored)
// when the text is not their command and raise SYNTAX for a malformed one.
// Errors of the reference and expression parsers pass through.
//
// Callers: the line compiler and the command compilers; the interpreter's
// run-time compile of indirect arguments. Job thread only.
#include "compiler/orx_parser_kill.h"

#include "core/orx_char_class.h"
#include "compiler/orx_opcodes.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/orx_parser_utils.h"
#include "compiler/rt_op_lenta.h"
#include "rt_error.h"

namespace orx {

namespace {

// An exclusive name list and the count operand of its opcode hold at most
// this many names.
constexpr int32_t kMaxExclusiveNames = 255;

enum class IndirectAnswer {
  Compiled,   // "@" atom and the command's opcode emitted
  NotAtom,    // "@" without a readable atom: the argument fails (restored)
  NotWhole,   // no "@", or the atom is followed by more text (restored)
};

// Argument indirection: "@" and an atom followed by the end of the line, a
// comma or a blank compile to the atom's code and `op`.
IndirectAnswer ParseArgumentIndirection(CompileContext& ctx, OpFe op) {
  if (!AtChar(ctx, '@')) return IndirectAnswer::NotWhole;
  const ParseCheckpoint entry(ctx);
  ++ctx.sourcePosition;
  if (ParseAtom(ctx) < 1) {
    entry.Restore();
    return IndirectAnswer::NotAtom;
  }
  if (!AtArgumentEnd(ctx)) {
    entry.Restore();
    return IndirectAnswer::NotWhole;
  }
  EmitOpFe(ctx.lineTape, op);
  return IndirectAnswer::Compiled;
}

// "(" names ")" with at least 3 characters left at the "(": the names'
// code, then the opcode (from `emit`) with their count. -1 (restored) when
// there is no such list, a name fails, the 256th name is met or ")" is
// missing.
template <typename EmitCount>
int64_t ParseExclusiveNames(CompileContext& ctx, EmitCount emit) {
  if (CharsLeft(ctx) < 3 || !AtChar(ctx, '(')) return -1;
  const ParseCheckpoint entry(ctx);
  ++ctx.sourcePosition;
  int32_t count = 0;
  for (;;) {
    if (count == kMaxExclusiveNames) return entry.Reject(-1);
    if (ParseLocalName(ctx) < 1) return entry.Reject(-1);
    ++count;
    if (TakeChar(ctx, ',')) continue;
    if (TakeChar(ctx, ')')) break;
    return entry.Reject(-1);
  }
  emit(static_cast<uint8_t>(count));
  return entry.Consumed();
}

// The opcodes of one member of the KILL family.
struct KillOpcodes {
  OpFe indirect;
  void (*emitExclusive)(OpTape& tape, uint8_t count);
  void (*emitSingle)(OpTape& tape);
};

constexpr KillOpcodes kKillOps{
    OpFe::KillIndirect, [](OpTape& t, uint8_t n) { EmitOpU8(t, Op::KillExclusive, n); },
    [](OpTape& t) { EmitOp(t, Op::Kill); }};
constexpr KillOpcodes kKvalueOps{
    OpFe::KValueIndirect, [](OpTape& t, uint8_t n) { EmitOpFeU8(t, OpFe::KValueExclusive, n); },
    [](OpTape& t) { EmitOpFe(t, OpFe::KValue); }};
constexpr KillOpcodes kKsubscriptsOps{
    OpFe::KSubscriptsIndirect,
    [](OpTape& t, uint8_t n) { EmitOpFeU8(t, OpFe::KSubscriptsExclusive, n); },
    [](OpTape& t) { EmitOpFe(t, OpFe::KSubscripts); }};

// KILL, KVALUE and KSUBSCRIPTS arguments share one shape.
int64_t ParseKillFamilyArgument(CompileContext& ctx, const KillOpcodes& ops) {
  const ParseCheckpoint entry(ctx);
  switch (ParseArgumentIndirection(ctx, ops.indirect)) {
    case IndirectAnswer::Compiled: return entry.Consumed();
    case IndirectAnswer::NotAtom: return -1;
    case IndirectAnswer::NotWhole: break;
  }
  if (CharsLeft(ctx) >= 3 && AtChar(ctx, '(')) {
    const int64_t n =
        ParseExclusiveNames(ctx, [&](uint8_t count) { ops.emitExclusive(ctx.lineTape, count); });
    return n > 0 ? n : entry.Reject(-1);
  }
  if (ParseVariableRef(ctx, false) < 1) return entry.Reject(-1);
  ops.emitSingle(ctx.lineTape);
  return entry.Consumed();
}

// One lock reference followed by 6F: a local reference, a global reference
// that is not naked, or name indirection. False when none can be read (the
// caller restores).
bool ParseLockReference(CompileContext& ctx) {
  if (CharsLeft(ctx) < 1) return false;
  bool read = ParseLocalOrIndirect(ctx, false) > 0;
  if (!read) {
    // "^(" is a naked reference and "^$" a structured system variable:
    // neither is a lock reference, and neither may reach the global parser,
    // which would take "^(" for a global without a name.
    const bool naked = CharsLeft(ctx) >= 2 && ctx.sourcePosition[0] == '^' &&
                       ctx.sourcePosition[1] == '(';
    read = !naked && ParseReference(ctx, false) > 0;
  }
  if (!read) return false;
  EmitOp(ctx.lineTape, Op::PushLockRefMark);
  return true;
}

// The command word, or 0 when it is not there.
int64_t MatchCommandWord(const CompileContext& ctx, const char* word, int64_t wordLength,
                         const char* abbreviation, int64_t abbreviationLength) {
  const int64_t n = MatchKeyword(ctx.sourcePosition, CharsLeft(ctx), word, wordLength,
                                 abbreviation, abbreviationLength);
  return n > 0 ? n : 0;
}

// What tells KVALUE and KSUBSCRIPTS apart.
struct KCommand {
  const char* word;
  int64_t wordLength;
  const char* abbreviation;
  int64_t abbreviationLength;
  OpFe argumentless;
  int64_t (*parseArgument)(CompileContext&);
  ErrorPlace notBlank;
  ErrorPlace badArgument;
};

// The shape shared by the KVALUE and KSUBSCRIPTS compilers: the word, the
// optional postconditional, then the argumentless form or the arguments.
int64_t CompileKCommand(CompileContext& ctx, const KCommand& command) {
  const ParseCheckpoint entry(ctx);
  const int64_t word = MatchCommandWord(ctx, command.word, command.wordLength,
                                        command.abbreviation, command.abbreviationLength);
  if (word < 1) return 0;
  ctx.sourcePosition += word;

  bool postconditional = false;
  uint64_t distanceAt = 0;
  if (ParsePostcondition(ctx) > 0) {
    EmitOpU16(ctx.lineTape, Op::PostCondition, 0);
    distanceAt = ctx.lineTape.length - 2;
    postconditional = true;
  }

  bool argumentless = CharsLeft(ctx) < 1;
  if (!argumentless) {
    if (!AtBlank(ctx)) throw RaiseZError(ZErrorCode::Syntax, command.notBlank);
    ++ctx.sourcePosition;
    if (CharsLeft(ctx) < 1 || AtBlank(ctx)) {
      argumentless = true;
    } else if (AtChar(ctx, ';')) {
      --ctx.sourcePosition;  // the blank stays in front of the comment
      argumentless = true;
    }
  }

  if (argumentless) {
    EmitOpFe(ctx.lineTape, command.argumentless);
  } else {
    for (;;) {
      if (command.parseArgument(ctx) < 1) {
        throw RaiseZError(ZErrorCode::Syntax, command.badArgument);
      }
      if (!TakeChar(ctx, ',')) break;  // anything else is the line compiler's
    }
  }

  if (postconditional) {
    const auto distance = static_cast<uint16_t>(ctx.lineTape.length - distanceAt);
    ctx.lineTape.bytes[distanceAt] = static_cast<uint8_t>(distance & 0xFF);
    ctx.lineTape.bytes[distanceAt + 1] = static_cast<uint8_t>(distance >> 8);
  }
  return entry.Consumed();
}

constexpr KCommand kKvalueCommand{"KVALUE", 6, "KV", 2, OpFe::KValueAll, &ParseKvalueArgument,
                                  place::SyntaxKvalueNotBlank, place::SyntaxKvalueArgument};
constexpr KCommand kKsubscriptsCommand{"KSUBSCRIPTS", 11, "KS", 2, OpFe::KSubscriptsAll,
                                       &ParseKsubscriptsArgument, place::SyntaxKsubscriptsNotBlank,
                                       place::SyntaxKsubscriptsArgument};

// The special variables that NEW takes, in the order they are tried.
struct NewSpecial {
  const char* word;
  int64_t wordLength;
  const char* abbreviation;
  int64_t abbreviationLength;
  OpFe plain;
  bool takesValue;
  OpFe withValue;
};

constexpr NewSpecial kNewSpecials[] = {
    {"$TEST", 5, "$T", 2, OpFe::NewTest, true, OpFe::NewTestValue},
    {"$REFERENCE", 10, "$R", 2, OpFe::NewReference, true, OpFe::NewReferenceValue},
    {"$ESTACK", 7, "$ES", 3, OpFe::NewEStack, false, OpFe::NewEStack},
    {"$ETRAP", 6, "$ET", 3, OpFe::NewETrap, true, OpFe::NewETrapValue},
};

}  // namespace

int64_t ParseLocalName(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  const int64_t n = ScanName(ctx.sourcePosition, CharsLeft(ctx));
  if (n > 0) {
    EmitName(ctx, ctx.sourcePosition, static_cast<size_t>(n), kLocalRefOps);
    ctx.sourcePosition += n;
    return n;
  }
  if (!TakeChar(ctx, '@')) return -1;
  if (ParseAtom(ctx) < 1) return entry.Reject(-1);
  EmitOp(ctx.lineTape, Op::LocalNameIndirect);
  return entry.Consumed();
}

int64_t ParseKillArgument(CompileContext& ctx) { return ParseKillFamilyArgument(ctx, kKillOps); }

int64_t ParseKvalueArgument(CompileContext& ctx) {
  return ParseKillFamilyArgument(ctx, kKvalueOps);
}

int64_t ParseKsubscriptsArgument(CompileContext& ctx) {
  return ParseKillFamilyArgument(ctx, kKsubscriptsOps);
}

int64_t ParseLockArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (CharsLeft(ctx) < 1) return -1;

  Op lockOp = Op::Lock;
  if (TakeChar(ctx, '+')) {
    lockOp = Op::LockIncrement;
  } else if (TakeChar(ctx, '-')) {
    lockOp = Op::LockDecrement;
  } else if (AtChar(ctx, '@')) {
    // Argument indirection, unless the atom is followed by ":" (a timeout)
    // or "@" (subscript indirection): then it is a lock reference.
    ++ctx.sourcePosition;
    if (ParseAtom(ctx) < 1) return entry.Reject(-1);
    if (!AtChar(ctx, ':') && !AtChar(ctx, '@')) {
      EmitOpFe(ctx.lineTape, OpFe::LockIndirect);
      return entry.Consumed();
    }
    entry.Restore();
  }
  if (CharsLeft(ctx) < 1) return entry.Reject(-1);

  EmitOp(ctx.lineTape, Op::PushLockListMark);
  if (!ParseLockReference(ctx)) {
    if (!TakeChar(ctx, '(')) return entry.Reject(-1);
    for (;;) {
      if (!ParseLockReference(ctx)) return entry.Reject(-1);
      if (TakeChar(ctx, ',')) continue;
      if (TakeChar(ctx, ')')) break;
      return entry.Reject(-1);
    }
  }

  if (TakeChar(ctx, ':')) {
    if (ParseExpression(ctx) < 1) return entry.Reject(-1);
  } else {
    EmitOp(ctx.lineTape, Op::PushNull);
  }
  EmitOp(ctx.lineTape, lockOp);
  return entry.Consumed();
}

int64_t ParseMergeArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  switch (ParseArgumentIndirection(ctx, OpFe::MergeIndirect)) {
    case IndirectAnswer::Compiled: return entry.Consumed();
    case IndirectAnswer::NotAtom: return -1;
    case IndirectAnswer::NotWhole: break;
  }
  if (ParseVariableRef(ctx, false) < 1) return entry.Reject(-1);
  if (!TakeChar(ctx, '=')) return entry.Reject(-1);
  if (ParseVariableRef(ctx, false) < 1) return entry.Reject(-1);
  EmitOp(ctx.lineTape, Op::Merge);
  return entry.Consumed();
}

int64_t ParseNewArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  switch (ParseArgumentIndirection(ctx, OpFe::NewIndirect)) {
    case IndirectAnswer::Compiled: return entry.Consumed();
    case IndirectAnswer::NotAtom: return -1;
    case IndirectAnswer::NotWhole: break;
  }

  if (CharsLeft(ctx) >= 3 && AtChar(ctx, '(')) {
    const int64_t n = ParseExclusiveNames(
        ctx, [&](uint8_t count) { EmitOpU8(ctx.lineTape, Op::NewExclusive, count); });
    return n > 0 ? n : entry.Reject(-1);
  }

  if (ParseLocalName(ctx) > 0) {
    if (TakeChar(ctx, '=')) {
      if (ParseExpression(ctx) < 1) return entry.Reject(-1);
      EmitOp(ctx.lineTape, Op::NewWithValue);
    } else {
      EmitOp(ctx.lineTape, Op::New);
    }
    return entry.Consumed();
  }

  for (const NewSpecial& special : kNewSpecials) {
    const int64_t n = MatchKeyword(ctx.sourcePosition, CharsLeft(ctx), special.word,
                                   special.wordLength, special.abbreviation,
                                   special.abbreviationLength);
    if (n < 1) continue;
    ctx.sourcePosition += n;
    if (special.takesValue && TakeChar(ctx, '=')) {
      if (ParseExpression(ctx) < 1) return entry.Reject(-1);
      EmitOpFe(ctx.lineTape, special.withValue);
    } else {
      EmitOpFe(ctx.lineTape, special.plain);
    }
    return entry.Consumed();
  }
  return entry.Reject(-1);
}

int64_t CompileKvalueCommand(CompileContext& ctx) { return CompileKCommand(ctx, kKvalueCommand); }

int64_t CompileKsubscriptsCommand(CompileContext& ctx) {
  return CompileKCommand(ctx, kKsubscriptsCommand);
}

}  // namespace orx
