// orx_parser_set.cpp - arguments of SET, OPEN and USE.
//
// Grammar of this file (each rule compiles one argument, never its comma):
//   set     := target "=" expr | "(" target {"," target} ")" "=" expr
//            | "@" atom                        (argument indirection)
//   target  := special | "$name(" ref {"," expr} ")" | variable reference
//   open    := indirection | expr [ ":" openpar ]
//   openpar := params [":" timeout [":" mnemonic]]
//            | [params] "::" mnemonic
//            | ":" timeout [":" mnemonic]
//   use     := indirection | expr [ ":" ( params [":" [":"] mnemonic]
//                                       | ":" mnemonic ) ]
// The device parameters are those of the CLOSE argument (orx_parser_break).
//
// Invariants:
//   - SET tries its normal form before argument indirection, so SET @a=1
//     assigns through name indirection while SET @a is indirect as a whole;
//   - OPEN and USE always push the same number of operands for one opcode
//     (device, 2n parameter values, for OPEN the timeout, the mnemonic
//     space), a null standing for every absent part;
//   - a negative answer restores source position, tape position and tape
//     length; only SET "@" without an atom raises here.
//
// Callers: the command compilers, and the interpreter compiling an indirect
// argument at run time (direct mode). Job thread only.
#include "compiler/orx_parser_set.h"

#include <iterator>

#include "compiler/orx_parser.h"
#include "compiler/orx_parser_break.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/orx_parser_utils.h"
#include "rt_error.h"

namespace orx {

namespace {

// SET assigns to at most this many parenthesised targets.
constexpr int32_t kMaxSetTargets = 255;

// The special targets, tried in this order; the first whose name matches
// decides (a matched name whose argument list does not fit is no target).
constexpr SetTargetKeyword kSetTargetKeywords[] = {
    {"$ZREFERENCE", "$ZR", 0, 1, {Op::TargetReference}},
    {"$REFERENCE", "$R", 0, 1, {Op::TargetReference}},
    {"$ZTRAP", "$ZT", 0, 1, {Op::TargetZTrap}},
    {"$ETRAP", "$ET", 0, 1, {Op::TargetETrap}},
    {"$DEVICE", "$D", 0, 1, {Op::TargetDevice}},
    {"$ECODE", "$EC", 0, 1, {Op::TargetECode}},
    {"$ZERROR", "$ZE", 0, 1, {Op::TargetZError}},
    {"$KEY", "$K", 0, 1, {Op::TargetKey}},
    {"$X", "", 0, 1, {Op::TargetX}},
    {"$Y", "", 0, 1, {Op::TargetY}},
    {"$BIT", "", 2, 1, {Op::TargetBit}},
    {"$QSUBSCRIPT", "$QS", 2, 1, {Op::TargetQSubscript}},
    {"$LIST", "$LI", 1, 3, {Op::TargetList1, Op::TargetList2, Op::TargetList3}},
    {"$EXTRACT", "$E", 1, 3, {Op::TargetExtract1, Op::TargetExtract2, Op::TargetExtract3}},
    {"$PIECE", "$P", 2, 3, {Op::TargetPiece2, Op::TargetPiece3, Op::TargetPiece4}},
};

// The length of a row's name (or its abbreviation) at the position, or -1.
int64_t MatchSetTargetName(const CompileContext& ctx, const SetTargetKeyword& row) {
  return MatchKeyword(ctx.sourcePosition, CharsLeft(ctx), row.name.data(),
                      static_cast<int64_t>(row.name.size()),
                      row.abbreviation.empty() ? nullptr : row.abbreviation.data(),
                      static_cast<int64_t>(row.abbreviation.size()));
}

// "(" reference {"," expression} ")" directly behind a matched name, and the
// opcode the argument count selects; false when the list does not fit the row
// (the caller restores).
bool CompileTargetArguments(CompileContext& ctx, const SetTargetKeyword& row) {
  if (!TakeChar(ctx, '(')) return false;
  if (ParseVariableRef(ctx, false) < 1) return false;
  const int maxArguments = row.minArguments + row.formCount - 1;
  int arguments = 1;
  while (TakeChar(ctx, ',')) {
    if (++arguments > maxArguments || ParseExpression(ctx) < 1) return false;
  }
  if (arguments < row.minArguments || !TakeChar(ctx, ')')) return false;
  EmitOp(ctx.lineTape, row.opcodes[arguments - row.minArguments]);
  return true;
}

// OPEN reading a: parameters [":" timeout [":" mnemonic]].
bool ReadOpenWithParameters(CompileContext& ctx, int32_t* count) {
  if (ParseDeviceParameters(ctx, count) < 1) return false;
  if (!TakeChar(ctx, ':')) {
    EmitOp(ctx.lineTape, Op::PushNull);
    EmitOp(ctx.lineTape, Op::PushNull);
    return true;
  }
  if (ParseExpression(ctx) < 1) return false;
  if (!TakeChar(ctx, ':')) {
    EmitOp(ctx.lineTape, Op::PushNull);
    return true;
  }
  return ParseExpression(ctx) >= 1;
}

// OPEN reading b: [parameters] "::" mnemonic, the timeout a null.
bool ReadOpenMnemonicOnly(CompileContext& ctx, int32_t* count) {
  if (ParseDeviceParameters(ctx, count) < 1) *count = 0;
  if (!TakeChar(ctx, ':') || !TakeChar(ctx, ':')) return false;
  EmitOp(ctx.lineTape, Op::PushNull);
  return ParseExpression(ctx) >= 1;
}

// OPEN reading c: ":" timeout [":" mnemonic], no parameters.
bool ReadOpenTimeout(CompileContext& ctx, int32_t* count) {
  *count = 0;
  if (!TakeChar(ctx, ':') || ParseExpression(ctx) < 1) return false;
  if (!TakeChar(ctx, ':')) {
    EmitOp(ctx.lineTape, Op::PushNull);
    return true;
  }
  return ParseExpression(ctx) >= 1;
}

}  // namespace

std::span<const SetTargetKeyword> SetTargetKeywords() { return kSetTargetKeywords; }

int64_t ParseSetTarget(CompileContext& ctx) {
  if (CharsLeft(ctx) < 1) return -1;
  const ParseCheckpoint entry(ctx);
  if (Peek(ctx) == '$') {
    for (const SetTargetKeyword& row : kSetTargetKeywords) {
      const int64_t matched = MatchSetTargetName(ctx, row);
      if (matched < 1) continue;
      ctx.sourcePosition += matched;
      if (row.minArguments == 0) {
        EmitOp(ctx.lineTape, row.opcodes[0]);
        return entry.Consumed();
      }
      if (!CompileTargetArguments(ctx, row)) return entry.Reject(-1);
      return entry.Consumed();
    }
  }
  if (ParseVariableRef(ctx, false) < 1) return entry.Reject(-1);
  return entry.Consumed();
}

int64_t ParseSetArgument(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  int32_t targets = 0;
  if (ParseSetTarget(ctx) >= 1) {
    targets = 1;
  } else if (TakeChar(ctx, '(')) {
    for (;;) {
      if (ParseSetTarget(ctx) < 1) {
        targets = 0;
        break;
      }
      ++targets;
      if (TakeChar(ctx, ')')) break;
      if (targets == kMaxSetTargets || !TakeChar(ctx, ',')) {
        targets = 0;
        break;
      }
    }
  }
  if (targets > 0 && TakeChar(ctx, '=') && ParseExpression(ctx) >= 1) {
    EmitOpU8(ctx.lineTape, Op::Set, static_cast<uint8_t>(targets));
    return entry.Consumed();
  }
  entry.Restore();

  // Argument indirection: the atom's text is a whole SET argument, whatever
  // follows the atom (the caller judges that).
  if (!TakeChar(ctx, '@')) return entry.Reject(0);
  if (ParseAtom(ctx) < 1) throw RaiseZError(ZErrorCode::Syntax, place::SyntaxSetIndirectionNoAtom);
  EmitOpFe(ctx.lineTape, OpFe::SetIndirect);
  return entry.Consumed();
}

int64_t ParseOpenParameters(CompileContext& ctx, int32_t* count) {
  using Reading = bool (*)(CompileContext&, int32_t*);
  constexpr Reading kReadings[] = {ReadOpenWithParameters, ReadOpenMnemonicOnly, ReadOpenTimeout};
  const ParseCheckpoint entry(ctx);
  for (const Reading reading : kReadings) {
    int32_t parameters = 0;
    if (reading(ctx, &parameters)) {
      *count = parameters;
      return entry.Consumed();
    }
    entry.Restore();
  }
  *count = 0;
  return entry.Reject(-1);
}

int64_t ParseOpenArgument(CompileContext& ctx) {
  const int64_t indirect = ParseArgumentIndirection(ctx, OpFe::OpenIndirect);
  if (indirect > 0) return indirect;
  if (indirect < 0) return 0;
  const ParseCheckpoint entry(ctx);
  if (ParseExpression(ctx) < 1) return entry.Reject(0);
  int32_t parameters = 0;
  if (TakeChar(ctx, ':')) {
    if (ParseOpenParameters(ctx, &parameters) < 1 || parameters > kMaxDeviceParameters) {
      return entry.Reject(0);
    }
  } else {
    EmitOp(ctx.lineTape, Op::PushNull);  // the timeout
    EmitOp(ctx.lineTape, Op::PushNull);  // the mnemonic space
  }
  EmitOpU8(ctx.lineTape, Op::Open, static_cast<uint8_t>(parameters));
  return entry.Consumed();
}

int64_t ParseUseArgument(CompileContext& ctx) {
  const int64_t indirect = ParseArgumentIndirection(ctx, OpFe::UseIndirect);
  if (indirect > 0) return indirect;
  if (indirect < 0) return 0;
  const ParseCheckpoint entry(ctx);
  if (ParseExpression(ctx) < 1) return entry.Reject(0);
  int32_t parameters = 0;
  if (!TakeChar(ctx, ':')) {
    EmitOp(ctx.lineTape, Op::PushNull);  // the mnemonic space
  } else if (ParseDeviceParameters(ctx, &parameters) >= 1) {
    if (parameters > kMaxDeviceParameters) return entry.Reject(0);
    if (TakeChar(ctx, ':')) {
      TakeChar(ctx, ':');  // device:parameters::mnemonic reads as a single colon
      if (ParseExpression(ctx) < 1) return entry.Reject(0);
    } else {
      EmitOp(ctx.lineTape, Op::PushNull);
    }
  } else {
    // device::mnemonic, without parameters.
    if (!TakeChar(ctx, ':') || ParseExpression(ctx) < 1) return entry.Reject(0);
  }
  EmitOpU8(ctx.lineTape, Op::Use, static_cast<uint8_t>(parameters));
  return entry.Consumed();
}

}  // namespace orx
