// orx_parser_ref.cpp - variable and entry references.
//
// Owns the parsers of the names of data and of code: locals (with their
// value form), globals (plain, naked, extended with an environment),
// structured system variables, name indirection and subscripts; entry
// references (label, offset, routine, environment) with their actual
// parameter lists, extrinsic calls and calls of user-defined $Z functions.
//
// Code shapes (postfix; names as typed, case kept):
//   local          1E/1F/E5 name [subscripts 23 n]  or, as a value, ED/EE/EF name
//   global         A0/A1/E2 name [subscripts 23 n]
//   extended       environment code, A2/A3/E3 name [subscripts 23 n]
//   naked          9F subscripts 23 n
//   indirect       atom 20, or name atom 20 subscripts 21 n
//   SSVN           7C/7D/E4 name subscripts 23 n, or FE A9 for an unknown name
//   call target    label, environment, routine, C7
//   entry ref      label, offset, environment, routine, C8 (6B for each omitted part)
//   actual list    one value (C4), name (C5), indirect name (C9 C5) or omission (C3)
//                  per parameter, then C6 n
//
// Invariants: every parse function returns the characters consumed or its
// negative answer with the source position, the tape position and the tape
// length as on entry. Malformed globals raise SYNTAX (and Z error 41 past 62
// subscripts) from the orx_parser_utils places with the whole line; every
// other malformed form is an answer, and the calling parser raises its own
// SYNTAX. A count that the one-byte operand of 23 or 21 cannot hold makes the
// reference malformed. ParseNameAtom counts as a nested operand
// (NestedOperand, rt_compile.h): @@@...@( nests through it without ParseAtom.
//
// Callers: the expression, function, special-variable and command parsers.
// Job thread only.
#include "compiler/orx_parser_ref.h"

#include "core/orx_char_class.h"
#include "compiler/orx_opcodes.h"
#include "compiler/orx_parser.h"
#include "compiler/orx_parser_utils.h"
#include "compiler/rt_op_lenta.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

// Globals and structured system variables take at most this many subscripts.
constexpr int32_t kMaxGlobalSubscripts = 62;
// Counts written as one operand byte.
constexpr int32_t kMaxCountOperand = 255;
// An actual list holds at most this many parameters.
constexpr int32_t kMaxActualParameters = 255;

// A name at the position emitted with `ops`; the characters taken (0: none).
int64_t EmitNameAt(CompileContext& ctx, const NameOpcodes& ops) {
  const int64_t n = ScanName(ctx.sourcePosition, CharsLeft(ctx));
  if (n < 1) return 0;
  EmitName(ctx, ctx.sourcePosition, static_cast<size_t>(n), ops);
  ctx.sourcePosition += n;
  return n;
}

// A label at the position emitted as a string constant; the characters
// taken (0: none).
int64_t EmitLabelAt(CompileContext& ctx) {
  const int64_t n = ScanLabel(ctx.sourcePosition, CharsLeft(ctx));
  if (n < 1) return 0;
  EmitName(ctx, ctx.sourcePosition, static_cast<size_t>(n), kStringConstantOps);
  ctx.sourcePosition += n;
  return n;
}

// "(" subscripts ")" at the position (the "(" not yet consumed): emits the
// subscripts' code and returns their count, or -1 when the list or its ")"
// fails (the position is then wherever the failure left it; the caller
// restores).
int32_t ParseSubscriptList(CompileContext& ctx) {
  if (!TakeChar(ctx, '(')) return -1;
  int32_t count = 0;
  if (ParseExpressionList(ctx, &count) < 1) return -1;
  if (!TakeChar(ctx, ')')) return -1;
  return count;
}

// The subscripts of a global, when a "(" follows its name (or the "^" of a
// naked reference). A list that does not compile raises SYNTAX at
// `syntaxPlace`, more than 62 subscripts raise Z error 41 "MAX INDEX" at
// `limitPlace`; both carry the whole line.
void ParseGlobalSubscripts(CompileContext& ctx, ErrorPlace syntaxPlace, ErrorPlace limitPlace) {
  if (!TakeChar(ctx, '(')) return;
  int32_t count = 0;
  if (ParseExpressionList(ctx, &count) < 1 || !AtChar(ctx, ')')) {
    throw RaiseZError(ZErrorCode::Syntax, syntaxPlace, ctx.sourceLine);
  }
  if (count > kMaxGlobalSubscripts) {
    throw RaiseSyntaxError(ZErrorCode::SyntaxIndexLimit, limitPlace, "MAX INDEX", ctx.sourceLine);
  }
  ++ctx.sourcePosition;  // the ")"
  EmitOpU8(ctx.lineTape, Op::AddSubscripts, static_cast<uint8_t>(count));
}

// "@" and an atom; the atom's code is emitted. False (nothing restored) when
// there is no "@" or no atom behind it.
bool ParseIndirectAtom(CompileContext& ctx) {
  if (!TakeChar(ctx, '@')) return false;
  return ParseAtom(ctx) > 0;
}

// The environment of an extended reference after its opening "|" or "[":
// an expression, or an atom when no expression is followed by the closer
// (an expression behind "[" would take the "]" as the follows operator).
// Consumes the closer. False, restored, when neither form is closed.
bool ParseEnvironmentAndCloser(CompileContext& ctx, uint8_t closer) {
  const ParseCheckpoint entry(ctx);
  if (ParseExpression(ctx) > 0 && TakeChar(ctx, closer)) return true;
  entry.Restore();
  if (ParseAtom(ctx) > 0 && TakeChar(ctx, closer)) return true;
  entry.Restore();
  return false;
}

// The names of the structured system variables, full words before the
// abbreviations, in the order they are tried.
struct SsvnWord {
  const char* text;
  int64_t length;
};
constexpr SsvnWord kSsvnWords[] = {
    {"LOCK", 4}, {"DEVICE", 6}, {"GLOBAL", 6}, {"JOB", 3}, {"ROUTINE", 7}, {"ZSYSTEM", 7},
    {"L", 1},    {"D", 1},      {"G", 1},      {"J", 1},   {"R", 1},       {"ZS", 2},
};

// Characters of a known structured-system-variable name at the position
// (case ignored, followed by punctuation, a blank or the end); 0 when none.
int64_t MatchSsvnName(const CompileContext& ctx) {
  for (const SsvnWord& word : kSsvnWords) {
    const int64_t n =
        MatchKeyword(ctx.sourcePosition, CharsLeft(ctx), word.text, word.length, nullptr, 0);
    if (n > 0) return n;
  }
  return 0;
}

// One actual parameter that is not empty: a by-value number, a by-reference
// name (plain or by indirection) or an expression. False when none compiles
// (the position and tape are then the caller's to restore).
bool ParseActualParameter(CompileContext& ctx) {
  if (AtChar(ctx, '.')) {
    // ".5" is a number passed by value, not a name passed by reference.
    const ORXValue* number = nullptr;
    const int64_t digits = ParseNumber(ctx.sourcePosition, CharsLeft(ctx), &number, 1);
    if (digits > 1) {
      EmitConstant(ctx, number);
      ctx.sourcePosition += digits;
      EmitOp(ctx.lineTape, Op::ActualByValue);
      return true;
    }
    ++ctx.sourcePosition;
    if (AtChar(ctx, '@')) {
      if (!ParseIndirectAtom(ctx)) return false;
      EmitOp(ctx.lineTape, Op::ByReferenceIndirect);
    } else if (EmitNameAt(ctx, kStringConstantOps) < 1) {
      return false;
    }
    EmitOp(ctx.lineTape, Op::ActualByReference);
    return true;
  }
  if (ParseExpression(ctx) < 1) return false;
  EmitOp(ctx.lineTape, Op::ActualByValue);
  return true;
}

}  // namespace

int64_t ParseVariableRef(CompileContext& ctx, bool valueForm) {
  if (CharsLeft(ctx) < 1) return -1;
  int64_t n = ParseLocalOrIndirect(ctx, valueForm);
  if (n > 0) return n;
  n = ParseReference(ctx, true);
  if (n > 0) return n;
  n = ParseSsvnRef(ctx);
  if (n > 0) return n;
  return -1;
}

int64_t ParseLocalOrIndirect(CompileContext& ctx, bool valueForm) {
  if (CharsLeft(ctx) < 1) return -1;
  const ParseCheckpoint entry(ctx);
  if (AtChar(ctx, '@')) {
    // The subscripted form @atom@(...) comes first, but it can only be meant
    // when "@(" follows the atom, and a name atom reads exactly as far as an
    // atom where both read (the two differ only in the code of a plain
    // variable and in what they accept). So the atom is read once: without
    // "@(" behind it this is plain indirection, and text nested as
    // @(@(@(...))) is read once per level, not twice.
    const bool atom = ParseIndirectAtom(ctx);
    if (atom && !(Peek(ctx) == '@' && Peek(ctx, 1) == '(')) {
      EmitOp(ctx.lineTape, Op::NameIndirect);
      return entry.Consumed();
    }
    entry.Restore();
    if (!atom) return 0;
  }
  const int64_t n = ParseLocalRef(ctx, valueForm);
  if (n > 0) return n;
  if (!ParseIndirectAtom(ctx)) return entry.Reject(0);
  EmitOp(ctx.lineTape, Op::NameIndirect);
  return entry.Consumed();
}

int64_t ParseLocalRef(CompileContext& ctx, bool valueForm) {
  const ParseCheckpoint entry(ctx);
  const int64_t nameLength = ScanName(ctx.sourcePosition, CharsLeft(ctx));
  if (nameLength > 0) {
    const uint8_t* name = ctx.sourcePosition;
    const bool subscripted = CharsLeft(ctx) - nameLength >= 3 && name[nameLength] == '(';
    if (!subscripted && valueForm) {
      EmitName(ctx, name, static_cast<size_t>(nameLength), kLocalValueOps);
      ctx.sourcePosition += nameLength;
      return entry.Consumed();
    }
    EmitName(ctx, name, static_cast<size_t>(nameLength), kLocalRefOps);
    ctx.sourcePosition += nameLength;
    if (subscripted) {
      const int32_t count = ParseSubscriptList(ctx);
      if (count < 1 || count > kMaxCountOperand) return entry.Reject(-1);
      EmitOpU8(ctx.lineTape, Op::AddSubscripts, static_cast<uint8_t>(count));
    }
    return entry.Consumed();
  }
  // @name@(subscripts)
  if (CharsLeft(ctx) < 4 || !TakeChar(ctx, '@')) return entry.Reject(-1);
  if (ParseNameAtom(ctx) < 1) return entry.Reject(-1);
  if (CharsLeft(ctx) < 4 || ctx.sourcePosition[0] != '@' || ctx.sourcePosition[1] != '(') {
    return entry.Reject(-1);
  }
  ++ctx.sourcePosition;
  EmitOp(ctx.lineTape, Op::NameIndirect);
  const int32_t count = ParseSubscriptList(ctx);
  if (count < 1 || count > kMaxCountOperand) return entry.Reject(-1);
  EmitOpU8(ctx.lineTape, Op::AddIndirectSubscripts, static_cast<uint8_t>(count));
  return entry.Consumed();
}

int64_t ParseGlobalOrIndirect(CompileContext& ctx, bool nakedAllowed) {
  const int64_t n = ParseReference(ctx, nakedAllowed);
  if (n > 0) return n;
  const ParseCheckpoint entry(ctx);
  if (!ParseIndirectAtom(ctx)) return entry.Reject(-1);
  EmitOp(ctx.lineTape, Op::NameIndirect);
  return entry.Consumed();
}

int64_t ParseReference(CompileContext& ctx, bool nakedAllowed) {
  const ParseCheckpoint entry(ctx);
  if (!AtChar(ctx, '^')) return -1;
  if (CharsLeft(ctx) >= 2 && ctx.sourcePosition[1] == '$') return -1;
  ++ctx.sourcePosition;

  if (nakedAllowed && AtChar(ctx, '(')) {
    EmitOp(ctx.lineTape, Op::PushNakedRef);
    ParseGlobalSubscripts(ctx, place::SyntaxNakedNoSubscripts, place::NakedRefMaxIndex);
    return entry.Consumed();
  }

  if (AtChar(ctx, '|') || AtChar(ctx, '[')) {
    const uint8_t closer = *ctx.sourcePosition == '|' ? '|' : ']';
    const bool bar = closer == '|';
    ++ctx.sourcePosition;
    const ParseCheckpoint environment(ctx);
    bool read = bar && ParseExpression(ctx) > 0;
    if (!read) {
      environment.Restore();
      read = ParseAtom(ctx) > 0;
    }
    if (!read) {
      throw RaiseSyntaxError(ZErrorCode::Syntax, place::SyntaxExtendedGlobalNoEnvironment,
                             "DATABASE NAME", ctx.sourceLine);
    }
    if (!TakeChar(ctx, closer)) {
      throw RaiseSyntaxError(ZErrorCode::Syntax, place::SyntaxExtendedGlobalNoDelimiter,
                             "DATABASE NAME", ctx.sourceLine);
    }
    if (EmitNameAt(ctx, kEnvGlobalRefOps) < 1) {
      throw RaiseSyntaxError(ZErrorCode::Syntax, place::SyntaxExtendedGlobalNoName, "NAME",
                             ctx.sourceLine);
    }
    ParseGlobalSubscripts(ctx, place::SyntaxExtendedGlobalSubscripts,
                          place::ExtendedGlobalMaxIndex);
    return entry.Consumed();
  }

  if (EmitNameAt(ctx, kGlobalRefOps) < 1) {
    throw RaiseSyntaxError(ZErrorCode::Syntax, place::SyntaxGlobalNoName, "NAME", ctx.sourceLine);
  }
  ParseGlobalSubscripts(ctx, place::SyntaxGlobalSubscripts, place::GlobalMaxIndex);
  return entry.Consumed();
}

int64_t ParseSsvnRef(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (CharsLeft(ctx) < 6 || ctx.sourcePosition[0] != '^' || ctx.sourcePosition[1] != '$') {
    return -1;
  }
  ctx.sourcePosition += 2;
  const int64_t known = MatchSsvnName(ctx);
  if (known > 0) {
    EmitName(ctx, ctx.sourcePosition, static_cast<size_t>(known), kSsvnNameOps);
    ctx.sourcePosition += known;
    const int32_t count = ParseSubscriptList(ctx);
    if (count < 1 || count > kMaxGlobalSubscripts) return entry.Reject(-1);
    EmitOpU8(ctx.lineTape, Op::AddSubscripts, static_cast<uint8_t>(count));
    return entry.Consumed();
  }
  // Any other name compiles to the error it raises when run; the code of
  // its subscripts is dropped.
  const int64_t other = ScanName(ctx.sourcePosition, CharsLeft(ctx));
  if (other < 1) return entry.Reject(-1);
  ctx.sourcePosition += other;
  const int32_t count = ParseSubscriptList(ctx);
  if (count < 1 || count > kMaxGlobalSubscripts) return entry.Reject(-1);
  ctx.lineTape.length = entry.tapeLength();
  EmitOpFe(ctx.lineTape, OpFe::RaiseSsvnName);
  return entry.Consumed();
}

int64_t ParseNameAtom(CompileContext& ctx) {
  // @@@...@(...) nests here without passing ParseAtom.
  const NestedOperand level(ctx);
  int64_t n = ParseLocalRef(ctx, false);
  if (n > 0) return n;
  n = ParseReference(ctx, true);
  if (n > 0) return n;
  n = ParsePrimary(ctx);
  if (n > 0) return n;
  return -1;
}

int64_t ParseLabelRef(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (AtChar(ctx, '@')) {
    if (!ParseIndirectAtom(ctx)) return entry.Reject(0);
    EmitOp(ctx.lineTape, Op::LabelIndirect);
    return entry.Consumed();
  }
  if (EmitLabelAt(ctx) < 1) return entry.Reject(0);
  return entry.Consumed();
}

int64_t ParseRoutineRef(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (AtChar(ctx, '|') || AtChar(ctx, '[')) {
    const uint8_t closer = *ctx.sourcePosition == '|' ? '|' : ']';
    ++ctx.sourcePosition;
    if (!ParseEnvironmentAndCloser(ctx, closer)) return entry.Reject(-1);
    if (AtChar(ctx, '@')) {
      if (!ParseIndirectAtom(ctx)) return entry.Reject(-1);
      EmitOp(ctx.lineTape, Op::RoutineNameIndirect);
      return entry.Consumed();
    }
    if (ParseRoutineName(ctx) < 1) return entry.Reject(-1);
    return entry.Consumed();
  }
  if (AtChar(ctx, '@')) {
    if (!ParseIndirectAtom(ctx)) return entry.Reject(-1);
    EmitOp(ctx.lineTape, Op::RoutineIndirect);
    return entry.Consumed();
  }
  EmitOp(ctx.lineTape, Op::PushNull);  // no environment
  if (ParseRoutineName(ctx) < 1) return entry.Reject(-1);
  return entry.Consumed();
}

int64_t ParseRoutineName(CompileContext& ctx) {
  const int64_t n = EmitNameAt(ctx, kStringConstantOps);
  return n > 0 ? n : -1;
}

int64_t ParseCallTarget(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (AtChar(ctx, '@')) {
    if (!ParseIndirectAtom(ctx)) return entry.Reject(0);
    if (TakeChar(ctx, '^')) {
      EmitOp(ctx.lineTape, Op::LabelIndirect);
      if (ParseRoutineRef(ctx) < 1) return entry.Reject(0);
    } else {
      EmitOp(ctx.lineTape, Op::LabelRefIndirect);
    }
  } else if (EmitLabelAt(ctx) > 0) {
    if (TakeChar(ctx, '^')) {
      if (ParseRoutineRef(ctx) < 1) return entry.Reject(0);
    } else {
      EmitOp(ctx.lineTape, Op::PushNull);  // no environment
      EmitOp(ctx.lineTape, Op::PushNull);  // no routine
    }
  } else if (TakeChar(ctx, '^')) {
    EmitOp(ctx.lineTape, Op::PushNull);  // no label
    if (ParseRoutineRef(ctx) < 1) return entry.Reject(0);
  } else {
    return entry.Reject(0);
  }
  EmitOp(ctx.lineTape, Op::MakeEntryRef);
  return entry.Consumed();
}

int64_t ParseEntryRef(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (ParseLabelRef(ctx) > 0) {
    if (TakeChar(ctx, '+')) {
      if (ParseExpression(ctx) < 1) return entry.Reject(0);
    } else {
      EmitOp(ctx.lineTape, Op::PushNull);  // no offset
    }
    if (TakeChar(ctx, '^')) {
      if (ParseRoutineRef(ctx) < 1) return entry.Reject(0);
    } else {
      EmitOp(ctx.lineTape, Op::PushNull);  // no environment
      EmitOp(ctx.lineTape, Op::PushNull);  // no routine
    }
  } else {
    if (!TakeChar(ctx, '^')) return entry.Reject(0);
    EmitOp(ctx.lineTape, Op::PushNull);  // no label
    EmitOp(ctx.lineTape, Op::PushNull);  // no offset
    if (ParseRoutineRef(ctx) < 1) return entry.Reject(0);
  }
  EmitOp(ctx.lineTape, Op::MakeEntryRefOffset);
  return entry.Consumed();
}

int64_t ParseTextArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (TakeChar(ctx, '+')) {
    EmitOp(ctx.lineTape, Op::PushNull);  // no label
    if (ParseExpression(ctx) < 1) return entry.Reject(0);
    if (TakeChar(ctx, '^')) {
      if (ParseRoutineRef(ctx) < 1) return entry.Reject(0);
    } else {
      EmitOp(ctx.lineTape, Op::PushNull);  // no environment
      EmitOp(ctx.lineTape, Op::PushNull);  // no routine
    }
    EmitOp(ctx.lineTape, Op::MakeEntryRefOffset);
    return entry.Consumed();
  }
  if (AtChar(ctx, '@')) {
    // The whole text of the value is read as an entry reference when run.
    if (ParseIndirectAtom(ctx) && (CharsLeft(ctx) == 0 || AtChar(ctx, ')'))) {
      EmitOp(ctx.lineTape, Op::TextEntryRefIndirect);
      EmitOp(ctx.lineTape, Op::MakeEntryRefOffset);
      return entry.Consumed();
    }
    entry.Restore();
  }
  const int64_t n = ParseEntryRef(ctx);
  return n > 0 ? n : entry.Reject(0);
}

int64_t ParseActualList(CompileContext& ctx, int32_t* count) {
  const ParseCheckpoint entry(ctx);
  if (count != nullptr) *count = 0;
  if (!TakeChar(ctx, '(')) return 0;
  int32_t parameters = 0;
  if (!TakeChar(ctx, ')')) {
    for (;;) {
      if (CharsLeft(ctx) < 1) return entry.Reject(0);
      const uint8_t c = *ctx.sourcePosition;
      if (c == ',' || c == ')') {
        EmitOp(ctx.lineTape, Op::ActualOmitted);
      } else if (!ParseActualParameter(ctx)) {
        return entry.Reject(0);
      }
      ++parameters;
      if (TakeChar(ctx, ')')) break;
      if (!AtChar(ctx, ',')) return entry.Reject(0);
      if (parameters == kMaxActualParameters) {
        throw RaiseZError(ZErrorCode::SyntaxIndexLimit, place::ActualListTooLong);
      }
      ++ctx.sourcePosition;
    }
  }
  EmitOpU8(ctx.lineTape, Op::ActualListEnd, static_cast<uint8_t>(parameters));
  if (count != nullptr) *count = parameters;
  return entry.Consumed();
}

int64_t ParseExtrinsic(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (CharsLeft(ctx) < 2 || ctx.sourcePosition[0] != '$' || ctx.sourcePosition[1] != '$') {
    return 0;
  }
  ctx.sourcePosition += 2;
  if (ParseCallTarget(ctx) < 1) return entry.Reject(0);
  int32_t count = 0;
  EmitOp(ctx.lineTape,
         ParseActualList(ctx, &count) > 0 ? Op::ExtrinsicCallArgs : Op::ExtrinsicCall);
  return entry.Consumed();
}

int64_t ParseUserZFunction(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  if (CharsLeft(ctx) < 3 || ctx.sourcePosition[0] != '$' ||
      (ctx.sourcePosition[1] != 'Z' && ctx.sourcePosition[1] != 'z')) {
    return -1;
  }
  const uint8_t* name = ctx.sourcePosition + 1;
  const int64_t length = ScanName(name, SourceEnd(ctx) - name);
  if (name + length >= SourceEnd(ctx) || name[length] != '(') return -1;
  EmitName(ctx, name, static_cast<size_t>(length), kStringConstantOps);
  EmitOpFe(ctx.lineTape, OpFe::UserZFunction);
  ctx.sourcePosition = name + length;
  // A list that does not compile fails the whole call, so that the text can
  // still be read as a $Z variable followed by whatever the caller makes of it.
  int32_t count = 0;
  if (ParseActualList(ctx, &count) < 1) return entry.Reject(-1);
  EmitOp(ctx.lineTape, Op::ExtrinsicCallArgs);
  return entry.Consumed();
}

}  // namespace orx
