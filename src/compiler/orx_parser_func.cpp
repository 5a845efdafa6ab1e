// orx_parser_func.cpp - the intrinsic function parser.
//
// Owns the FunctionKeywords table and the readers of every argument form:
// the generic reader of fixed and counted argument lists (expressions,
// references, reference-or-value first arguments), and the four lists with a
// grammar of their own ($LISTBUILD, $SELECT, $BITLOGIC, $TEXT).
//
// Invariants:
//   - a call is recognised only as "$", a name of the table and "(";
//     anything else is answered -1 with position and tape untouched;
//   - arguments are single-comma separated without blanks and closed by ")";
//     a list that is not one of the row's forms restores position and tape
//     to the "$" and raises SYNTAX (Z error 2) from the row's place with the
//     source line as the detail, or answers -1 for the rows without a place;
//   - errors raised while an argument compiles pass through unchanged.
//
// Called by the primary-expression parser, at compile time and at run time
// (XECUTE, indirection). Job thread only.
#include "compiler/orx_parser_func.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "compiler/orx_parser.h"
#include "compiler/orx_parser_ref.h"
#include "compiler/orx_parser_utils.h"

namespace orx {
namespace {

using Kind = ArgumentKind;
constexpr Kind E = Kind::Expression;
constexpr Kind R = Kind::Reference;

// One accepted argument count of a row: its null pushes and its opcode.
struct CountForm {
  uint8_t count;
  uint8_t nulls;
  FunctionOpcode opcode;
};

constexpr std::array<FunctionTail, kMaxFixedArguments + 1> TailsOf(
    std::initializer_list<CountForm> forms) {
  std::array<FunctionTail, kMaxFixedArguments + 1> tails{};
  for (const CountForm& f : forms) tails[f.count] = FunctionTail{true, f.nulls, f.opcode};
  return tails;
}

// A row taking some of 1..6 arguments; the counts come from the forms.
constexpr FunctionRow Fixed(std::string_view name, std::string_view other, Kind first,
                            std::initializer_list<CountForm> forms, const ErrorPlace* place,
                            Kind second = E) {
  uint8_t low = kMaxFixedArguments;
  uint8_t high = 0;
  for (const CountForm& f : forms) {
    if (f.count < low) low = f.count;
    if (f.count > high) high = f.count;
  }
  return FunctionRow{name, other, FunctionForm::Fixed, first, second, low, high,
                     TailsOf(forms), {}, place};
}

// A row whose first argument is a reference when it is exactly one.
constexpr FunctionRow ReferenceOrValue(std::string_view name,
                                       std::initializer_list<CountForm> referenceForms,
                                       std::initializer_list<CountForm> valueForms,
                                       const ErrorPlace* place) {
  FunctionRow row = Fixed(name, {}, Kind::ReferenceOrExpression, referenceForms, place);
  row.valueTails = TailsOf(valueForms);
  return row;
}

// A row taking 1 to 255 expressions, its opcode followed by their count.
constexpr FunctionRow Counted(std::string_view name, std::string_view other, FunctionOpcode op,
                              const ErrorPlace* place) {
  return FunctionRow{name, other, FunctionForm::Counted, E, E, 1, kMaxCountedArguments,
                     TailsOf({{1, 0, op}}), {}, place};
}

// A row with a grammar of its own and one closing opcode.
constexpr FunctionRow Special(std::string_view name, std::string_view other, FunctionForm form,
                              FunctionOpcode op, const ErrorPlace* place) {
  return FunctionRow{name, other, form, E, E, 1, 1, TailsOf({{1, 0, op}}), {}, place};
}

constexpr FunctionRow Math1(std::string_view name, OpFe op) {
  return Fixed(name, {}, E, {{1, 0, op}}, &place::SyntaxFunctionMath);
}

using namespace place;  // the rows name their error places

// Tested in this order. The order decides only the speed: names are unique
// and every match needs a delimiter behind the name.
constexpr FunctionRow kFunctionKeywords[] = {
    ReferenceOrValue("$BITCOUNT", {{1, 1, OpFe::BitCountRef}, {2, 0, OpFe::BitCountRef}},
                     {{1, 1, OpFe::BitCountValue}, {2, 0, OpFe::BitCountValue}},
                     &SyntaxFunctionBitCount),
    ReferenceOrValue("$BITFIND",
                     {{2, 2, OpFe::BitFindRef}, {3, 1, OpFe::BitFindRef}, {4, 0, OpFe::BitFindRef}},
                     {{2, 2, OpFe::BitFindValue},
                      {3, 1, OpFe::BitFindValue},
                      {4, 0, OpFe::BitFindValue}},
                     &SyntaxFunctionBitFind),
    Special("$BITLOGIC", {}, FunctionForm::BitLogic, OpFe::BitLogicFinish, &SyntaxFunctionBitLogic),
    ReferenceOrValue("$BIT", {{2, 0, OpFe::BitRef}}, {{2, 0, OpFe::BitValue}}, &SyntaxFunctionBit),
    Fixed("$FIND", "$F", E, {{2, 0, Op::Find2}, {3, 0, Op::Find3}}, &SyntaxFunctionFind),
    Fixed("$ASCII", "$A", E, {{1, 0, Op::Ascii1}, {2, 0, Op::Ascii2}}, &SyntaxFunctionAscii),
    Counted("$CHAR", "$C", Op::Char, &SyntaxFunctionChar),
    Fixed("$DATA", "$D", R, {{1, 0, Op::Data}, {2, 0, OpFe::DataTarget}}, &SyntaxFunctionData, R),
    Fixed("$EXTRACT", "$E", E, {{1, 0, Op::Extract1}, {2, 0, Op::Extract2}, {3, 0, Op::Extract3}},
          &SyntaxFunctionExtract),
    Fixed("$FNUMBER", "$FN", E, {{2, 0, Op::FNumber2}, {3, 0, Op::FNumber3}},
          &SyntaxFunctionFNumber),
    Fixed("$GET", "$G", R, {{1, 0, Op::Get1}, {2, 0, Op::Get2}}, &SyntaxFunctionGet),
    Fixed("$JUSTIFY", "$J", E, {{2, 0, Op::Justify2}, {3, 0, Op::Justify3}},
          &SyntaxFunctionJustify),
    Fixed("$INCREMENT", "$I", R, {{1, 0, Op::Increment1}, {2, 0, Op::Increment2}},
          &SyntaxFunctionIncrement),
    Fixed("$LENGTH", "$L", E, {{1, 0, Op::Length1}, {2, 0, Op::Length2}}, &SyntaxFunctionLength),
    Special("$LISTBUILD", "$LB", FunctionForm::ListBuild, Op::ListBuild, &SyntaxListBuildElement),
    Fixed("$LISTDATA", "$LD", E, {{1, 1, Op::ListData}, {2, 0, Op::ListData}},
          &SyntaxFunctionListData),
    Fixed("$LISTTOSTRING", "$LTS", E, {{1, 0, OpFe::ListToString1}, {2, 0, OpFe::ListToString2}},
          &SyntaxFunctionListToString),
    Fixed("$LISTFROMSTRING", "$LFS", E,
          {{1, 0, OpFe::ListFromString1}, {2, 0, OpFe::ListFromString2}},
          &SyntaxFunctionListFromString),
    Fixed("$LISTFIND", "$LF", E, {{2, 1, Op::ListFind}, {3, 0, Op::ListFind}},
          &SyntaxFunctionListFind),
    Fixed("$LISTGET", "$LG", E, {{1, 2, Op::ListGet}, {2, 1, Op::ListGet}, {3, 0, Op::ListGet}},
          &SyntaxFunctionListGet),
    Fixed("$LISTLENGTH", "$LL", E, {{1, 0, Op::ListLength}}, &SyntaxFunctionListLength),
    Fixed("$LISTSAME", "$LS", E, {{2, 0, Op::ListSame}}, &SyntaxFunctionListSame),
    Fixed("$LISTVALID", "$LV", E, {{1, 0, OpFe::ListValid}}, &SyntaxFunctionListValid),
    Fixed("$LIST", "$LI", E, {{1, 2, Op::List3}, {2, 1, Op::List3}, {3, 0, Op::List3}},
          &SyntaxFunctionList),
    Fixed("$NAME", "$NA", R, {{1, 0, Op::Name1}, {2, 0, Op::Name2}}, &SyntaxFunctionName),
    Fixed("$ORDER", "$O", R, {{1, 0, Op::Order1}, {2, 0, Op::Order2}}, &SyntaxFunctionOrder),
    Fixed("$PIECE", "$P", E, {{2, 0, Op::Piece2}, {3, 0, Op::Piece3}, {4, 0, Op::Piece4}},
          &SyntaxFunctionPiece),
    Fixed("$QLENGTH", "$QL", E, {{1, 0, Op::QLength}}, &SyntaxFunctionQLength),
    Fixed("$QSUBSCRIPT", "$QS", E, {{2, 0, Op::QSubscript}}, &SyntaxFunctionQSubscript),
    Fixed("$QUERY", "$Q", R, {{1, 0, Op::Query1}, {2, 0, Op::Query2}}, &SyntaxFunctionQuery),
    Fixed("$REPLACE", {}, E,
          {{3, 3, OpFe::Replace}, {4, 2, OpFe::Replace}, {5, 1, OpFe::Replace},
           {6, 0, OpFe::Replace}},
          nullptr),
    Fixed("$REVERSE", "$RE", E, {{1, 0, Op::Reverse}}, &SyntaxFunctionReverse),
    Fixed("$RANDOM", "$R", E, {{1, 0, Op::Random}}, &SyntaxFunctionRandom),
    Special("$SELECT", "$S", FunctionForm::Select, Op::SelectNoneTrue, &SyntaxFunctionSelect),
    Fixed("$STACK", "$ST", E, {{1, 0, Op::Stack1}, {2, 0, Op::Stack2}}, &SyntaxFunctionStack),
    Special("$TEXT", "$T", FunctionForm::Text, Op::Text, &SyntaxFunctionText),
    Fixed("$TRANSLATE", "$TR", E, {{2, 0, Op::Translate2}, {3, 0, Op::Translate3}},
          &SyntaxFunctionTranslate),
    Counted("$VIEW", "$V", Op::ViewFunction, &SyntaxFunctionView),
    Fixed("$ZVERSION", "$ZV", E, {{1, 0, OpFe::ZVersionPart}}, nullptr),
    Fixed("$ZCRC", {}, E, {{2, 0, OpFe::ZCrc2}, {3, 0, OpFe::ZCrc3}}, &SyntaxFunctionZCrc),
    Counted("$ZCONVERT", "$ZCVT", Op::ZConvert, &SyntaxFunctionZConvert),
    Fixed("$ZUCASE", "$ZUPPER", E, {{1, 0, Op::ZUCase}}, &SyntaxFunctionZUCase),
    Fixed("$ZLCASE", "$ZLOWER", E, {{1, 0, Op::ZLCase}}, &SyntaxFunctionZLCase),
    Counted("$ZLCHAR", "$ZLC", OpFe::ZLChar, &SyntaxFunctionZLChar),
    Counted("$ZWCHAR", "$ZWC", OpFe::ZWChar, &SyntaxFunctionZWChar),
    Counted("$ZQCHAR", "$ZQC", OpFe::ZQChar, &SyntaxFunctionZQChar),
    Fixed("$ZQASCII", "$ZQA", E, {{1, 0, OpFe::ZQAscii1}, {2, 0, OpFe::ZQAscii2}},
          &SyntaxFunctionZQAscii),
    Fixed("$ZLASCII", "$ZLA", E, {{1, 0, OpFe::ZLAscii1}, {2, 0, OpFe::ZLAscii2}},
          &SyntaxFunctionZLAscii),
    Fixed("$ZWASCII", "$ZWA", E, {{1, 0, OpFe::ZWAscii1}, {2, 0, OpFe::ZWAscii2}},
          &SyntaxFunctionZWAscii),
    Fixed("$ZQUOTE", {}, E, {{1, 0, OpFe::ZQuote}}, &SyntaxFunctionZQuote),
    Fixed("$ZBITCAT", {}, E, {{2, 0, OpFe::ZBitCat}}, &SyntaxFunctionZBitCat),
    Fixed("$ZBITEXTRACT", {}, E, {{3, 0, OpFe::ZBitExtract}}, &SyntaxFunctionZBitExtract),
    Fixed("$ZBITROT", {}, E, {{2, 0, OpFe::ZBitRot}}, &SyntaxFunctionZBitRot),
    Fixed("$ZBITAND", {}, E, {{2, 0, OpFe::ZBitAnd}}, &SyntaxFunctionZBitAnd),
    Fixed("$ZBITCOUNT", {}, E, {{1, 0, OpFe::ZBitCount}}, &SyntaxFunctionZBitCount),
    Fixed("$ZBITFIND", {}, E, {{2, 0, OpFe::ZBitFind2}, {3, 0, OpFe::ZBitFind3}},
          &SyntaxFunctionZBitFind),
    Fixed("$ZBITGET", {}, E, {{2, 0, OpFe::ZBitGet}}, &SyntaxFunctionZBitGet),
    Fixed("$ZBITLEN", {}, E, {{1, 0, OpFe::ZBitLen}}, &SyntaxFunctionZBitLen),
    Fixed("$ZBITNOT", {}, E, {{1, 0, OpFe::ZBitNot}}, &SyntaxFunctionZBitNot),
    Fixed("$ZBITOR", {}, E, {{2, 0, OpFe::ZBitOr}}, &SyntaxFunctionZBitOr),
    Fixed("$ZBITSET", {}, E, {{3, 0, OpFe::ZBitSet}}, &SyntaxFunctionZBitSet),
    Fixed("$ZBITSTR", {}, E, {{2, 0, OpFe::ZBitStr}}, &SyntaxFunctionZBitStr),
    Fixed("$ZBITXOR", {}, E, {{2, 0, OpFe::ZBitXor}}, &SyntaxFunctionZBitXor),
    Counted("$ZDLL", {}, Op::ZDll, &SyntaxFunctionZDll),
    Fixed("$ZDATE", "$ZD", E, {{1, 0, OpFe::ZDate1}, {2, 1, OpFe::ZDate3}, {3, 0, OpFe::ZDate3}},
          &SyntaxFunctionZDate),
    Fixed("$ZDATEH", "$ZDH", E, {{1, 0, OpFe::ZDateH1}, {2, 0, OpFe::ZDateH2}},
          &SyntaxFunctionZDateH),
    Fixed("$ZTIME", "$ZT", E, {{1, 0, OpFe::ZTime1}, {2, 0, OpFe::ZTime2}}, &SyntaxFunctionZTime),
    Fixed("$ZTIMEH", "$ZTH", E, {{1, 0, OpFe::ZTimeH1}, {2, 0, OpFe::ZTimeH2}},
          &SyntaxFunctionZTimeH),
    Fixed("$ZBOOLEAN", "$ZB", E, {{3, 0, OpFe::ZBoolean}}, &SyntaxFunctionZBoolean),
    Fixed("$ZPCREMATCH", "$ZPCREM", E, {{2, 1, OpFe::ZPcreMatch}, {3, 0, OpFe::ZPcreMatch}},
          &SyntaxFunctionZPcreMatch),
    Fixed("$ZPCREREPLACE", "$ZPCRER", E, {{3, 1, OpFe::ZPcreReplace}, {4, 0, OpFe::ZPcreReplace}},
          &SyntaxFunctionZPcreReplace),
    Fixed("$ZPCRESEARCH", "$ZPCRES", E, {{2, 1, OpFe::ZPcreSearch}, {3, 0, OpFe::ZPcreSearch}},
          &SyntaxFunctionZPcreSearch),
    Fixed("$ZPREVIOUS", "$ZP", R, {{1, 0, OpFe::ZPrevious}}, nullptr),
    // The mathematical group: its opcodes number the fifteen names in
    // alphabetical order, so $ZPOWER (tested next to last) holds FE 0A.
    Math1("$ZABS", OpFe::ZAbs),
    Math1("$ZARCCOS", OpFe::ZArcCos),
    Math1("$ZARCSIN", OpFe::ZArcSin),
    Math1("$ZARCTAN", OpFe::ZArcTan),
    Math1("$ZCOS", OpFe::ZCos),
    Math1("$ZCOT", OpFe::ZCot),
    Math1("$ZCSC", OpFe::ZCsc),
    Math1("$ZEXP", OpFe::ZExp),
    Math1("$ZLN", OpFe::ZLn),
    Math1("$ZLOG", OpFe::ZLog),
    Math1("$ZSEC", OpFe::ZSec),
    Math1("$ZSIN", OpFe::ZSin),
    Math1("$ZSQR", OpFe::ZSqr),
    Fixed("$ZPOWER", {}, E, {{2, 0, OpFe::ZPower}}, &SyntaxFunctionMath),
    Math1("$ZTAN", OpFe::ZTan),
};

static_assert(std::size(kFunctionKeywords) == 88, "88 intrinsic functions");

// Every Fixed row accepts exactly the counts min..max, each with a tail.
constexpr bool FixedRowsComplete() {
  for (const FunctionRow& row : kFunctionKeywords) {
    if (row.form != FunctionForm::Fixed) continue;
    for (int n = 1; n <= kMaxFixedArguments; ++n) {
      const bool inRange = n >= row.minArguments && n <= row.maxArguments;
      if (row.tails[n].accepted != inRange) return false;
      if (row.first == Kind::ReferenceOrExpression && row.valueTails[n].accepted != inRange) {
        return false;
      }
    }
  }
  return true;
}
static_assert(FixedRowsComplete(), "a Fixed row has a tail for each count it accepts");

// ---------------------------------------------------------------------------
// Small readers.

bool AtEnd(const CompileContext& ctx) { return CharsLeft(ctx) < 1; }

bool NextIs(const CompileContext& ctx, uint8_t c) {
  return !AtEnd(ctx) && *ctx.sourcePosition == c;
}

// No argument begins at the end of the line, with "," or with ")"; such an
// argument position is empty.
bool ArgumentPositionEmpty(const CompileContext& ctx) {
  return AtEnd(ctx) || *ctx.sourcePosition == ',' || *ctx.sourcePosition == ')';
}

// One argument of the given kind (not ReferenceOrExpression); false when the
// text there is not one (position and tape then as before).
bool ReadArgument(CompileContext& ctx, Kind kind) {
  if (ArgumentPositionEmpty(ctx)) return false;
  if (kind == Kind::Reference) return ParseVariableRef(ctx, false) > 0;
  return ParseExpression(ctx) > 0;
}

void EmitTail(CompileContext& ctx, const FunctionTail& tail) {
  for (uint8_t i = 0; i < tail.nulls; ++i) EmitOp(ctx.lineTape, Op::PushNull);
  if (tail.opcode.secondLevel) {
    EmitOpFe(ctx.lineTape, static_cast<OpFe>(tail.opcode.code));
  } else {
    EmitOp(ctx.lineTape, static_cast<Op>(tail.opcode.code));
  }
}

void EmitCountedTail(CompileContext& ctx, const FunctionTail& tail, int count) {
  const auto n = static_cast<uint8_t>(count);
  if (tail.opcode.secondLevel) {
    EmitOpFeU8(ctx.lineTape, static_cast<OpFe>(tail.opcode.code), n);
  } else {
    EmitOpU8(ctx.lineTape, static_cast<Op>(tail.opcode.code), n);
  }
}

// ---------------------------------------------------------------------------
// Fixed and counted argument lists. The forms of one function share their
// leading arguments: read one argument, then the next character decides
// whether another follows ("," below the row's maximum) or the list ends
// (")" at or above its minimum). The counted rows (1 to 255 expressions)
// are read the same way: the comma behind the 255th argument, or an empty
// list, is a malformed call.

// The first argument of a reference-or-value row: a reference when one can
// be read and the character behind it is one the reference form expects
// there ("," when a second argument is required, "," or ")" otherwise).
// Sets *valueForm when it was compiled as an expression instead.
bool ReadReferenceOrValue(CompileContext& ctx, const FunctionRow& row, bool* valueForm) {
  if (ArgumentPositionEmpty(ctx)) return false;
  const ParseCheckpoint behindParenthesis(ctx);
  if (ParseVariableRef(ctx, false) > 0 &&
      (NextIs(ctx, ',') || (row.minArguments <= 1 && NextIs(ctx, ')')))) {
    *valueForm = false;
    return true;
  }
  behindParenthesis.Restore();
  *valueForm = true;
  return ParseExpression(ctx) > 0;
}

bool ReadArgumentList(CompileContext& ctx, const FunctionRow& row) {
  bool valueForm = false;
  if (row.first == Kind::ReferenceOrExpression) {
    if (!ReadReferenceOrValue(ctx, row, &valueForm)) return false;
  } else if (!ReadArgument(ctx, row.first)) {
    return false;
  }
  int count = 1;
  for (;;) {
    if (AtEnd(ctx)) return false;
    const uint8_t c = *ctx.sourcePosition;
    if (c == ')') break;
    if (c != ',' || count == row.maxArguments) return false;
    ++ctx.sourcePosition;
    if (!ReadArgument(ctx, count == 1 ? row.second : Kind::Expression)) return false;
    ++count;
  }
  if (count < row.minArguments) return false;
  ++ctx.sourcePosition;  // the ")"
  if (row.form == FunctionForm::Counted) {
    EmitCountedTail(ctx, row.tails[1], count);
  } else {
    EmitTail(ctx, (valueForm ? row.valueTails : row.tails)[count]);
  }
  return true;
}

// ---------------------------------------------------------------------------
// $LISTBUILD. Each element is, in this order: a variable reference directly
// followed by "," or ")" (compiled as the reference, so that an undefined
// variable gives an absent element rather than an error); nothing (a null
// push, an absent element); an expression. Every element counts, an empty
// one too. Raises its own errors.

[[noreturn]] void RaiseMalformed(CompileContext& ctx, const ParseCheckpoint& atDollar,
                                 const ErrorPlace& where) {
  atDollar.Restore();
  throw RaiseZError(ZErrorCode::Syntax, where, ctx.sourceLine);
}

void ReadListBuild(CompileContext& ctx, const FunctionRow& row, const ParseCheckpoint& atDollar) {
  int count = 0;
  for (;;) {
    if (NextIs(ctx, ',') || NextIs(ctx, ')')) {
      EmitOp(ctx.lineTape, Op::PushNull);
    } else if (AtEnd(ctx)) {
      RaiseMalformed(ctx, atDollar, place::SyntaxListBuildElement);
    } else {
      const ParseCheckpoint element(ctx);
      const bool reference =
          ParseVariableRef(ctx, false) > 0 && (NextIs(ctx, ',') || NextIs(ctx, ')'));
      if (!reference) {
        element.Restore();
        if (ParseExpression(ctx) <= 0) {
          RaiseMalformed(ctx, atDollar, place::SyntaxListBuildElement);
        }
      }
    }
    ++count;
    if (NextIs(ctx, ')')) break;
    if (!NextIs(ctx, ',')) RaiseMalformed(ctx, atDollar, place::SyntaxListBuildDelimiter);
    if (count == kMaxCountedArguments) {
      throw RaiseZError(ZErrorCode::SyntaxIndexLimit, place::ListBuildTooManyElements);
    }
    ++ctx.sourcePosition;
  }
  ++ctx.sourcePosition;  // the ")"
  EmitCountedTail(ctx, row.tails[1], count);
}

// ---------------------------------------------------------------------------
// $SELECT. Conditions and values are compiled straight onto the tape; the
// jumps are inserted afterwards, from the last pair to the first, so that
// each insertion moves only code behind it and the noted ends of earlier
// pairs stay valid. A pair reads: condition, 76/77, value, 79/7A; the whole
// ends with 78 (no condition was true). Distances count from the byte behind
// the jump's operand; the short forms serve wherever the distance allows.
// The noted ends live on the heap: a $SELECT nested in a pair of another
// must not cost the machine stack a table of 256 pairs per level.

constexpr uint64_t kShortJumpLimit = 256;

bool ReadSelect(CompileContext& ctx, const FunctionRow& row) {
  struct PairEnds {
    uint64_t condition;  // the tape length behind the condition's code
    uint64_t value;      // the tape length behind the value's code
  };
  std::vector<PairEnds> ends;
  for (;;) {
    if (!ReadArgument(ctx, Kind::Expression)) return false;
    const uint64_t conditionEnd = ctx.lineTape.length;
    if (!NextIs(ctx, ':')) return false;
    ++ctx.sourcePosition;
    if (!ReadArgument(ctx, Kind::Expression)) return false;
    ends.push_back(PairEnds{conditionEnd, ctx.lineTape.length});
    if (NextIs(ctx, ')')) break;
    if (!NextIs(ctx, ',')) return false;
    if (ends.size() == static_cast<size_t>(kMaxSelectPairs)) {
      throw RaiseZError(ZErrorCode::SelectArgs, place::SelectTooManyPairs);
    }
    ++ctx.sourcePosition;
  }
  ++ctx.sourcePosition;  // the ")"
  EmitTail(ctx, row.tails[1]);

  OpTape& tape = ctx.lineTape;
  for (auto pair = ends.rbegin(); pair != ends.rend(); ++pair) {
    const uint64_t conditionEnd = pair->condition;
    const uint64_t valueEnd = pair->value;
    // Value jump: from the end of the value to the current end of the tape,
    // which is just behind the 78.
    const uint64_t valueDistance = tape.length - valueEnd;
    InsertJump(tape, valueEnd, Op::JumpByte, Op::JumpWord, static_cast<uint16_t>(valueDistance),
               place::SelectShortValueJumpTapeFull, place::SelectLongValueJumpTapeFull);
    const uint64_t valueJumpSize = valueDistance < kShortJumpLimit ? 2 : 3;

    // False jump: over the value and its jump, to the next condition (or the
    // 78). Its form follows the distance to the end of the tape.
    const uint64_t falseDistance = valueEnd - conditionEnd + valueJumpSize;
    uint8_t jump[3];
    if (tape.length - conditionEnd < kShortJumpLimit) {
      jump[0] = static_cast<uint8_t>(Op::JumpIfFalseByte);
      jump[1] = static_cast<uint8_t>(falseDistance);
      InsertBytes(tape, conditionEnd, jump, 2, place::SelectShortFalseJumpTapeFull);
    } else {
      const auto distance = static_cast<uint16_t>(falseDistance);
      jump[0] = static_cast<uint8_t>(Op::JumpIfFalseWord);
      std::memcpy(jump + 1, &distance, 2);  // little-endian host
      InsertBytes(tape, conditionEnd, jump, 3, place::SelectLongFalseJumpTapeFull);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// $BITLOGIC. Its own small grammar, without precedence:
//     expression := operand { ("&" | "|") operand }
//     operand    := reference | "(" expression ")" | "~" operand
// emitting FE 76 for "&" and FE 77 for "|" behind the right operand and
// FE 75 behind a negated operand. Literals and function calls are not
// operands. The nesting is kept on an explicit stack, so that a line of
// nothing but "(" or "~" cannot exhaust the machine stack.

bool ReadBitLogic(CompileContext& ctx, const FunctionRow& row) {
  struct Level {
    uint32_t negations = 0;  // "~" waiting for the operand being read
    OpFe pending{};          // operator waiting for the operand being read
    bool hasPending = false;
  };
  std::vector<Level> open;  // enclosing levels, one per "(" not yet closed
  Level level;
  for (;;) {
    // An operand.
    while (NextIs(ctx, '~')) {
      ++level.negations;
      ++ctx.sourcePosition;
    }
    if (NextIs(ctx, '(')) {
      ++ctx.sourcePosition;
      open.push_back(level);
      level = Level{};
      continue;
    }
    if (!ReadArgument(ctx, Kind::Reference)) return false;
    // Behind an operand: close the groups it ends, then an operator or the end.
    for (;;) {
      for (; level.negations > 0; --level.negations) EmitOpFe(ctx.lineTape, OpFe::BitLogicNot);
      if (level.hasPending) EmitOpFe(ctx.lineTape, level.pending);
      level.hasPending = false;
      if (open.empty() || !NextIs(ctx, ')')) break;
      ++ctx.sourcePosition;
      level = open.back();
      open.pop_back();
    }
    if (NextIs(ctx, '&') || NextIs(ctx, '|')) {
      level.pending = *ctx.sourcePosition == '&' ? OpFe::BitLogicAnd : OpFe::BitLogicOr;
      level.hasPending = true;
      ++ctx.sourcePosition;
      continue;
    }
    // The expression ends here; only the function's ")" may follow, and only
    // when every group is closed.
    if (!open.empty() || !NextIs(ctx, ')')) return false;
    ++ctx.sourcePosition;
    EmitTail(ctx, row.tails[1]);
    return true;
  }
}

// ---------------------------------------------------------------------------
// $TEXT: the entry reference that the $TEXT argument parser leaves, then ")".

bool ReadText(CompileContext& ctx, const FunctionRow& row) {
  if (ArgumentPositionEmpty(ctx) || ParseTextArgument(ctx) <= 0) return false;
  if (!NextIs(ctx, ')')) return false;
  ++ctx.sourcePosition;
  EmitTail(ctx, row.tails[1]);
  return true;
}

}  // namespace

std::span<const FunctionRow> FunctionKeywords() { return kFunctionKeywords; }

const FunctionRow* MatchFunctionName(const uint8_t* text, int64_t available, int64_t* matched) {
  for (const FunctionRow& row : kFunctionKeywords) {
    const int64_t n = MatchKeyword(text, available, row.name.data(),
                                   static_cast<int64_t>(row.name.size()),
                                   row.otherName.empty() ? nullptr : row.otherName.data(),
                                   static_cast<int64_t>(row.otherName.size()));
    if (n > 0) {
      *matched = n;
      return &row;
    }
  }
  *matched = 0;
  return nullptr;
}

int64_t ParseFunction(CompileContext& ctx) {
  const int64_t available = CharsLeft(ctx);
  const uint8_t* text = ctx.sourcePosition;
  // The shortest call is "$", a letter, "(" and one more character.
  if (available < 4 || text[0] != '$' || !IsLetterChar(text[1])) return -1;
  int64_t nameLength = 0;
  const FunctionRow* row = MatchFunctionName(text, available, &nameLength);
  // Without "(" right behind the name it may be a special variable ($D).
  if (row == nullptr || nameLength >= available || text[nameLength] != '(') return -1;

  const ParseCheckpoint atDollar(ctx);
  ctx.sourcePosition += nameLength + 1;
  bool wellFormed = false;
  switch (row->form) {
    case FunctionForm::Fixed:
    case FunctionForm::Counted:
      wellFormed = ReadArgumentList(ctx, *row);
      break;
    case FunctionForm::ListBuild:
      ReadListBuild(ctx, *row, atDollar);  // raises its own errors
      wellFormed = true;
      break;
    case FunctionForm::Select:
      wellFormed = ReadSelect(ctx, *row);
      break;
    case FunctionForm::BitLogic:
      wellFormed = ReadBitLogic(ctx, *row);
      break;
    case FunctionForm::Text:
      wellFormed = ReadText(ctx, *row);
      break;
  }
  if (wellFormed) return atDollar.Consumed();
  // $REPLACE, $ZVERSION and $ZPREVIOUS: a malformed list is no call at all
  // (the latter two are then compiled as user-defined $Z functions).
  if (row->syntaxPlace == nullptr) return atDollar.Reject();
  RaiseMalformed(ctx, atDollar, *row->syntaxPlace);
}

}  // namespace orx
