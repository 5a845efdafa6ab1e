// orx_parser.cpp - the expression parser: expressions, atoms, dyadic
// operators, literals, postconditions and expression lists.
//
// Code is postfix and strictly left to right: an expression is its first
// atom's code followed, for each dyadic operator in source order, by the
// right operand's code and the operator's opcode. Unary operators bind to the
// next atom only, so -5 is the constant 5 and UnaryMinus, and a leading sign
// is never part of a number literal.
//
// Invariants:
//   - every function returns the characters consumed, or its negative answer
//     with source position, tape position and tape length as on entry
//     (ParseCheckpoint::Reject); nothing here raises on its own but the
//     limits of a line, which every operand checks on entry (NestedOperand:
//     the nesting depth and the operand attempts); a failure is an answer and
//     the caller decides whether it is a syntax error;
//   - errors of what is called (MAXOBJCODE from the emitters, SYNTAX from
//     references, functions and patterns) pass through and restore nothing;
//   - values built while parsing (number literals, unquoted string literals)
//     are dropped from the string stack before returning.
//
// Callers: the command, argument, reference and function parsers and the
// expression entry point, all on the job's thread.
#include "compiler/orx_parser.h"

#include <cstring>

#include "core/orx_char_class.h"
#include "compiler/orx_parser_func.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/orx_parser_svn.h"
#include "compiler/orx_compile_upcalls.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

bool IsHexDigit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

uint32_t HexDigitValue(uint8_t c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// A hexadecimal literal may have at most this many significant digits: more
// would not fit 64 bits.
constexpr int kMaxHexDigits = 16;

// ---------------------------------------------------------------------------
// The dyadic operators.

enum class OperatorKind : uint8_t {
  Plain,         // opcode behind the right operand
  Second,        // FE and a second-level opcode behind the right operand
  Pattern,       // the right operand is a pattern
  ShortCircuit,  // a jump header in front of the right operand
};

struct DyadicOperator {
  const char* text;  // the operator's characters
  uint8_t length;
  OperatorKind kind;
  bool negatable;  // may follow "'"
  Op op;           // Plain, Pattern: the opcode; ShortCircuit: the one-byte header
  Op negatedOp;    // the same after "'"
  OpFe feOp;       // Second
  OpFe negatedFeOp;
};

// Longer operators come before their one-character prefixes: the first row
// whose text stands at the position is the operator.
constexpr DyadicOperator kOperators[] = {
    {"**", 2, OperatorKind::Plain, false, Op::Power, Op::Nop, OpFe{}, OpFe{}},
    {"]]=", 3, OperatorKind::Second, true, Op::Nop, Op::Nop, OpFe::SortsAfterOrEqual,
     OpFe::NotSortsAfterOrEqual},
    {"]]", 2, OperatorKind::Plain, true, Op::SortsAfter, Op::NotSortsAfter, OpFe{}, OpFe{}},
    {"]=", 2, OperatorKind::Second, true, Op::Nop, Op::Nop, OpFe::FollowsOrEqual,
     OpFe::NotFollowsOrEqual},
    {"!!", 2, OperatorKind::Second, true, Op::Nop, Op::Nop, OpFe::Xor, OpFe::NotXor},
    {">=", 2, OperatorKind::Plain, false, Op::NotLess, Op::Nop, OpFe{}, OpFe{}},
    {"<=", 2, OperatorKind::Plain, false, Op::NotGreater, Op::Nop, OpFe{}, OpFe{}},
    {"&&", 2, OperatorKind::ShortCircuit, true, Op::ShortAndByte, Op::ShortNotAndByte, OpFe{},
     OpFe{}},
    {"||", 2, OperatorKind::ShortCircuit, true, Op::ShortOrByte, Op::ShortNotOrByte, OpFe{},
     OpFe{}},
    {"_", 1, OperatorKind::Plain, false, Op::Concatenate, Op::Nop, OpFe{}, OpFe{}},
    {"+", 1, OperatorKind::Plain, false, Op::Add, Op::Nop, OpFe{}, OpFe{}},
    {"-", 1, OperatorKind::Plain, false, Op::Subtract, Op::Nop, OpFe{}, OpFe{}},
    {"*", 1, OperatorKind::Plain, false, Op::Multiply, Op::Nop, OpFe{}, OpFe{}},
    {"/", 1, OperatorKind::Plain, false, Op::Divide, Op::Nop, OpFe{}, OpFe{}},
    {"#", 1, OperatorKind::Plain, false, Op::Modulo, Op::Nop, OpFe{}, OpFe{}},
    {"\\", 1, OperatorKind::Plain, false, Op::IntegerDivide, Op::Nop, OpFe{}, OpFe{}},
    {">", 1, OperatorKind::Plain, true, Op::Greater, Op::NotGreater, OpFe{}, OpFe{}},
    {"<", 1, OperatorKind::Plain, true, Op::Less, Op::NotLess, OpFe{}, OpFe{}},
    {"&", 1, OperatorKind::Plain, true, Op::And, Op::NotAnd, OpFe{}, OpFe{}},
    {"!", 1, OperatorKind::Plain, true, Op::Or, Op::NotOr, OpFe{}, OpFe{}},
    {"=", 1, OperatorKind::Plain, true, Op::Equal, Op::NotEqual, OpFe{}, OpFe{}},
    {"[", 1, OperatorKind::Plain, true, Op::Contains, Op::NotContains, OpFe{}, OpFe{}},
    {"]", 1, OperatorKind::Plain, true, Op::Follows, Op::NotFollows, OpFe{}, OpFe{}},
    {"?", 1, OperatorKind::Pattern, true, Op::PatternMatch, Op::NotPatternMatch, OpFe{}, OpFe{}},
};

const DyadicOperator* MatchOperator(const CompileContext& ctx) {
  const int64_t left = CharsLeft(ctx);
  for (const DyadicOperator& o : kOperators) {
    if (o.length <= left && std::memcmp(ctx.sourcePosition, o.text, o.length) == 0) return &o;
  }
  return nullptr;
}

}  // namespace

bool IsDyadicOperatorStart(uint8_t c) {
  if (c == '\'') return true;  // a negated operator
  for (const DyadicOperator& o : kOperators) {
    if (static_cast<uint8_t>(o.text[0]) == c) return true;
  }
  return false;
}

namespace {

// The long (u16 distance) header of a short-circuit operator follows its
// one-byte form in the opcode table.
Op LongJumpOf(Op shortJump) { return static_cast<Op>(static_cast<uint8_t>(shortJump) + 1); }
static_assert(static_cast<uint8_t>(Op::ShortAndWord) == static_cast<uint8_t>(Op::ShortAndByte) + 1 &&
              static_cast<uint8_t>(Op::ShortOrWord) == static_cast<uint8_t>(Op::ShortOrByte) + 1 &&
              static_cast<uint8_t>(Op::ShortNotAndWord) ==
                  static_cast<uint8_t>(Op::ShortNotAndByte) + 1 &&
              static_cast<uint8_t>(Op::ShortNotOrWord) ==
                  static_cast<uint8_t>(Op::ShortNotOrByte) + 1);

// "&&" / "||" after the operator: the right operand's code gets a jump header
// in front and a closing byte behind (Nop, or Not for the negated forms). The
// distance counts from the byte behind the distance field and covers the
// operand's code and the closing byte, so a taken jump lands behind both.
bool CompileShortCircuit(CompileContext& ctx, Op shortJump, bool negated) {
  OpTape& tape = ctx.lineTape;
  const uint64_t operandStart = tape.length;
  if (ParseAtom(ctx) < 1) return false;
  const uint64_t distance = tape.length - operandStart + 1;  // at most 32,769
  // Inserting the header is the same as writing its pieces: the first piece
  // that would not fit names the place (the opcode byte, then the distance).
  const ErrorPlace longPlace =
      tape.length + 1 > kTapeSize ? place::TapeFullByte : place::TapeFullWord;
  InsertJump(tape, operandStart, shortJump, LongJumpOf(shortJump),
             static_cast<uint16_t>(distance), place::TapeFullByte, longPlace);
  EmitOp(tape, negated ? Op::Not : Op::Nop);
  return true;
}

// "?" or "'?": the pattern in its compile form (an indirect pattern's atom
// code and TakePatternValue, or the checked pattern text as a constant).
bool CompilePattern(CompileContext& ctx) {
  if (CharsLeft(ctx) < 1) return false;
  return UpcallTranslatePattern(ctx, nullptr, nullptr) >= 1;
}

// ---------------------------------------------------------------------------
// Operand alternatives that belong to other parsers. Each is tried only when
// the first characters can start it, which is what it would answer anyway.

bool CanStartLocal(uint8_t c) { return c == '%' || c == '@' || IsLetterChar(c); }

bool IsDollarZ(const CompileContext& ctx) {
  return Peek(ctx) == '$' && (Peek(ctx, 1) == 'Z' || Peek(ctx, 1) == 'z');
}

}  // namespace

// ---------------------------------------------------------------------------

int64_t ParseExpression(CompileContext& ctx) {
  return ParseExpressionLoop(ctx, ParseAtom, ParseBinaryOperators);
}

int64_t ParseAtom(CompileContext& ctx) {
  // Every way operands nest passes here (or through ParseNameAtom).
  const NestedOperand level(ctx);
  const ParseCheckpoint entry(ctx);
  const uint8_t c = Peek(ctx);
  // A variable in value form: its reference code, then TakeValue (which lets
  // a plain value pass, as the value form of an unsubscripted local is).
  // Indirection is the local parser's last alternative and the global
  // parser's only one for "@": after a failed local parse the global parser
  // is not asked to read the same "@" again, which would double the work at
  // each level of @(@(...)).
  bool variable = false;
  if (CanStartLocal(c) && ParseLocalOrIndirect(ctx, true) >= 1) {
    variable = true;
  } else if (c == '^' && ParseGlobalOrIndirect(ctx, true) >= 1) {
    variable = true;
  } else if (c == '^' && ParseSsvnRef(ctx) >= 1) {
    variable = true;
  }
  if (variable) {
    EmitOp(ctx.lineTape, Op::TakeValue);
    return entry.Consumed();
  }
  entry.Restore();
  if (ParsePrimary(ctx) >= 1) return entry.Consumed();
  return entry.Reject(-1);
}

int64_t ParsePrimary(CompileContext& ctx) {
  const ParseCheckpoint entry(ctx);
  const uint8_t c = Peek(ctx);

  if (c == '"' && ParseStringLiteral(ctx, false) >= 1) return entry.Consumed();

  if (c == '\'' || c == '+' || c == '-') {
    ++ctx.sourcePosition;
    if (ParseAtom(ctx) >= 1) {
      EmitOp(ctx.lineTape, c == '\'' ? Op::Not : c == '+' ? Op::UnaryPlus : Op::UnaryMinus);
      return entry.Consumed();
    }
    entry.Restore();
  }

  if ((IsNumericStartChar(c) || c == '+') && ParseNumericLiteral(ctx) >= 1) {
    return entry.Consumed();
  }

  if (c == '#' && ParseHexLiteral(ctx) >= 1) return entry.Consumed();

  if (c == '$') {
    if (Peek(ctx, 1) == '$' && ParseExtrinsic(ctx) >= 1) return entry.Consumed();
    entry.Restore();
    if (ParseFunction(ctx) >= 1) return entry.Consumed();
    entry.Restore();
    if (ParseSpecialVariable(ctx) >= 1) return entry.Consumed();
    entry.Restore();
    if (IsDollarZ(ctx)) {
      if (ParseUserZFunction(ctx) >= 1) return entry.Consumed();
      entry.Restore();
      if (ParseZVariable(ctx) >= 1) return entry.Consumed();
      entry.Restore();
    }
  }

  if (c == '(') {
    ++ctx.sourcePosition;
    if (ParseExpression(ctx) >= 1 && Peek(ctx) == ')') {
      ++ctx.sourcePosition;  // parentheses emit no code
      return entry.Consumed();
    }
  }
  return entry.Reject(-1);
}

int64_t ParseBinaryOperators(CompileContext& ctx) {
  if (CharsLeft(ctx) < 2) return -1;  // an operator and an operand at least
  const ParseCheckpoint entry(ctx);
  const bool negated = Peek(ctx) == '\'';
  if (negated) ++ctx.sourcePosition;
  const DyadicOperator* o = MatchOperator(ctx);
  if (o == nullptr || (negated && !o->negatable)) return entry.Reject(-1);
  ctx.sourcePosition += o->length;

  switch (o->kind) {
    case OperatorKind::ShortCircuit:
      if (!CompileShortCircuit(ctx, negated ? o->negatedOp : o->op, negated)) {
        return entry.Reject(-1);
      }
      return entry.Consumed();
    case OperatorKind::Pattern:
      if (!CompilePattern(ctx)) return entry.Reject(-1);
      EmitOp(ctx.lineTape, negated ? o->negatedOp : o->op);
      return entry.Consumed();
    case OperatorKind::Second:
      if (ParseAtom(ctx) < 1) return entry.Reject(-1);
      EmitOpFe(ctx.lineTape, negated ? o->negatedFeOp : o->feOp);
      return entry.Consumed();
    case OperatorKind::Plain:
      break;
  }
  if (ParseAtom(ctx) < 1) return entry.Reject(-1);
  EmitOp(ctx.lineTape, negated ? o->negatedOp : o->op);
  return entry.Consumed();
}

int64_t ParseStringLiteral(CompileContext& ctx, bool checkOnly) {
  const int64_t left = CharsLeft(ctx);
  if (left < 2 || ctx.sourcePosition[0] != '"') return -1;
  const uint8_t* text = ctx.sourcePosition;

  // Find the first quote that is not doubled; count the literal's bytes.
  int64_t at = 1;
  int64_t length = 0;
  bool doubled = false;
  for (;;) {
    if (at >= left) return -1;  // unterminated: no literal
    if (text[at] == '"') {
      if (at + 1 < left && text[at + 1] == '"') {
        doubled = true;
        at += 2;
        ++length;
        continue;
      }
      break;
    }
    ++at;
    ++length;
  }
  const int64_t consumed = at + 1;

  if (!checkOnly) {
    if (!doubled) {
      EmitName(ctx, text + 1, static_cast<size_t>(length), kStringConstantOps);
    } else {
      const StringStackGuard guard;
      ORXValue* value = PushStringSpace(static_cast<uint32_t>(length));
      uint8_t* out = StringData(value);
      for (int64_t i = 1; i < at; ++i) {
        *out++ = text[i];
        if (text[i] == '"') ++i;  // the second quote of a pair
      }
      EmitName(ctx, StringData(value), static_cast<size_t>(length), kStringConstantOps);
    }
  }
  ctx.sourcePosition += consumed;
  return consumed;
}

int64_t ParseNumericLiteral(CompileContext& ctx) {
  const int64_t left = CharsLeft(ctx);
  if (left < 1) return -1;
  const StringStackGuard guard;
  const ORXValue* number = nullptr;
  const int64_t count = ParseNumber(ctx.sourcePosition, left, &number, kInterpret);
  if (count < 1) return -1;
  EmitConstant(ctx, number);
  ctx.sourcePosition += count;
  return count;
}

int64_t ParseHexLiteral(CompileContext& ctx) {
  const int64_t left = CharsLeft(ctx);
  if (left < 2 || ctx.sourcePosition[0] != '#' || !IsHexDigit(ctx.sourcePosition[1])) return -1;
  uint64_t value = 0;
  int significant = 0;
  int64_t at = 1;
  for (; at < left && IsHexDigit(ctx.sourcePosition[at]); ++at) {
    const uint32_t digit = HexDigitValue(ctx.sourcePosition[at]);
    if (significant == 0 && digit == 0) continue;  // leading zeros
    // A 17th significant digit would push the high digits out of 64 bits
    // and leave another number: such text is no literal.
    if (++significant > kMaxHexDigits) return -1;
    value = (value << 4) | digit;
  }

  // Sixteen digits with the high bit set are the int64 of that bit pattern.
  EmitIntegerConstant(ctx, value);
  ctx.sourcePosition += at;
  return at;
}

int64_t ParsePostcondition(CompileContext& ctx) {
  if (CharsLeft(ctx) < 0) return -1;
  if (Peek(ctx) != ':') return 0;
  const ParseCheckpoint entry(ctx);
  ++ctx.sourcePosition;
  if (ParseExpression(ctx) < 1) return entry.Reject(0);
  return entry.Consumed();
}

int64_t ParseExpressionList(CompileContext& ctx, int32_t* count) {
  *count = 0;
  const ParseCheckpoint entry(ctx);
  int32_t expressions = 0;
  for (;;) {
    if (ParseExpression(ctx) < 1) return entry.Reject(-1);
    ++expressions;
    if (CharsLeft(ctx) < 1) return entry.Reject(-1);
    const uint8_t c = ctx.sourcePosition[0];
    if (c == ')') break;  // the caller consumes it
    if (c != ',') return entry.Reject(-1);
    ++ctx.sourcePosition;
  }
  *count = expressions;
  return entry.Consumed();
}

}  // namespace orx
